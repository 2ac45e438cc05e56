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

#endif  // IQ_CHART_H
