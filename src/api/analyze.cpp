// analyze.cpp - runs the stages of one analysis: read, locate, cut, turn, track, repair.
#include <string.h>

#include "api/context.h"
#include "chart/chart.h"
#include "image/image.h"
#include "iq_num.h"
#include "repair/repair.h"
#include "track/track.h"

namespace {

// How the driver cuts and turns the wedge image of each slot.
struct SlotCut {
    bool turn;
    uint32_t direction;
    uint32_t kind;
};

constexpr SlotCut kSlotCuts[IQ_SLOT_COUNT] = {
    {false, 0, 0},  // group 0, wedge 0: as it stands
    {false, 0, 0},  // group 0, wedge 1: as it stands
    {true, 1, 0},   // group 1, wedge 0: quarter turn counter-clockwise
    {true, 0, 0},   // group 1, wedge 1: quarter turn clockwise
    {true, 0, 1},   // group 2, wedge 0: 45 degrees clockwise
    {true, 1, 1},   // group 2, wedge 1: 45 degrees counter-clockwise
};

// The rectangle to cut for a slot: the region itself for groups 0 and 1; for group 2 the
// bounding square of the turned rectangle, side w + h - 1, top-left (x, y - w + 1). False
// when it is empty or does not lie wholly inside the image (all sums taken without wrap).
bool CutRect(uint32_t group, const Rect& region, const GrayImage& gray, Rect* cut) {
    if (region.width == 0 || region.height == 0) return false;
    if (group < 2) {
        *cut = region;
    } else {
        const uint64_t side = static_cast<uint64_t>(region.width) + region.height - 1;
        if (static_cast<uint64_t>(region.y) + 1 < region.width) return false;
        if (side > 0xFFFFFFFFu) return false;
        cut->x = region.x;
        cut->y = region.y + 1 - region.width;
        cut->width = static_cast<uint32_t>(side);
        cut->height = static_cast<uint32_t>(side);
    }
    return IQ_FitsWithin(cut->x, cut->width, gray.width) &&
           IQ_FitsWithin(cut->y, cut->height, gray.height);
}

// Cuts, turns, tracks and (when optimizing) repairs the wedge of one slot. IQ_OK also when
// the wedge was skipped; any other status ends the analysis.
IqStatus AnalyzeSlot(AnalysisContext* ctx, uint32_t slot, bool optimize) {
    WedgeSlot& s = ctx->slots[slot];
    Rect cut;
    if (!CutRect(s.track.group, s.region, ctx->gray, &cut)) {
        ctx->trackStatus[slot] = IQ_ERR_NO_START_ROW;
        return IQ_OK;
    }
    ctx->trackStatus[slot] = IQ_FAIL;

    GrayImage wedge = {};
    IqStatus st = IQ_CutGray(ctx, &cut, &wedge);
    if (st == IQ_OK && s.track.group == 2) {
        // The square stays the buffer; the resampling reads it with row length w + h - 1.
        wedge.width = s.region.width;
        wedge.height = s.region.height;
    }
    if (st == IQ_OK && kSlotCuts[slot].turn) {
        st = IQ_RotateGray(&wedge, kSlotCuts[slot].direction, kSlotCuts[slot].kind);
    }
    if (st == IQ_OK) {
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
        // rebuild only the gray image from the pixels the previous pass changed.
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
