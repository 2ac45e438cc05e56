// measure_found.cpp - measures a photograph through the chart finder: turn, frame, read, scale.
#include "api/measure_found.h"

#include <math.h>
#include <string.h>

#include "api/analyze.h"
#include "chart/chart.h"
#include "context/context.h"
#include "find/find.h"
#include "find/level.h"
#include "find/view.h"
#include "iq_alloc.h"
#include "iq_num.h"
#include "iq_work.h"
#include "readout/readout.h"

namespace {

// How well a frame read: groups with a value, then wedges the tracker followed.
struct Score {
    uint32_t groups;
    uint32_t wedges;
};

bool Better(const Score& a, const Score& b) {
    return a.groups != b.groups ? a.groups > b.groups : a.wedges > b.wedges;
}

// Whether `candidate`, reading as well as `best`, takes its place: a levelled frame takes
// the place of a tilted frame of the same turn, since beyond IQ_LEVEL_TOLERANCE_DEGREES a
// tilted chart's groups may read wrong values.
bool LevelledReplaces(const ChartFrame& candidate, const ChartFrame& best) {
    return candidate.levelled && !best.levelled &&
           fabs(candidate.levelDegrees) >= IQ_LEVEL_TOLERANCE_DEGREES &&
           candidate.turn == best.turn;
}

// A frame takes the place of the best so far when it reads better, or as well and as a
// levelled frame replacing a tilted one.
bool Replaces(const ChartFrame& candidate, const Score& score, const ChartFrame& best,
              const Score& bestScore) {
    if (Better(score, bestScore)) return true;
    if (Better(bestScore, score)) return false;
    return LevelledReplaces(candidate, best);
}

IqStatus ScoreOf(IqStatus st, AnalysisContext* ctx, uint32_t values[3], Score* score);

// Re-frames and measures one frame into `ctx`, which the caller releases. IQ_FAIL when the
// analysis refuses it. An exact frame (a crop and a turn) is read where its pixels lie in
// the photograph, through a view: its copy would hold the same pixels. A resampled frame
// is made first.
IqStatus MeasureFrame(const uint8_t* bgr, uint32_t width, uint32_t height, uint32_t stride,
                      const ChartFrame& frame, AnalysisContext* ctx, uint32_t values[3],
                      Score* score, const AnalysisInspector* inspector) {
    memset(ctx, 0, sizeof *ctx);
    if (IQ_FrameResampled(&frame)) {
        // Most such frames are refused by the locator: it is asked first, from the pixels it
        // reads made alone, and the whole frame is made only for a frame it accepts.
        IqStatus st = IQ_LocateResampled(bgr, width, height, stride, &frame, nullptr);
        if (st != IQ_OK) return st;
        ColorImage image = {};
        st = IQ_ReframeChart(bgr, width, height, stride, &frame, &image);
        if (st != IQ_OK) return st;
        const AnalysisSource source = IQ_PixelSource(image);
        return ScoreOf(IQ_Analyze(&source, IQ_MODE_MEASURE, ctx, inspector), ctx, values, score);
    }
    const IqStatus st = IQ_CheckFrame(bgr, width, height, stride, &frame);
    if (st != IQ_OK) return st;
    const Rect& r = frame.rect;
    const iq_find::View t = iq_find::TurnedView(bgr, width, height, stride, 3u, frame.turn);
    const PixelView view = {bgr,     t.origin + int64_t{r.x} * t.stepX + int64_t{r.y} * t.stepY,
                            t.stepX, t.stepY,
                            r.width, r.height};
    const AnalysisSource source = IQ_ViewSource(&view);
    return ScoreOf(IQ_Analyze(&source, IQ_MODE_MEASURE, ctx, inspector), ctx, values, score);
}

// Where the locator's bar scan reads in a W x H frame (width 0 when it lies outside: the
// locator refuses such a frame before it scans).
Rect BarScanWindow(uint32_t W, uint32_t H) {
    const uint32_t half = IQ_ScanHalfWidth(H);
    const uint32_t offset = IQ_ScanRowOffset(H);
    const uint32_t top = offset > 0u ? offset - 1u : 0u;
    if (W / 2u < half + 1u || top >= H) return {0, 0, 0, 0};
    const uint32_t x = W / 2u - half - 1u, columns = 2u * half + 1u;
    const uint32_t rows = IQ_ScanRows(H) < H - top ? IQ_ScanRows(H) : H - top;
    if (!IQ_FitsWithin(x, columns, W) || rows == 0u) return {0, 0, 0, 0};
    return {x, top, columns, rows};
}

}  // namespace

IqStatus IQ_LocateResampled(const uint8_t* bgr, uint32_t width, uint32_t height, uint32_t stride,
                            const ChartFrame* frame, AnalysisContext* located) {
    ResampledGray made;
    IqStatus st = IQ_OpenResampledGray(bgr, width, height, stride, frame, &made);
    if (st != IQ_OK) return st;
    const GraySource source = IQ_ResampledGraySource(&made);
    // The bar scan only asks whether each pixel is dark: most of its window is settled
    // without resampling it.
    GraySource scan;
    const Rect window = BarScanWindow(made.sizes.width, made.sizes.height);
    st = IQ_OpenResampledDarkSource(&made, IQ_BAR_DARK_MAX, window.width != 0 ? &window : nullptr,
                                    &scan);
    // What the analysis of the whole frame does up to the locator's decision.
    AnalysisContext ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.source = &source;
    if (st == IQ_OK) st = IQ_InitContext(&made.sizes, &ctx);
    if (st == IQ_OK) st = IQ_LocateChartWith(&ctx, &scan);
    (void)IQ_ReleaseContext(&ctx);
    ctx.source = nullptr;
    ctx.color.pixels = nullptr;
    if (located != nullptr) *located = ctx;
    IQ_CloseResampledGray(&made);
    return st;
}

IqStatus IQ_MeasureFound(const uint8_t* bgr, uint32_t width, uint32_t height, uint32_t stride,
                         FoundReading* out) {
    return IQ_MeasureFoundWith(bgr, width, height, stride, 0u, out);
}

namespace {

// The choice among the frames measured so far.
struct Choice {
    bool have;
    Score best;
};

// Takes the measurement of `frame` (status `st`, its analysis in `ctx`, which this keeps in
// `out` or releases): IQ_OK to go on with the next frame, any other status to stop.
IqStatus Consider(const ChartFrame& frame, uint32_t index, IqStatus st, AnalysisContext* ctx,
                  const uint32_t values[3], const Score& score, Choice* choice, FoundReading* out) {
    out->framesTried += 1u;
    // A re-framed frame in which no group reads is a shape like the bar, not the chart.
    const bool counts = st == IQ_OK && (frame.asIs || score.groups != 0) &&
                        (!choice->have || Replaces(frame, score, out->frame, choice->best));
    if (!counts) {
        (void)IQ_ReleaseAnalysis(ctx);
        return st == IQ_OK || st == IQ_FAIL ? IQ_OK : st;
    }
    // The better frame's analysis is kept, the one it beat released.
    (void)IQ_ReleaseAnalysis(&out->analysis);
    out->analysis = *ctx;
    choice->have = true;
    choice->best = score;
    out->frame = frame;
    out->frameIndex = index;
    for (uint32_t g = 0; g < 3; ++g) {
        out->rectValues[g] = values[g];
        out->values[g] = IQ_ScaleToPicture(values[g], &frame);
    }
    return IQ_OK;
}

// The end of a search: IQ_OK with the frame chosen, or IQ_FAIL (out zeroed but the frames
// tried, the work and the photograph's levels) when none was.
IqStatus Conclude(const Choice& choice, FoundReading* out) {
    if (choice.have) return IQ_OK;
    const uint32_t tried = out->framesTried;
    const uint64_t work = out->findWork;
    const double ink = out->photoInk, paper = out->photoPaper;
    memset(out, 0, sizeof *out);
    out->framesTried = tried;
    out->findWork = work;
    out->photoInk = ink;
    out->photoPaper = paper;
    return IQ_FAIL;
}

// The analysis's score and values once it ran (status `st`).
IqStatus ScoreOf(IqStatus st, AnalysisContext* ctx, uint32_t values[3], Score* score) {
    if (st == IQ_OK) st = IQ_ComputeResolution(ctx, values);
    if (st == IQ_OK) {
        score->groups = 0;
        score->wedges = 0;
        for (uint32_t g = 0; g < 3; ++g) score->groups += values[g] != 0 ? 1u : 0u;
        for (uint32_t s = 0; s < IQ_SLOT_COUNT; ++s) {
            score->wedges += ctx->trackStatus[s] == IQ_OK ? 1u : 0u;
        }
    }
    return st;
}

}  // namespace

namespace {

// Once a frame reads every group and follows every wedge, no frame reads better: a later
// one takes its place only as a levelled frame replacing a tilted one (see Replaces), so
// the others are not measured, nor resampled.
bool NoneCanReplace(const Choice& choice, const ChartFrame& frame, const FoundReading& out) {
    return choice.have && choice.best.groups == 3 && choice.best.wedges == IQ_SLOT_COUNT &&
           !LevelledReplaces(frame, out.frame);
}

// The measurement of one frame as a work of its own.
struct FrameWork {
    const uint8_t* bgr;
    uint32_t width, height, stride;
    const ChartFrame* frame;
    IqStatus status;
    AnalysisContext ctx;
    uint32_t values[3];
    Score score;
    const AnalysisInspector* inspector;
};

void MeasureFrameWork(void* arg) {
    FrameWork* w = static_cast<FrameWork*>(arg);
    w->values[0] = w->values[1] = w->values[2] = 0;
    w->score = {0, 0};
    w->status = MeasureFrame(w->bgr, w->width, w->height, w->stride, *w->frame, &w->ctx, w->values,
                             &w->score, w->inspector);
}

// The frames measured side by side on the caller's threads, each ahead of knowing whether
// the choice needs it; then taken in their order exactly as one after the other: a frame
// the choice would not have measured is released unseen, and after a frame that stops the
// search the rest are released. Peak memory holds the frames' analyses at once.
IqStatus MeasureFramesOn(const uint8_t* bgr, uint32_t width, uint32_t height, uint32_t stride,
                         const ChartFind& found, const IqWorkers* workers,
                         const AnalysisInspector* first, FoundReading* out) {
    FrameWork* works = static_cast<FrameWork*>(IQ_AllocArray(found.count, sizeof(FrameWork)));
    if (works == nullptr) return IQ_NO_MEMORY;
    IqPending pending[IQ_FIND_MAX_FRAMES];
    for (uint32_t k = 0; k < found.count; ++k) {
        works[k] = {bgr,   width, height,    stride, &found.frames[k],
                    IQ_OK, {},    {0, 0, 0}, {0, 0}, nullptr};
    }
    works[0].inspector = first;
    // The first frame on this thread, the rest handed out.
    for (uint32_t k = 1; k < found.count; ++k) {
        pending[k] = IQ_Start(workers, MeasureFrameWork, &works[k]);
    }
    MeasureFrameWork(&works[0]);
    pending[0] = {workers, 0};
    Choice choice = {false, {0, 0}};
    IqStatus st = IQ_OK;
    for (uint32_t k = 0; k < found.count; ++k) {
        IQ_Finish(&pending[k]);
        FrameWork& w = works[k];
        if (st != IQ_OK || NoneCanReplace(choice, found.frames[k], *out)) {
            (void)IQ_ReleaseAnalysis(&w.ctx);
            continue;
        }
        st = Consider(found.frames[k], k, w.status, &w.ctx, w.values, w.score, &choice, out);
    }
    IQ_Free(works);
    return st != IQ_OK ? st : Conclude(choice, out);
}

}  // namespace

IqStatus IQ_MeasureFoundWith(const uint8_t* bgr, uint32_t width, uint32_t height, uint32_t stride,
                             uint32_t options, FoundReading* out) {
    return IQ_MeasureFoundOn(bgr, width, height, stride, options, nullptr, nullptr, out);
}

IqStatus IQ_MeasureFoundOn(const uint8_t* bgr, uint32_t width, uint32_t height, uint32_t stride,
                           uint32_t options, const IqWorkers* workers, FindCopies* made,
                           FoundReading* out, const AnalysisInspector* first) {
    if (bgr == nullptr || out == nullptr) return IQ_BAD_PARAM;
    memset(out, 0, sizeof *out);
    ChartFind found;
    IqStatus st = IQ_FindChartOn(bgr, width, height, stride, options, workers, made, &found);
    out->findWork = found.work;
    out->photoInk = found.photoInk;
    out->photoPaper = found.photoPaper;
    if (st != IQ_OK) return st;
    if (IQ_HaveWorkers(workers) && found.count > 1) {
        return MeasureFramesOn(bgr, width, height, stride, found, workers, first, out);
    }

    Choice choice = {false, {0, 0}};
    for (uint32_t k = 0; k < found.count; ++k) {
        if (NoneCanReplace(choice, found.frames[k], *out)) continue;
        uint32_t values[3] = {0, 0, 0};
        Score score = {0, 0};
        AnalysisContext ctx;
        const AnalysisInspector* look = k == 0 && IQ_HaveWorkers(workers) ? first : nullptr;
        st = MeasureFrame(bgr, width, height, stride, found.frames[k], &ctx, values, &score, look);
        st = Consider(found.frames[k], k, st, &ctx, values, score, &choice, out);
        if (st != IQ_OK) return st;
    }
    return Conclude(choice, out);
}
