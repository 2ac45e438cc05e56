// analyze.cpp - runs the stages of one analysis: read, locate, cut, turn, track, repair.
#include "api/analyze.h"

#include <string.h>

#include "chart/chart.h"
#include "context/context.h"
#include "image/bmp_file.h"
#include "image/gray.h"
#include "image/gray_source.h"
#include "image/slot_geometry.h"
#include "iq_alloc.h"
#include "iq_num.h"
#include "repair/repair.h"
#include "track/track.h"

namespace {

// Cuts, turns, tracks and (when optimizing) repairs the wedge of one slot. IQ_OK also when
// the wedge was skipped; any other status ends the analysis.
IqStatus AnalyzeSlot(AnalysisContext* ctx, uint32_t slot, bool optimize,
                     const AnalysisInspector* inspector) {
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
    if (!optimize && wedge.pixels != nullptr && inspector != nullptr &&
        inspector->wedge != nullptr) {
        inspector->wedge(inspector->user, ctx, slot, &wedge);
    }
    (void)IQ_FreeGray(&wedge);
    return st;
}

// The passes of one analysis over the picture in ctx->color (pixels, or only the sizes
// when the gray pixels come from the file's rows). The plain way: every pass from scratch.
IqStatus RunPassesPlain(uint32_t passes, bool optimize, const GivenChart* given,
                        AnalysisContext* ctx, const AnalysisInspector* inspector) {
    for (uint32_t pass = 0; pass < passes; ++pass) {
        (void)IQ_ReleaseContext(ctx);
        // Later passes keep the color pixels and rebuild only the gray pixels (whole, or the
        // sizes for a source) from the pixels the previous pass changed.
        const ColorImage image = ctx->color;
        IqStatus st = IQ_InitContext(&image, ctx);
        if (st != IQ_OK) return st;
        st = given != nullptr ? IQ_PlaceGivenChart(ctx, given) : IQ_LocateChart(ctx);
        if (st != IQ_OK) return st;
        for (uint32_t slot = 0; slot < IQ_SLOT_COUNT; ++slot) {
            st = AnalyzeSlot(ctx, slot, optimize, inspector);
            if (st != IQ_OK) return st;
        }
        if (optimize) {
            st = IQ_ApplyEdits(ctx);
            if (st != IQ_OK) return st;
        }
    }
    return IQ_OK;
}

bool Intersect(const Rect& a, const Rect& b) {
    if (a.width == 0 || a.height == 0 || b.width == 0 || b.height == 0) return false;
    const uint64_t ax = a.x, ay = a.y, bx = b.x, by = b.y;
    return ax < bx + b.width && bx < ax + a.width && ay < by + b.height && by < ay + a.height;
}

bool SameRect(const Rect& a, const Rect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// What the previous pass of a retouch left per slot (its track, edits planned, region and
// diagnostics, in `slots`) and the pixels its edits may have changed.
struct PassMemo {
    AnalysisContext kept;
    Rect changed[IQ_SLOT_COUNT];
};

// Whether slot s of this pass would cut, track and plan exactly what the previous pass did:
// it has the same region, that region was cut, and no pixel the previous pass may have
// changed lies in the rectangle its wedge is cut from. The tracker and the repair read
// nothing but the wedge image and the slot's own fields, so the same wedge gives the same
// track, the same edge table and the same planned edits.
bool Unchanged(const AnalysisContext* ctx, const PassMemo& memo, uint32_t s) {
    const WedgeSlot& was = memo.kept.slots[s];
    if (was.track.edits == nullptr || !SameRect(was.region, ctx->slots[s].region)) return false;
    Rect cut;
    if (!IQ_SlotCutRect(s, &was.region, ctx->color.width, ctx->color.height, &cut)) return false;
    for (uint32_t k = 0; k < IQ_SLOT_COUNT; ++k) {
        if (Intersect(memo.changed[k], cut)) return false;
    }
    return true;
}

// Whether none of the pixels the previous pass may have changed lies where the locator read
// in that pass (which found the chart, or the retouch would have ended there).
bool LocatorReadsUnchanged(const AnalysisContext* ctx, const PassMemo& memo) {
    if (ctx->locateOutcome != IQ_LOCATE_FOUND) return false;
    for (uint32_t k = 0; k < IQ_SLOT_COUNT; ++k) {
        if (Intersect(memo.changed[k], ctx->locateRead[0]) ||
            Intersect(memo.changed[k], ctx->locateRead[1])) {
            return false;
        }
    }
    return true;
}

IqStatus RetouchPasses(uint32_t passes, const GivenChart* given, AnalysisContext* ctx,
                       PassMemo* memo) {
    for (uint32_t pass = 0; pass < passes; ++pass) {
        // The previous pass's slots move to the memo (the ones before that are freed).
        (void)IQ_ReleaseContext(&memo->kept);
        for (uint32_t s = 0; s < IQ_SLOT_COUNT; ++s) {
            memo->kept.slots[s] = ctx->slots[s];
            memo->kept.trackStatus[s] = ctx->trackStatus[s];
            memo->kept.wedgeWidth[s] = ctx->wedgeWidth[s];
            memo->kept.wedgeHeight[s] = ctx->wedgeHeight[s];
            memset(&ctx->slots[s].track, 0, sizeof ctx->slots[s].track);
        }
        (void)IQ_ReleaseContext(ctx);
        const ColorImage image = ctx->color;
        IqStatus st = IQ_InitContext(&image, ctx);
        if (st != IQ_OK) return st;
        if (given != nullptr) {
            st = IQ_PlaceGivenChart(ctx, given);
        } else if (pass == 0 || !LocatorReadsUnchanged(ctx, *memo)) {
            st = IQ_LocateChart(ctx);
        }
        // Otherwise the locator would read the same pixels as in the previous pass and lay
        // out the same regions, bar and span: they stay in the context as it left them.
        if (st != IQ_OK) return st;
        for (uint32_t slot = 0; slot < IQ_SLOT_COUNT; ++slot) {
            if (pass > 0 && Unchanged(ctx, *memo, slot)) {
                // The same wedge as before: its track and plan are taken over as they were
                // (the empty ones just made go to the memo, freed with it).
                WedgeTrack fresh = ctx->slots[slot].track;
                ctx->slots[slot].track = memo->kept.slots[slot].track;
                memo->kept.slots[slot].track = fresh;
                ctx->trackStatus[slot] = memo->kept.trackStatus[slot];
                ctx->wedgeWidth[slot] = memo->kept.wedgeWidth[slot];
                ctx->wedgeHeight[slot] = memo->kept.wedgeHeight[slot];
                continue;
            }
            st = AnalyzeSlot(ctx, slot, true, nullptr);
            if (st != IQ_OK) return st;
        }
        // The last pass applies as the plain way does; the others keep their plans for the
        // next pass and tell where they changed pixels.
        st = pass + 1 == passes ? IQ_ApplyEdits(ctx) : IQ_ApplyEditsKeeping(ctx, memo->changed);
        if (st != IQ_OK) return st;
    }
    return IQ_OK;
}

// The passes: a retouch reading through a source takes over from one pass to the next what
// rests only on pixels the previous pass left as they were, the located chart and each such
// slot's track and plan (the same results as the plain way, without locating, cutting,
// tracking and planning them again); every other analysis runs each pass from scratch.
IqStatus RunPasses(uint32_t passes, bool optimize, const GivenChart* given, AnalysisContext* ctx,
                   const AnalysisInspector* inspector) {
    if (!optimize || passes < 2 || ctx->source == nullptr) {
        return RunPassesPlain(passes, optimize, given, ctx, inspector);
    }
    PassMemo memo;
    memset(&memo, 0, sizeof memo);
    const IqStatus st = RetouchPasses(passes, given, ctx, &memo);
    (void)IQ_ReleaseContext(&memo.kept);
    return st;
}

// The passes with the stages reading through `source` (null: the whole gray image), then
// the inspector while the source is still there.
IqStatus RunWith(const GraySource* source, uint32_t passes, bool optimize, const GivenChart* given,
                 AnalysisContext* ctx, const AnalysisInspector* inspector) {
    ctx->source = source;
    // A measurement that hands its context to an inspector keeps the bar scan's rows for it.
    ctx->keepScanRows = !optimize && inspector != nullptr;
    const IqStatus st = RunPasses(passes, optimize, given, ctx, inspector);
    if (inspector != nullptr && inspector->inspect != nullptr) {
        inspector->inspect(inspector->user, st, ctx);
    }
    ctx->source = nullptr;
    ctx->keepScanRows = false;
    IQ_FreeNull(&ctx->scanRows.pixels);
    return st;
}

}  // namespace

AnalysisSource IQ_FileSource(const char* path, uint32_t via) {
    AnalysisSource s;
    memset(&s, 0, sizeof s);
    s.path = path;
    s.via = via;
    return s;
}

AnalysisSource IQ_PixelSource(const ColorImage& pixels) {
    AnalysisSource s;
    memset(&s, 0, sizeof s);
    s.pixels = pixels;
    return s;
}

AnalysisSource IQ_ViewSource(const PixelView* view) {
    AnalysisSource s;
    memset(&s, 0, sizeof s);
    s.view = view;
    return s;
}

PixelView IQ_PictureView(const uint8_t* bgr, uint32_t width, uint32_t height, uint64_t stride) {
    return {bgr, 0, 3, static_cast<int64_t>(stride), width, height};
}

AnalysisSource IQ_ReaderSource(const ColorRowReader* reader, const ColorImage& sizes) {
    AnalysisSource s = IQ_PixelSource(sizes);
    s.pixels.pixels = nullptr;
    s.reader = reader;
    return s;
}

IqStatus IQ_LoadBmp(const char* path, ColorImage* image, int32_t* outcome) {
    int32_t ignored = IQ_BMP_NOT_RUN;
    if (outcome == nullptr) outcome = &ignored;
    BmpRowFile file;
    IqStatus st = IQ_OpenBmpRows(path, &file, image, outcome);
    if (st != IQ_OK) return st;
    st = IQ_LoadBmpRows(&file, image);
    if (st == IQ_NO_MEMORY) *outcome = IQ_BMP_NO_MEMORY;
    (void)IQ_CloseBmpRows(&file);
    return st;
}

IqStatus IQ_Analyze(const AnalysisSource* source, int32_t mode, AnalysisContext* ctx,
                    const AnalysisInspector* inspector) {
    if (ctx != nullptr) memset(ctx, 0, sizeof *ctx);
    if (source == nullptr || ctx == nullptr) {
        if (source != nullptr && source->path == nullptr && source->view == nullptr &&
            source->reader == nullptr) {
            uint8_t* pixels = source->pixels.pixels;
            IQ_FreeNull(&pixels);
        }
        return IQ_BAD_PARAM;
    }
    const bool optimize = mode == IQ_MODE_OPTIMIZE;
    const uint32_t passes = optimize ? 3u : 1u;
    if (source->path == nullptr && source->reader != nullptr) {
        // The rows come from the reader as the stages ask for them; `color` holds only the
        // sizes.
        if (optimize) return IQ_BAD_PARAM;
        ctx->color = source->pixels;
        ctx->color.pixels = nullptr;
        const GraySource rows = IQ_ReaderGraySource(source->reader, &ctx->color);
        return RunWith(&rows, 1, false, source->given, ctx, inspector);
    }
    if (source->path == nullptr && source->view != nullptr) {
        // The caller's pixels, read where they lie; `color` holds only the sizes.
        if (optimize) return IQ_BAD_PARAM;
        const PixelView& v = *source->view;
        if (uint64_t{v.width} * v.height * 3u > IQ_MAX32) return IQ_FAIL;
        ctx->view = v;
        ctx->color = IQ_ColorImageOf(nullptr, v.width, v.height);
        const GraySource viewed = IQ_ViewGraySource(&ctx->view);
        return RunWith(&viewed, 1, false, source->given, ctx, inspector);
    }
    if (source->path == nullptr) {
        // The pixels are in memory already: each stage converts only the gray pixels it
        // reads. The context owns them from here on.
        ctx->color = source->pixels;
        const GraySource colors = IQ_ColorGraySource(&ctx->color);
        return RunWith(&colors, passes, optimize, source->given, ctx, inspector);
    }
    if (source->via == IQ_VIA_REFERENCE) {
        const IqStatus st = IQ_ReadBmpWhy(source->path, &ctx->color, &ctx->readOutcome);
        if (st != IQ_OK) return st;
        return RunWith(nullptr, passes, optimize, source->given, ctx, inspector);
    }
    if (optimize) {
        // A retouch edits and writes the whole image: all of it is loaded, each row read
        // straight into its place.
        const IqStatus st = IQ_LoadBmp(source->path, &ctx->color, &ctx->readOutcome);
        if (st != IQ_OK) return st;
        const GraySource colors = IQ_ColorGraySource(&ctx->color);
        return RunWith(&colors, passes, true, source->given, ctx, inspector);
    }
    // A measurement reads no pixel it does not convert to gray: the rows come from the
    // file as the stages ask for them, and `color` holds only the sizes.
    BmpRowFile file;
    IqStatus st = IQ_OpenBmpRows(source->path, &file, &ctx->color, &ctx->readOutcome);
    if (st != IQ_OK) return st;
    const GraySource rows = IQ_RowsGraySource(&file, &ctx->color);
    st = RunWith(&rows, 1, false, source->given, ctx, inspector);
    (void)IQ_CloseBmpRows(&file);
    return st;
}
