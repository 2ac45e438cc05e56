// chart.h - finds the reference bar and lays out the six wedge regions.
#ifndef IQ_CHART_H
#define IQ_CHART_H

#include <stdint.h>

#include "context/context.h"
#include "iq_types.h"

// The smallest picture the locator reads.
constexpr uint32_t IQ_CHART_MIN_WIDTH = 640;
constexpr uint32_t IQ_CHART_MIN_HEIGHT = 480;

// The bar scan's rules: gray levels up to this count as dark, and a dark stretch ends after
// more bright pixels in a row than IQ_BAR_BRIDGED_GAP.
constexpr uint8_t IQ_BAR_DARK_MAX = 100;
constexpr uint32_t IQ_BAR_BRIDGED_GAP = 3;

// The locator's scan window in a picture of h rows, sized against a 1080-row frame (the
// products formed in 32 bits before the division): its first row lies one above the row
// offset, it spans IQ_ScanRows rows, and its columns lie within IQ_ScanHalfWidth either side
// of the middle column.
constexpr uint32_t IQ_ScanRowOffset(uint32_t h) { return h * 58u / 1080u; }
constexpr uint32_t IQ_ScanRows(uint32_t h) { return h * 3u / 10u + 3u * IQ_ScanRowOffset(h); }
constexpr uint32_t IQ_ScanHalfWidth(uint32_t h) { return h * 132u / 1080u; }

// The locator's bounds on the bar's height in a picture of h rows, both strict.
constexpr bool IQ_BarHeightFits(uint32_t barHeight, uint32_t h) {
    return h * 300u / 1080u < barHeight && barHeight < h * 350u / 1080u;
}

// Scans ctx->gray for the leaning reference bar, checks its size and writes the region of
// every slot, and ctx->chartSpan. IQ_FAIL when the image is too small, no acceptable bar is
// found, or the anchor window beside the bar does not lie inside the image.
IqStatus IQ_LocateChart(AnalysisContext* ctx);

// IQ_LocateChart with the bar scan's window read from `barScan` (null: the context's gray
// source), a source of the same size whose every pixel lies at or below IQ_BAR_DARK_MAX
// exactly where the gray image's does: that is all the scan reads of a pixel, so every
// decision, outcome and region is the one IQ_LocateChart gives. The anchor window is read
// from the context's gray source.
IqStatus IQ_LocateChartWith(AnalysisContext* ctx, const GraySource* barScan);

// IQ_LocateChart with the bar scan reading every pixel of its window as plainly as the scan
// is stated (IQ_LocateChart passes over the bright runs that cannot change it): the reference
// the tests and the locator's fuzzer hold it against.
IqStatus IQ_LocateChartReference(AnalysisContext* ctx);

// Regions given by hand instead of located: the six slots' regions and the reference bar the
// chart's scale comes from (left and top one greater than its column and row, as the
// locator records them; only the height is needed for the scale).
struct GivenChart {
    Rect regions[IQ_SLOT_COUNT];
    uint32_t barLeft, barTop, barWidth, barHeight;
};

// Writes the given regions into the slots, the bar, its scale and ctx->chartSpan as the
// locator would have from a bar of that height, and locateOutcome IQ_LOCATE_FOUND.
// IQ_BAD_PARAM for a null argument or a bar height of 0.
IqStatus IQ_PlaceGivenChart(AnalysisContext* ctx, const GivenChart* given);

#endif  // IQ_CHART_H
