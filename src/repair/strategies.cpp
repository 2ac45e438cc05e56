// strategies.cpp - the five ways of completing one short row of a tracked wedge.
#include "context/context.h"
#include "iq_num.h"
#include "repair/edge_access.h"
#include "repair/repair.h"

namespace {

using iq_repair::LastIndex;
using iq_repair::RowEntries;

// ---- Table and pixel access ----

// Gray value at (column, row), false outside the image.
bool ReadPixel(const GrayImage* image, uint32_t column, uint32_t row, uint8_t* value) {
    if (image->pixels == nullptr || row >= image->height || column >= image->width) {
        return false;
    }
    *value = image->pixels[static_cast<uint64_t>(row) * image->width + column];
    return true;
}

// Whether the pixel at `column` is more than t darker than both pixels beside it:
// v + t < min(a, b) in plain integer arithmetic. False in *inside when a pixel lies outside
// the image (column 0 or width - 1).
bool ClearlyDarker(const GrayImage* image, uint32_t column, uint32_t row, int32_t t, bool* inside) {
    uint8_t a = 0, v = 0, b = 0;
    *inside = column != 0 && ReadPixel(image, column - 1u, row, &a) &&
              ReadPixel(image, column, row, &v) && ReadPixel(image, column + 1u, row, &b);
    if (!*inside) return false;
    const int32_t m = a < b ? a : b;
    return static_cast<int32_t>(v) + t < m;
}

}  // namespace

// ---- IQ_SharpenRow ----

IqStatus IQ_SharpenRow(GrayImage* image, uint32_t row, WedgeTrack* track) {
    if (image == nullptr || track == nullptr) return IQ_BAD_PARAM;
    const uint32_t* entries = RowEntries(track, row);
    if (entries == nullptr) return IQ_FAIL;
    const uint8_t count = track->edgeCounts[row];
    const uint32_t n = count == 0 ? 0u : LastIndex(track, count) + 1u;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t p = entries[i];
        uint8_t a = 0, v = 0, b = 0;
        if (p == 0 || !ReadPixel(image, p - 1u, row, &a) || !ReadPixel(image, p, row, &v) ||
            !ReadPixel(image, p + 1u, row, &b)) {
            return IQ_FAIL;
        }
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

// ---- IQ_ExtendEnds ----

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

    bool inside = true;
    uint8_t px = 0;

    // Left end.
    if (*missing == 0) return IQ_OK;
    if (curFirst > prevFirst + 2u) {
        uint32_t column = prevFirst;
        if (slack > 0) {
            if (stats.leftSteady == 1) {
                column = prevFirst + 1u;
                --slack;
            }
        } else {
            const bool dark = ClearlyDarker(image, prevFirst + 1u, row, 5, &inside);
            if (!inside) return IQ_FAIL;
            if (dark) return IQ_OK;
        }
        const IqStatus st = IQ_PlanDarken(track, image, row, column, 1);
        if (st != IQ_OK) return st;
        *missing = IQ_U8(*missing - 1u);
    } else if (curFirst == prevFirst + 2u) {
        const IqStatus st = IQ_PlanDarken(track, image, row, prevFirst, 1);
        if (st != IQ_OK) return st;
        *missing = IQ_U8(*missing - 1u);
    } else if (curFirst == prevFirst + 1u) {
        if (slack == 0) {
            if (!ReadPixel(image, curFirst - 1u, row, &px)) return IQ_FAIL;
            const bool dark = ClearlyDarker(image, curFirst, row, 5, &inside);
            if (!inside) return IQ_FAIL;
            if (px < grayLimit && !dark) {
                // Only running out of memory matters; a shift that does not fit is passed over.
                if (IQ_ShiftEdge(track, image, row, curFirst, 1) == IQ_NO_MEMORY)
                    return IQ_NO_MEMORY;
            }
        }
    }

    // Right end, the mirror image; curLast is the value read before the left end changed.
    if (*missing == 0) return IQ_OK;
    if (curLast + 2u < prevLast) {
        uint32_t column = prevLast;
        if (slack > 0) {
            if (stats.rightSteady == 1) {
                column = prevLast - 1u;
                --slack;
            }
        } else {
            const bool dark = ClearlyDarker(image, prevLast - 1u, row, 5, &inside);
            if (!inside) return IQ_FAIL;
            if (dark) return IQ_OK;
        }
        const IqStatus st = IQ_PlanDarken(track, image, row, column, 1);
        if (st != IQ_OK) return st;
        *missing = IQ_U8(*missing - 1u);
    } else if (curLast == prevLast - 2u) {
        const IqStatus st = IQ_PlanDarken(track, image, row, prevLast, 1);
        if (st != IQ_OK) return st;
        *missing = IQ_U8(*missing - 1u);
    } else if (curLast == prevLast - 1u) {
        if (slack == 0) {
            if (!ReadPixel(image, curLast + 1u, row, &px)) return IQ_FAIL;
            const bool dark = ClearlyDarker(image, curLast, row, 5, &inside);
            if (!inside) return IQ_FAIL;
            if (px < grayLimit && !dark) {
                if (IQ_ShiftEdge(track, image, row, curLast, 0) == IQ_NO_MEMORY)
                    return IQ_NO_MEMORY;
            }
        }
    }
    return IQ_OK;
}

// ---- IQ_FillGaps ----

IqStatus IQ_FillGaps(uint32_t row, const GrayImage* image, WedgeTrack* track, uint8_t* missing) {
    if (missing == nullptr || image == nullptr || track == nullptr) return IQ_BAD_PARAM;
    if (row == 0) return IQ_OK;
    const uint32_t* entries = RowEntries(track, row);
    if (entries == nullptr) return IQ_FAIL;
    const uint32_t e = track->expectedEdges;
    const uint32_t count = track->edgeCounts[row];
    const uint32_t n = count < e ? count : e;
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

// ---- IQ_SpreadEdges ----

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

// ---- IQ_ReplanRow ----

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
