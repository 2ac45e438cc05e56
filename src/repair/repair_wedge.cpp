// repair_wedge.cpp - walks a tracked wedge row by row and plans the edits of its short rows.
#include "context/context.h"
#include "iq_num.h"
#include "repair/edge_access.h"
#include "repair/repair.h"
#include "repair/repair_steps.h"

namespace {

using iq_repair::DarkenAt;
using iq_repair::FailOnlyForMemory;
using iq_repair::LastIndex;
using iq_repair::RowEntries;

// Once a row stays short after its repair, short rows at most this far below it are still
// repaired; the first one further down ends the walk.
constexpr uint32_t kShortRowReach = 10;

// ---- Groups 0 and 1 ----

// Where the walk stands between the short rows of an upright wedge.
struct ShortRowState {
    bool shortSeen;
    uint32_t firstShortRow;
};

// Steps of one short row. A strategy that fails abandons the rest of the row, and a failed
// spreading or replanning ends the walk (*stop); only running out of memory fails the repair
// (FailOnlyForMemory).
IqStatus RepairUprightRow(GrayImage* image, WedgeTrack* track, uint32_t row, uint8_t missing,
                          ShortRowState* state, bool* stop) {
    const uint32_t e = track->expectedEdges;
    if (state->shortSeen) {
        if (row > state->firstShortRow + kShortRowReach) {
            *stop = true;
            return IQ_OK;
        }
    } else {
        const IqStatus st = IQ_ExtendEnds(row, image, track, &missing);
        // The rest of this row is abandoned; the walk goes on.
        if (st != IQ_OK) return FailOnlyForMemory(st);
    }
    IqStatus st = IQ_FillGaps(row, image, track, &missing);
    if (st != IQ_OK) return FailOnlyForMemory(st);

    // The row may have grown: its ends are read afresh.
    const uint32_t* entries = track->edgeRows[row];
    const uint8_t count = track->edgeCounts[row];
    const uint32_t span = entries[LastIndex(track, count)] - entries[0] + 1u;
    if (missing > 0 && span >= 2u * e - 1u) {
        st = IQ_SpreadEdges(row, image, track);
    } else {
        // Nothing missing any more, or too narrow for every edge at every second column.
        st = IQ_ReplanRow(row, image, track);
    }
    if (st != IQ_OK) {
        *stop = true;
        return FailOnlyForMemory(st);
    }
    if (!state->shortSeen && track->edgeCounts[row] < e) {
        state->shortSeen = true;
        state->firstShortRow = row;
    }
    return IQ_OK;
}

// ---- Group 2 ----

// Target column and value for a position P of the row `source` (above or below) that lies
// in the window; `sameParity` is the parity of (source xor P) under which the current row's
// pixel at P shows the same image pixel. Returns IQ_OK with *planned set when P gives an
// edge, IQ_FAIL when a neighbourhood lies outside the image.
IqStatus BorrowPosition(const GrayImage* image, const WedgeTrack* track, uint32_t row,
                        uint32_t source, uint32_t sameParity, uint32_t lo, uint32_t hi,
                        bool* planned, uint32_t* column, uint8_t* value) {
    *planned = false;
    int32_t found = 0;
    const int32_t idx = IQ_FindEdgeInRange(track, source, lo, hi, &found);
    if (found != 1) return IQ_OK;
    const uint32_t* entries = track->edgeRows[source];
    const uint32_t i = static_cast<uint32_t>(idx);
    const uint32_t p = entries[i];
    uint8_t here = 0;
    if (!DarkenAt(image, p, row, &here)) return IQ_FAIL;
    if (((source ^ p) & 1u) == sameParity) {
        *column = p;
        *value = here;
        *planned = true;
        return IQ_OK;
    }
    // The pixel at P belongs to the other image pixel: place the edge beside P, on the side
    // of the wider gap (a tie goes left), if that gap leaves room.
    const uint32_t lg = p - entries[i - 1u];
    const uint32_t rg = entries[i + 1u] - p;
    const uint32_t gap = lg >= rg ? lg : rg;
    if (gap < 2) return IQ_OK;
    uint8_t there = 0;
    if (!DarkenAt(image, p, source, &there)) return IQ_FAIL;
    *column = lg >= rg ? p - 1u : p + 1u;
    *value = there < here ? there : here;
    *planned = true;
    return IQ_OK;
}

// Steps of one short row of a diagonal wedge; any status but IQ_OK ends the walk with it.
IqStatus RepairDiagonalRow(const GrayImage* image, WedgeTrack* track, uint32_t row, uint8_t count,
                           uint8_t missing, bool* stop) {
    const uint32_t e = track->expectedEdges;
    const uint32_t* entries = track->edgeRows[row];
    const uint32_t span = entries[count - 1u] - entries[0] + 1u;
    uint32_t spacing = span / (e - 1u);
    if (spacing < 2) spacing = 2;
    if (span < 2u * e - 1u) {
        *stop = true;
        return IQ_OK;
    }
    uint8_t added = 0;
    // count - 1 pairs, re-read at each visit: edges inserted into one pair shift the next.
    for (uint32_t v = 0; v + 1u < count; ++v) {
        const uint32_t left = entries[v];
        const uint32_t right = entries[v + 1u];
        const uint32_t gap = right - left;
        uint32_t n = IQ_U8((gap - 1u) / spacing);
        const uint32_t room = static_cast<uint32_t>(missing) - added;
        if (n > room) n = room;
        const uint32_t t = gap / (n + 1u);
        for (uint32_t k = 1; k <= n && added < missing; ++k) {
            const uint32_t x = left + k * t;
            const uint32_t lo = x - t + 2u;
            const uint32_t hi = x + t - 2u;
            bool planned = false;
            uint32_t column = 0;
            uint8_t value = 0;
            // Above: the current row's pixel at P repeats the row above's when odd.
            IqStatus st =
                BorrowPosition(image, track, row, row - 1u, 1u, lo, hi, &planned, &column, &value);
            if (st != IQ_OK) return st;
            if (!planned) {
                // Below: it repeats the row below's when even.
                st = BorrowPosition(image, track, row, row + 1u, 0u, lo, hi, &planned, &column,
                                    &value);
                if (st != IQ_OK) return st;
            }
            if (!planned) continue;
            st = IQ_PushEdit(track->edits, column, row, value);
            if (st != IQ_OK) return st;
            st = IQ_InsertEdge(track, row, column);
            if (st != IQ_OK) return st;
            added = IQ_U8(added + 1u);
        }
    }
    return IQ_OK;
}

}  // namespace

IqStatus IQ_RepairWedge(GrayImage* image, WedgeTrack* track) {
    if (image == nullptr || track == nullptr || track->edgeCounts == nullptr ||
        track->edgeRows == nullptr) {
        return IQ_BAD_PARAM;
    }
    const uint32_t e = track->expectedEdges;
    ShortRowState state = {false, 0};
    for (uint32_t row = track->trackFromRow; row < track->endRow; ++row) {
        // The tracker gives every tracked row an array; a row without one ends the walk.
        if (RowEntries(track, row) == nullptr || row >= image->height) return IQ_OK;
        const uint8_t count = track->edgeCounts[row];
        if (count < 2 || count > e) return IQ_OK;
        if (track->group != 2) {
            const IqStatus st = FailOnlyForMemory(IQ_SharpenRow(image, row, track));
            if (st != IQ_OK) return st;
        }
        if (count == e) continue;
        // The first tracked row has no tracked row above it.
        if (row == track->trackFromRow) return IQ_OK;
        const uint8_t missing = IQ_U8(e - count);
        if (track->group != 2) {
            bool stop = false;
            const IqStatus st = RepairUprightRow(image, track, row, missing, &state, &stop);
            if (st != IQ_OK) return st;
            if (stop) return IQ_OK;
        } else {
            bool stop = false;
            const IqStatus st = RepairDiagonalRow(image, track, row, count, missing, &stop);
            if (st != IQ_OK) return st;
            if (stop) return IQ_OK;
        }
    }
    return IQ_OK;
}
