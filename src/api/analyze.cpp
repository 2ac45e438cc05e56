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
    IqStatus st = IQ_CutSlotWedge(ctx, slot, &wedge, &inside);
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

// The passes of one analysis over the loaded (or opened) image.
IqStatus RunPasses(const ColorImage* image, uint32_t passes, bool optimize, AnalysisContext* ctx) {
    for (uint32_t pass = 0; pass < passes; ++pass) {
        (void)IQ_ReleaseContext(ctx);
        // The first pass hands the pixel buffer to the context; later passes keep it and
        // rebuild only the gray pixels (whole, or those a stage reads) from the pixels the
        // previous pass changed.
        IqStatus st = IQ_InitContext(image, ctx);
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

}  // namespace

IqStatus IQ_Analyze(const char* path, int32_t mode, AnalysisContext* ctx) {
    return IQ_AnalyzeVia(path, mode, IQ_VIA_FAST, ctx);
}

IqStatus IQ_AnalyzeImage(const ColorImage* loaded, int32_t mode, AnalysisContext* ctx) {
    if (loaded == nullptr || ctx == nullptr) return IQ_BAD_PARAM;
    memset(ctx, 0, sizeof *ctx);
    // The pixels are in memory already: each stage converts only the gray pixels it reads.
    ctx->grayMode = IQ_GRAY_ON_DEMAND;
    const bool optimize = mode == IQ_MODE_OPTIMIZE;
    return RunPasses(loaded, optimize ? 3u : 1u, optimize, ctx);
}

IqStatus IQ_AnalyzeVia(const char* path, int32_t mode, uint32_t via, AnalysisContext* ctx) {
    if (path == nullptr || ctx == nullptr) return IQ_BAD_PARAM;
    memset(ctx, 0, sizeof *ctx);
    ctx->grayMode = via == IQ_VIA_REFERENCE ? IQ_GRAY_WHOLE : IQ_GRAY_ON_DEMAND;

    const bool optimize = mode == IQ_MODE_OPTIMIZE;
    ColorImage image = {};
    if (via == IQ_VIA_REFERENCE) {
        const IqStatus st = IQ_ReadBmp(path, &image);
        if (st != IQ_OK) return st;
        return RunPasses(&image, optimize ? 3u : 1u, optimize, ctx);
    }
    BmpRowFile file;
    IqStatus st = IQ_OpenBmpRows(path, &file, &image);
    if (st != IQ_OK) return st;
    if (optimize) {
        // A retouch edits and writes the whole image: all of it is loaded, each row read
        // straight into its place.
        st = IQ_LoadBmpRows(&file, &image);
        (void)IQ_CloseBmpRows(&file);
        if (st != IQ_OK) return st;
        return RunPasses(&image, 3, true, ctx);
    }
    // A measurement reads no pixel it does not convert to gray: the rows come from the
    // file as the stages ask for them.
    ctx->rowFile = &file;
    st = RunPasses(&image, 1, false, ctx);
    ctx->rowFile = nullptr;
    (void)IQ_CloseBmpRows(&file);
    return st;
}
