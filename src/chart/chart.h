// chart.h - finds the reference bar and lays out the six wedge regions.
#ifndef IQ_CHART_H
#define IQ_CHART_H

#include "iq_types.h"

// Scans ctx->gray for the leaning reference bar, checks its size and writes the region of
// every slot, and ctx->chartSpan. IQ_FAIL when the image is too small, no acceptable bar is
// found, or the anchor window beside the bar does not lie inside the image.
IqStatus IQ_LocateChart(AnalysisContext* ctx);

#endif  // IQ_CHART_H
