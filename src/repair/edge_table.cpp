// edge_table.cpp - value rules and the small edge-table operations shared by the repair.
#include "context/context.h"
#include "iq_num.h"
#include "repair/edge_access.h"
#include "repair/repair_steps.h"

using iq_repair::FullRowEntries;
using iq_repair::ReadNeighbourhood;
using iq_repair::RowEntries;
using iq_repair::StoredEntries;

// ---- Value rules ----

IqStatus IQ_DarkenValue(uint8_t left, uint8_t centre, uint8_t right, uint8_t* out) {
    if (out == nullptr) return IQ_BAD_PARAM;
    const int32_t m = left < right ? left : right;
    // Plain integer comparison: a centre of 255 must not wrap to 0 and pass.
    if (static_cast<int32_t>(centre) + 1 < m) {
        *out = centre;
    } else {
        *out = static_cast<uint8_t>(m >= 3 ? m - 3 : 0);
    }
    return IQ_OK;
}

IqStatus IQ_BrightenValue(uint8_t left, uint8_t centre, uint8_t right, uint8_t* out) {
    if (out == nullptr) return IQ_BAD_PARAM;
    const int32_t m = left > right ? left : right;
    // Plain integer comparison: a centre of 0 is never brighter than its neighbours.
    if (static_cast<int32_t>(centre) - 1 > m) {
        *out = centre;
    } else {
        *out = static_cast<uint8_t>(m <= 252 ? m + 3 : 255);
    }
    return IQ_OK;
}

// ---- Row lookup and edits ----

int32_t IQ_FindEdgeInRange(const WedgeTrack* track, uint32_t row, uint32_t lo, uint32_t hi,
                           int32_t* found) {
    if (track == nullptr || found == nullptr || track->edgeRows == nullptr) return IQ_BAD_PARAM;
    *found = 0;
    const uint32_t* entries = RowEntries(track, row);
    if (entries == nullptr) return IQ_FAIL;
    const uint8_t count = track->edgeCounts[row];
    if (lo > hi || count < 2) return IQ_FAIL;
    // Interior positions only: the row's first and last position are never candidates.
    const uint32_t n = StoredEntries(track, count);
    for (uint32_t i = 1; i + 1 < n; ++i) {
        if (lo <= entries[i] && entries[i] <= hi) {
            *found = 1;
            return static_cast<int32_t>(i);
        }
    }
    return IQ_FAIL;
}

IqStatus IQ_InsertEdge(WedgeTrack* track, uint32_t row, uint32_t column) {
    if (track == nullptr || track->edgeRows == nullptr) return IQ_BAD_PARAM;
    uint32_t* entries = RowEntries(track, row);
    if (entries == nullptr) return IQ_FAIL;
    const uint32_t e = track->expectedEdges;
    const uint32_t count = track->edgeCounts[row];
    if (count >= e + 1u) return IQ_FAIL;
    uint32_t i = 0;
    while (i < count && entries[i] < column) ++i;
    if (i < count && entries[i] == column) return IQ_OK;
    // Shifts the whole array up to index expectedEdges, also entries beyond the count.
    for (uint32_t j = e; j > i; --j) entries[j] = entries[j - 1];
    entries[i] = column;
    track->edgeCounts[row] = IQ_U8(count + 1u);
    return IQ_OK;
}

IqStatus IQ_ReplaceEdge(WedgeTrack* track, uint32_t row, uint32_t oldColumn, uint32_t newColumn) {
    if (track == nullptr || track->edgeRows == nullptr) return IQ_BAD_PARAM;
    uint32_t* entries = RowEntries(track, row);
    if (entries == nullptr) return IQ_FAIL;
    const uint32_t n = FullRowEntries(track, track->edgeCounts[row]);
    for (uint32_t i = 0; i < n; ++i) {
        if (entries[i] == oldColumn) {
            entries[i] = newColumn;  // not re-sorted: the move is by one column
            return IQ_OK;
        }
    }
    return IQ_FAIL;
}

IqStatus IQ_CollapseRow(WedgeTrack* track, uint32_t row) {
    if (track == nullptr) return IQ_BAD_PARAM;
    uint32_t* entries = RowEntries(track, row);
    if (entries == nullptr) return IQ_FAIL;
    const uint8_t count = track->edgeCounts[row];
    if (count <= 2) return IQ_OK;
    // The last stored entry stands for the row's end when the count overran the array.
    const uint32_t last = StoredEntries(track, count) - 1u;
    for (uint32_t i = 1; i < last; ++i) entries[i] = 0;
    entries[1] = entries[last];
    track->edgeCounts[row] = 2;
    const IqStatus st = IQ_RemoveEdits(track->edits, row, entries[0], entries[1]);
    return st == IQ_OK ? IQ_OK : IQ_FAIL;
}

IqStatus IQ_PlanDarken(WedgeTrack* track, const GrayImage* image, uint32_t row, uint32_t column,
                       int32_t insert) {
    if (image == nullptr || track == nullptr) return IQ_BAD_PARAM;
    uint8_t left = 0, centre = 0, right = 0;
    if (!ReadNeighbourhood(image, column, row, &left, &centre, &right)) return IQ_FAIL;
    uint8_t value = 0;
    (void)IQ_DarkenValue(left, centre, right, &value);
    if (value != centre) {
        const IqStatus st = IQ_PushEdit(track->edits, column, row, value);
        if (st != IQ_OK) return st;
    }
    if (insert == 1) {
        const IqStatus st = IQ_InsertEdge(track, row, column);
        if (st != IQ_OK) return st;
    }
    return IQ_OK;
}

IqStatus IQ_ShiftEdge(WedgeTrack* track, const GrayImage* image, uint32_t row, uint32_t column,
                      int32_t toLeft) {
    if (track == nullptr || image == nullptr) return IQ_BAD_PARAM;
    if (column < 2 || static_cast<uint64_t>(column) + 2u >= image->width) return IQ_FAIL;
    uint8_t left = 0, centre = 0, right = 0;
    if (!ReadNeighbourhood(image, column, row, &left, &centre, &right)) return IQ_FAIL;
    uint8_t bright = 0;
    (void)IQ_BrightenValue(left, centre, right, &bright);
    const uint32_t target = toLeft == 1 ? column - 1u : column + 1u;
    if (!ReadNeighbourhood(image, target, row, &left, &centre, &right)) return IQ_FAIL;
    uint8_t dark = 0;
    (void)IQ_DarkenValue(left, centre, right, &dark);
    // Both edits go in even when a value equals the present pixel.
    // A failed push is out of memory, reported as such so that the call fails as a whole
    // instead of writing a half-planned retouch.
    IqStatus st = IQ_PushEdit(track->edits, column, row, bright);
    if (st == IQ_OK) st = IQ_PushEdit(track->edits, target, row, dark);
    if (st != IQ_OK) return st == IQ_NO_MEMORY ? IQ_NO_MEMORY : IQ_FAIL;
    return IQ_ReplaceEdge(track, row, column, target) == IQ_OK ? IQ_OK : IQ_FAIL;
}

// ---- Row statistics ----

IqStatus IQ_MeasureRowEnds(const WedgeTrack* track, const GrayImage* image, uint32_t row,
                           RowEndStats* out) {
    if (out == nullptr || track == nullptr || image == nullptr) return IQ_BAD_PARAM;
    if (row <= 10) return IQ_OK;
    int32_t leftSteady = 1;
    int32_t rightSteady = 1;
    uint32_t refFirst = 0;
    uint32_t refLast = 0;
    uint32_t grayTotal = 0;   // wraps as an unsigned 32-bit sum
    uint32_t pixelTotal = 0;  // likewise
    for (uint32_t k = 1; k <= 10; ++k) {
        const uint32_t r = row - k;
        // Rows above trackFromRow have no array; they are passed over as if absent.
        if (r < track->trackFromRow) continue;
        const uint32_t* entries = RowEntries(track, r);
        if (entries == nullptr) continue;
        if (image->pixels == nullptr || r >= image->height) continue;
        const uint8_t raw = track->edgeCounts[r];
        const uint8_t c = raw == 0 ? IQ_U8(1u) : raw;
        const uint32_t first = entries[0];
        const uint32_t last = entries[StoredEntries(track, c) - 1u];
        if (refFirst == 0 && refLast == 0) {
            refFirst = first;
            refLast = last;
        } else {
            if (first < refFirst) leftSteady = 0;
            if (last > refLast) rightSteady = 0;
        }
        pixelTotal += last - first + 1u;
        const uint8_t* line = image->pixels + static_cast<uint64_t>(r) * image->width;
        for (uint32_t col = first; col <= last && col < image->width; ++col) {
            grayTotal += line[col];
        }
    }
    out->leftSteady = leftSteady;
    out->rightSteady = rightSteady;
    out->meanGrayFloor = IQ_Trunc32(track->meanGray);
    out->spanGray = pixelTotal == 0 ? 0u : grayTotal / pixelTotal;
    return IQ_OK;
}
