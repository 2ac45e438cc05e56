// analyze.cpp - runs the stages of one analysis: read, locate, cut, turn, track, repair.
#include "api/analyze.h"

#include <string.h>

#include "chart/chart.h"
#include "context/context.h"
#include "image/image.h"
#include "repair/repair.h"
#include "track/track.h"

namespace {

// Cuts, turns, tracks and (when optimizing) repairs the wedge of one slot. IQ_OK also when
// the wedge was skipped; any other status ends the analysis.
IqStatus AnalyzeSlot(AnalysisContext* ctx, uint32_t slot, bool optimize) {
    WedgeSlot& s = ctx->slots[slot];
    GrayImage wedge = {};
    bool inside = false;
    IqStatus st = IQ_CutWedge(&ctx->gray, slot, &s.region, &wedge, &inside);
    if (!inside) {
        ctx->trackStatus[slot] = IQ_ERR_NO_START_ROW;
        return IQ_OK;
    }
    ctx->trackStatus[slot] = IQ_FAIL;
    if (st == IQ_OK) {
        ctx->wedgeWidth[slot] = wedge.width;
        ctx->wedgeHeight[slot] = wedge.height;
        st = IQ_TrackWedge(&wedge, &s.track);
        ctx->trackStatus[slot] = st;
        if (st == IQ_OK) {
            if (optimize) st = IQ_RepairWedge(&wedge, &s.track);
        } else if (st != IQ_FAIL && st != IQ_NO_MEMORY) {
            st = IQ_OK;  // this wedge cannot be followed; the others still can
        }
    }
    (void)IQ_FreeGray(&wedge);
    return st;
}

}  // namespace

IqStatus IQ_Analyze(const char* path, int32_t mode, AnalysisContext* ctx) {
    if (path == nullptr || ctx == nullptr) return IQ_BAD_PARAM;
    memset(ctx, 0, sizeof *ctx);

    ColorImage image = {};
    const IqStatus st = IQ_ReadBmp(path, &image);
    if (st != IQ_OK) return st;
    return IQ_AnalyzeImage(&image, mode, ctx);
}

IqStatus IQ_AnalyzeImage(const ColorImage* loaded, int32_t mode, AnalysisContext* ctx) {
    if (loaded == nullptr || ctx == nullptr) return IQ_BAD_PARAM;
    memset(ctx, 0, sizeof *ctx);
    const ColorImage image = *loaded;
    IqStatus st = IQ_OK;

    const bool optimize = mode == IQ_MODE_OPTIMIZE;
    const uint32_t passes = optimize ? 3 : 1;
    for (uint32_t pass = 0; pass < passes; ++pass) {
        (void)IQ_ReleaseContext(ctx);
        // The first pass hands the pixel buffer to the context; later passes keep it and
        // rebuild only the gray image from the pixels the previous pass changed.
        st = IQ_InitContext(&image, ctx);
        if (st != IQ_OK) return st;
        st = IQ_LocateChart(ctx);
        if (st != IQ_OK) return st;
        for (uint32_t slot = 0; slot < IQ_SLOT_COUNT; ++slot) {
            st = AnalyzeSlot(ctx, slot, optimize);
            if (st != IQ_OK) return st;
        }
        if (optimize) {
            st = IQ_ApplyEdits(ctx);
            if (st != IQ_OK) return st;
        }
    }
    return IQ_OK;
}
