// strategies.cpp - the five ways of completing one short row of a tracked wedge.
#include "context/context.h"
#include "iq_num.h"
#include "repair/edge_access.h"
#include "repair/repair_steps.h"

using iq_repair::ClearlyDarker;
using iq_repair::FailOnlyForMemory;
using iq_repair::FullRowEntries;
using iq_repair::LastIndex;
using iq_repair::ReadNeighbourhood;
using iq_repair::ReadPixel;
using iq_repair::RowEntries;

namespace {

// One end of a row for IQ_ExtendEnds: the row above's end position `prev`, this row's
// `cur`, and whether the rows above kept that end steady. The left end's inward side is to
// the right (columns + 1), the right end's to the left; every sum and difference is the
// unsigned 32-bit one of the side written out.
struct RowEnd {
    bool left;
    uint32_t prev;
    uint32_t cur;
    int32_t steady;
};

uint32_t Inward(const RowEnd& end, uint32_t column, uint32_t by) {
    return end.left ? column + by : column - by;
}

uint32_t Outward(const RowEnd& end, uint32_t column, uint32_t by) {
    return end.left ? column - by : column + by;
}

// Extends one end of a short row toward the row above's end. *done when the extension of
// the whole row ends here (a clearly darker pixel already stands beside the end).
IqStatus ExtendEnd(const RowEnd& end, uint32_t row, const GrayImage* image, WedgeTrack* track,
                   uint32_t grayLimit, uint32_t* slack, uint8_t* missing, bool* done) {
    // The end lies more than two columns inside the row above's.
    const bool far = end.left ? end.cur > end.prev + 2u : end.cur + 2u < end.prev;
    if (far) {
        uint32_t column = end.prev;
        if (*slack > 0) {
            if (end.steady == 1) {
                column = Inward(end, end.prev, 1u);
                --*slack;
            }
        } else {
            bool inside = true;
            const bool dark = ClearlyDarker(image, Inward(end, end.prev, 1u), row, 5, &inside);
            if (!inside) return IQ_FAIL;
            if (dark) {
                *done = true;
                return IQ_OK;
            }
        }
        const IqStatus st = IQ_PlanDarken(track, image, row, column, 1);
        if (st != IQ_OK) return st;
        *missing = IQ_U8(*missing - 1u);
    } else if (end.cur == Inward(end, end.prev, 2u)) {
        const IqStatus st = IQ_PlanDarken(track, image, row, end.prev, 1);
        if (st != IQ_OK) return st;
        *missing = IQ_U8(*missing - 1u);
    } else if (end.cur == Inward(end, end.prev, 1u)) {
        if (*slack == 0) {
            uint8_t px = 0;
            if (!ReadPixel(image, Outward(end, end.cur, 1u), row, &px)) return IQ_FAIL;
            bool inside = true;
            const bool dark = ClearlyDarker(image, end.cur, row, 5, &inside);
            if (!inside) return IQ_FAIL;
            if (px < grayLimit && !dark) {
                // A shift that does not fit is passed over.
                const IqStatus st =
                    FailOnlyForMemory(IQ_ShiftEdge(track, image, row, end.cur, end.left ? 1 : 0));
                if (st != IQ_OK) return st;
            }
        }
    }
    return IQ_OK;
}

}  // namespace

IqStatus IQ_SharpenRow(GrayImage* image, uint32_t row, WedgeTrack* track) {
    if (image == nullptr || track == nullptr) return IQ_BAD_PARAM;
    const uint32_t* entries = RowEntries(track, row);
    if (entries == nullptr) return IQ_FAIL;
    const uint8_t count = track->edgeCounts[row];
    const uint32_t n = count == 0 ? 0u : LastIndex(track, count) + 1u;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t p = entries[i];
        uint8_t a = 0, v = 0, b = 0;
        if (!ReadNeighbourhood(image, p, row, &a, &v, &b)) return IQ_FAIL;
        const int32_t dl = static_cast<int32_t>(v) - a;
        const int32_t dr = static_cast<int32_t>(b) - v;
        if ((dl > -2 && dl < 2) || (dr > -2 && dr < 2)) {
            uint8_t value = 0;
            (void)IQ_DarkenValue(a, v, b, &value);
            const IqStatus st = IQ_PushEdit(track->edits, p, row, value);
            if (st != IQ_OK) return st;
            // Later positions of this row and later rows see the darkened pixel.
            image->pixels[static_cast<uint64_t>(row) * image->width + p] = value;
        }
    }
    return IQ_OK;
}

IqStatus IQ_ExtendEnds(uint32_t row, const GrayImage* image, WedgeTrack* track, uint8_t* missing) {
    if (missing == nullptr || image == nullptr || track == nullptr) return IQ_BAD_PARAM;
    if (row == 0) return IQ_OK;
    if (track->edgeCounts == nullptr || row >= track->rowCapacity) return IQ_FAIL;
    const uint8_t prevCount = track->edgeCounts[row - 1u];
    if (prevCount == 0) return IQ_OK;
    const uint32_t* prev = RowEntries(track, row - 1u);
    const uint32_t* cur = RowEntries(track, row);
    if (prev == nullptr || cur == nullptr) return IQ_FAIL;

    RowEndStats stats = {0, 0, 0, 0};
    (void)IQ_MeasureRowEnds(track, image, row, &stats);

    const uint32_t prevFirst = prev[0];
    const uint32_t prevLast = prev[LastIndex(track, prevCount)];
    const uint32_t curFirst = cur[0];
    const uint32_t curLast = cur[LastIndex(track, track->edgeCounts[row])];
    if (prevFirst == 0 || prevLast >= image->width - 1u) return IQ_OK;

    // Columns beyond the narrowest span that holds every edge at every second column; one
    // slack column lets an end edge sit one column inside the row above's end.
    const uint32_t prevSpan = prevLast - prevFirst + 1u;
    const uint32_t minSpan = 2u * track->expectedEdges - 1u;
    uint32_t slack = prevSpan > minSpan ? prevSpan - minSpan : 0u;
    uint32_t grayLimit = (stats.meanGrayFloor + 5u * stats.spanGray) / 6u;
    if (grayLimit > 255u) grayLimit = 255u;

    // The right end's curLast is the value read before the left end changed the row.
    const RowEnd ends[2] = {{true, prevFirst, curFirst, stats.leftSteady},
                            {false, prevLast, curLast, stats.rightSteady}};
    for (const RowEnd& end : ends) {
        if (*missing == 0) return IQ_OK;
        bool done = false;
        const IqStatus st = ExtendEnd(end, row, image, track, grayLimit, &slack, missing, &done);
        if (st != IQ_OK || done) return st;
    }
    return IQ_OK;
}

IqStatus IQ_FillGaps(uint32_t row, const GrayImage* image, WedgeTrack* track, uint8_t* missing) {
    if (missing == nullptr || image == nullptr || track == nullptr) return IQ_BAD_PARAM;
    if (row == 0) return IQ_OK;
    const uint32_t* entries = RowEntries(track, row);
    if (entries == nullptr) return IQ_FAIL;
    const uint32_t e = track->expectedEdges;
    const uint32_t n = FullRowEntries(track, track->edgeCounts[row]);
    if (n == 0 || track->edgeCounts[row - 1u] == 0 || track->group == 2) return IQ_OK;

    const uint8_t budget = *missing;
    uint8_t planned = 0;
    bool borrowing = true;
    const uint32_t span = entries[n - 1u] - entries[0] + 1u;
    // n stays as on entry while the entries are re-read: after m insertions into a gap the
    // visits go on among the new edges, and the last m gaps of the row are not visited.
    for (uint32_t i = 1; i < n && planned < budget; ++i) {
        const uint32_t d = entries[i - 1u];
        const uint32_t gapEnd = entries[i];
        // A gap of 3 in a tightly packed row: the row above no longer matches this one.
        if (span <= 2u * e + 2u && gapEnd - d == 3u) borrowing = false;
        const uint32_t k = ((gapEnd - d - 2u) & 0xFFu) / 2u;
        uint32_t prevColumn = d;
        for (uint32_t j = 0; j < k; ++j) {
            uint32_t column = prevColumn + 2u;
            if (borrowing) {
                int32_t found = 0;
                const int32_t idx =
                    IQ_FindEdgeInRange(track, row - 1u, prevColumn + 2u, gapEnd - 2u, &found);
                if (found != 1) break;
                column = track->edgeRows[row - 1u][idx];
            }
            const IqStatus st = IQ_PlanDarken(track, image, row, column, 1);
            if (st != IQ_OK) return st;
            planned = IQ_U8(planned + 1u);
            prevColumn = column;
            if (planned >= budget) break;
        }
    }
    *missing = IQ_U8(static_cast<uint32_t>(*missing) - planned);
    return IQ_OK;
}

IqStatus IQ_SpreadEdges(uint32_t row, const GrayImage* image, WedgeTrack* track) {
    if (image == nullptr || track == nullptr) return IQ_BAD_PARAM;
    const IqStatus collapsed = IQ_CollapseRow(track, row);
    if (collapsed != IQ_OK) return collapsed;
    const uint32_t* entries = RowEntries(track, row);
    if (entries == nullptr) return IQ_FAIL;
    const uint32_t count = track->edgeCounts[row];
    if (count < 2) return IQ_FAIL;
    const uint32_t first = entries[0];
    const uint32_t last = entries[count - 1u];
    const uint32_t e = track->expectedEdges;
    const uint32_t m = e > count ? e - count : 0u;
    if (m == 0) return IQ_OK;
    // The difference wraps as an unsigned column distance before it turns into a double.
    double step = IQ_Dbl(last - first - 2u) / IQ_Dbl(m);
    if (step < 2.0) step = 2.0;
    bool inside = true;
    for (uint32_t i = 1; i <= m; ++i) {
        const uint32_t column = first + IQ_Trunc32(step * IQ_Dbl(i) + 0.5);
        if (column >= last - 1u) return IQ_OK;
        // A clearly darker pixel right beside the column: an unresolved line already there.
        const bool darkLeft = ClearlyDarker(image, column - 1u, row, 12, &inside);
        if (!inside) return IQ_FAIL;
        if (darkLeft) return IQ_OK;
        const bool darkRight = ClearlyDarker(image, column + 1u, row, 12, &inside);
        if (!inside) return IQ_FAIL;
        if (darkRight) return IQ_OK;
        const IqStatus st = IQ_PlanDarken(track, image, row, column, 1);
        if (st != IQ_OK) return st;
    }
    return IQ_OK;
}

IqStatus IQ_ReplanRow(uint32_t row, const GrayImage* image, WedgeTrack* track) {
    if (image == nullptr || track == nullptr) return IQ_BAD_PARAM;
    if (row == 0 || row >= image->height) return IQ_FAIL;
    const uint32_t* entries = RowEntries(track, row);
    if (entries == nullptr) return IQ_FAIL;
    const uint8_t count = track->edgeCounts[row];
    const uint32_t n = count == 0 ? 0u : LastIndex(track, count) + 1u;
    for (uint32_t i = 0; i < n; ++i) {
        const IqStatus st = IQ_PlanDarken(track, image, row, entries[i], 0);
        if (st != IQ_OK) return st;
    }
    return IQ_OK;
}
