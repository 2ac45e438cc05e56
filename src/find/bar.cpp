// bar.cpp - measures the reference bar row by row on the full-resolution pixels.
#include "find/bar.h"

#include <math.h>
#include <stdint.h>

#include <algorithm>

#include "chart/chart.h"
#include "iq_alloc.h"
#include "iq_num.h"

namespace iq_find {

namespace {

// One row's longest dark stretch (gaps of up to three bright pixels bridged).
struct RowRun {
    uint32_t count;  // dark pixels
    uint32_t start;  // first dark column
    uint32_t end;    // last dark column
};

// Scans left to right, counting dark pixels only, so `count` can be smaller than end - start + 1
// where a gap was bridged. Of equally long runs the leftmost wins, and a row with no dark pixel
// returns a count of 0.
RowRun LongestRun(const View& v, uint32_t y, uint32_t x0, uint32_t x1) {
    RowRun best = {0, 0, 0};
    RowRun cur = {0, 0, 0};
    uint32_t bright = 0;
    const uint8_t* p = v.At(x0, y);
    for (uint32_t x = x0; x <= x1; ++x, p += v.stepX) {
        if (*p <= IQ_BAR_DARK_MAX) {
            if (cur.count == 0) cur.start = x;
            cur.count += 1u;
            cur.end = x;
            bright = 0;
        } else {
            bright += 1u;
            if (bright > IQ_BAR_BRIDGED_GAP && cur.count > 0) {
                if (cur.count > best.count) best = cur;
                cur.count = 0;
            }
        }
    }
    // A run still open at x1 was never closed by a gap, so it is compared here.
    if (cur.count > best.count) best = cur;
    return best;
}

}  // namespace

// Needs y0 <= y1 and x0 <= x1. IQ_OK alone does not mean a bar was found: `*bar` is written only
// when `*ok` is true.
IqStatus MeasureBar(const View& v, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                    BarMeasure* bar, bool* ok, ChartFind* found) {
    *ok = false;
    const uint32_t rows = y1 - y0 + 1u;
    RowRun* runs = static_cast<RowRun*>(IQ_AllocArray(rows, sizeof(RowRun)));
    uint32_t* counts = static_cast<uint32_t*>(IQ_AllocArray(rows, sizeof(uint32_t)));
    if (runs == nullptr || counts == nullptr) {
        IQ_Free(runs);
        IQ_Free(counts);
        return IQ_NO_MEMORY;
    }
    uint32_t nonzero = 0;
    for (uint32_t k = 0; k < rows; ++k) {
        runs[k] = LongestRun(v, y0 + k, x0, x1);
        // Empty rows are left out, so that they do not pull the median down.
        if (runs[k].count > 0) counts[nonzero++] = runs[k].count;
    }
    AddWork(found, uint64_t{rows} * (x1 - x0 + 1u));
    uint32_t median = 0;
    if (nonzero > 0) {
        // Reorders `counts`, which is why the runs stay in row order in their own array.
        std::nth_element(counts, counts + nonzero / 2u, counts + nonzero);
        median = counts[nonzero / 2u];
    }
    IQ_Free(counts);

    // The longest chain of bar rows.
    const uint32_t lo = median - median * 2u / 5u;
    const uint32_t hi = median + median / 2u;
    uint32_t bestFirst = 0, bestLen = 0, first = 0, len = 0;
    for (uint32_t k = 0; k < rows; ++k) {
        const RowRun& r = runs[k];
        const bool barRow = median >= 3u && r.count >= lo && r.count <= hi;
        // Testing len > 0 first keeps k - 1 from being read at row 0. After a run ending at column
        // 10, one starting at 12 still joins, one at 13 does not.
        const bool joins =
            len > 0 && r.start <= runs[k - 1].end + 2u && runs[k - 1].start <= r.end + 2u;
        if (!barRow) {
            len = 0;
        } else if (joins) {
            ++len;
        } else {
            first = k;
            len = 1;
        }
        // Being strict, this keeps the uppermost of equally long chains.
        if (len > bestLen) {
            bestLen = len;
            bestFirst = first;
        }
    }
    if (bestLen >= 8u) {
        // Least squares: run centre against row, x per row downward.
        double sy = 0, sc = 0, syy = 0, syc = 0;
        for (uint32_t k = bestFirst; k < bestFirst + bestLen; ++k) {
            const double y = IQ_Dbl(k);
            const double c = 0.5 * (IQ_Dbl(runs[k].start) + IQ_Dbl(runs[k].end));
            sy += y;
            sc += c;
            syy += y * y;
            syc += y * c;
        }
        const double n = IQ_Dbl(bestLen);
        // At least eight distinct rows keep the divisor above zero.
        const double slope = (n * syc - sy * sc) / (n * syy - sy * sy);
        bar->top = y0 + bestFirst;
        bar->last = y0 + bestFirst + bestLen - 1u;
        bar->lastLeft = runs[bestFirst + bestLen - 1u].start;
        bar->firstRight = runs[bestFirst].end + 1u;
        // x falling as y grows gives a negative slope, hence the sign change for a top leaning
        // right.
        bar->lean = atan(-slope) * kDegreesPerRadian;
        bar->centreX = sc / n;
        // The fit used rows counted from y0, so y0 is added back.
        bar->centreY = IQ_Dbl(y0) + sy / n;
        *ok = true;
    }
    IQ_Free(runs);
    return IQ_OK;
}

}  // namespace iq_find
