// measure_found.cpp - measures a photograph through the chart finder: turn, frame, read, scale.
#include "api/measure_found.h"

#include <math.h>
#include <string.h>

#include "api/analyze.h"
#include "context/context.h"
#include "find/find.h"
#include "find/level.h"
#include "iq_alloc.h"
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

// A levelled frame takes the place of a tilted frame when it reads as well: beyond
// IQ_LEVEL_TOLERANCE_DEGREES a tilted chart's groups may read wrong values.
bool Replaces(const ChartFrame& candidate, const Score& score, const ChartFrame& best,
              const Score& bestScore) {
    if (Better(score, bestScore)) return true;
    if (Better(bestScore, score) || !candidate.levelled || best.levelled) return false;
    return fabs(candidate.levelDegrees) >= IQ_LEVEL_TOLERANCE_DEGREES &&
           candidate.turn == best.turn;
}

// Re-frames and measures one frame into `ctx`, which the caller releases. IQ_FAIL when the
// analysis refuses it.
IqStatus MeasureFrame(const uint8_t* bgr, uint32_t width, uint32_t height, uint32_t stride,
                      const ChartFrame& frame, AnalysisContext* ctx, uint32_t values[3],
                      Score* score) {
    memset(ctx, 0, sizeof *ctx);
    ColorImage image = {};
    IqStatus st = IQ_ReframeChart(bgr, width, height, stride, &frame, &image);
    if (st != IQ_OK) return st;
    const AnalysisSource source = IQ_PixelSource(image);
    st = IQ_Analyze(&source, IQ_MODE_MEASURE, ctx);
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

IqStatus IQ_MeasureFound(const uint8_t* bgr, uint32_t width, uint32_t height, uint32_t stride,
                         FoundReading* out) {
    return IQ_MeasureFoundWith(bgr, width, height, stride, 0u, out);
}

IqStatus IQ_MeasureFoundWith(const uint8_t* bgr, uint32_t width, uint32_t height, uint32_t stride,
                             uint32_t options, FoundReading* out) {
    if (bgr == nullptr || out == nullptr) return IQ_BAD_PARAM;
    memset(out, 0, sizeof *out);
    ChartFind found;
    IqStatus st = IQ_FindChartWith(bgr, width, height, stride, options, &found);
    out->findWork = found.work;
    out->photoInk = found.photoInk;
    out->photoPaper = found.photoPaper;
    if (st != IQ_OK) return st;

    bool have = false;
    Score best = {0, 0};
    for (uint32_t k = 0; k < found.count; ++k) {
        // A levelled frame in which every group reads and every wedge is followed is not
        // replaced by any frame after it (see Replaces): the rest are not resampled.
        if (have && out->frame.levelled && best.groups == 3 && best.wedges == IQ_SLOT_COUNT) {
            break;
        }
        uint32_t values[3] = {0, 0, 0};
        Score score = {0, 0};
        AnalysisContext ctx;
        st = MeasureFrame(bgr, width, height, stride, found.frames[k], &ctx, values, &score);
        out->framesTried += 1u;
        // A re-framed frame in which no group reads is a shape like the bar, not the chart.
        const bool counts = st == IQ_OK && (found.frames[k].asIs || score.groups != 0) &&
                            (!have || Replaces(found.frames[k], score, out->frame, best));
        if (!counts) {
            (void)IQ_ReleaseAnalysis(&ctx);
            if (st == IQ_OK || st == IQ_FAIL) continue;
            return st;
        }
        // The better frame's analysis is kept, the one it beat released.
        (void)IQ_ReleaseAnalysis(&out->analysis);
        out->analysis = ctx;
        have = true;
        best = score;
        out->frame = found.frames[k];
        for (uint32_t g = 0; g < 3; ++g) {
            out->rectValues[g] = values[g];
            out->values[g] = IQ_ScaleToPicture(values[g], &found.frames[k]);
        }
    }
    if (!have) {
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
    return IQ_OK;
}
