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

// Scans ctx->gray for the leaning reference bar, checks its size and writes the region of
// every slot, and ctx->chartSpan. IQ_FAIL when the image is too small, no acceptable bar is
// found, or the anchor window beside the bar does not lie inside the image.
IqStatus IQ_LocateChart(AnalysisContext* ctx);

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
