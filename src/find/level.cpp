// level.cpp - levelled and exposure-normalised frames: the chart's rectangle resampled.
#include "find/level.h"

#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "find/view.h"
#include "image/gray.h"
#include "iq_alloc.h"
#include "iq_num.h"

using iq_find::TurnedView;
using iq_find::View;
using iq_level::FrameResampling;

namespace {

constexpr double kRadiansPerDegree = 0.017453292519943295;
constexpr double kPi = 3.141592653589793;

// Interpolation: a windowed sinc of kLobes lobes either side (Lanczos), its weights tabulated
// at kPhases + 1 sub-pixel phases. Near the pixel pitch a short kernel damps the finest lines
// in every row whose samples fall between pixels, and the chart's wedges lose them there
// first: on charts drawn turned (nothing resampled before the finder) the levelled upright and
// quarter-turned groups read up to 8 % low with bicubic interpolation (a = -0.5; -0.75 and
// interpolating in linear light no better), 6 % with three or four lobes, and within 3.5 %
// and 4.5 % with six (eight no closer).
constexpr int32_t kLobes = 6;
constexpr uint32_t kTaps = 2u * kLobes;
constexpr uint32_t kPhases = 1024;

// A gray level from which the paper counts as clipped: the gray between the finest lines is
// clipped with it (the real photograph exposed x2 reads 40 % low once mapped), so no mapping
// is made.
constexpr double kClippedPaper = 250.0;

double Sinc(double x) {
    if (x == 0.0) return 1.0;
    const double p = kPi * x;
    return sin(p) / p;
}

// The weights of the kTaps samples from floor(q) - (kLobes - 1) on, for a point q whose
// fraction is phase / kPhases, normalised to sum to 1: kPhases + 1 rows of kTaps.
void FillKernel(double* table) {
    const double lobes = static_cast<double>(kLobes);
    for (uint32_t phase = 0; phase <= kPhases; ++phase) {
        const double t = IQ_Dbl(phase) / IQ_Dbl(kPhases);
        double* w = table + static_cast<size_t>(phase) * kTaps;
        double sum = 0.0;
        for (uint32_t k = 0; k < kTaps; ++k) {
            const double d = t + (lobes - 1.0) - IQ_Dbl(k);
            w[k] = fabs(d) < lobes ? Sinc(d) * Sinc(d / lobes) : 0.0;
            sum += w[k];
        }
        for (uint32_t k = 0; k < kTaps; ++k) w[k] /= sum;
    }
}

// floor(v) as a signed integer, through the truncating helper, for |v| below 2^31 (points
// further out are clamped to the photograph's edge anyway).
int64_t Floor(double v) {
    if (!(v > -2147483648.0)) return INT32_MIN;
    if (!(v < 2147483647.0)) return INT32_MAX;
    int64_t i = static_cast<int32_t>(IQ_Trunc32(v));
    if (static_cast<double>(i) > v) --i;
    return i;
}

int64_t ClampTo(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

uint8_t ToByte(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return IQ_U8(IQ_Trunc32(v + 0.5));
}

// The first sample and the weights for a point q.
const double* Taps(const double* kernel, double q, int64_t* first) {
    const int64_t i = Floor(q);
    const double t = q - static_cast<double>(i);
    uint32_t phase = IQ_Trunc32(t * IQ_Dbl(kPhases) + 0.5);
    if (phase > kPhases) phase = kPhases;
    *first = i - (kLobes - 1);
    return kernel + static_cast<size_t>(phase) * kTaps;
}

// Pixel (x, y) of the turned photograph, each channel mapped through the levels table.
void Exact(const View& v, uint32_t x, uint32_t y, const uint8_t lut[256], uint8_t* out) {
    const uint8_t* p = v.At(x, y);
    for (uint32_t ch = 0; ch < 3; ++ch) out[ch] = lut[p[ch]];
}

// One row of a levelled frame, in two passes of one-dimensional interpolation: the turn
// back by the angle (cos c, sin s) around the pivot takes the frame's point (X, Y) to
// (c dx - s dy, s dx + c dy) + pivot, dx and dy its offsets from the pivot. The first pass
// interpolates down each column A of the turned photograph that the row needs, at
// (s (A - pivotX) + dy) / c + pivotY, into `columns` (three channels each); the second
// across them at c dx - s dy + pivotX. Each direction is interpolated once.
// Pixels x .. x + count - 1 of row y of a levelled frame (count at least 1). Each pixel's
// value depends on its place alone: the columns' clamp to a0 .. a1 takes no tap to another
// column than the clamp to the photograph would, since every point lies between the span's
// first and last.
void LevelSpan(const FrameResampling& l, uint32_t x, uint32_t y, uint32_t count, uint8_t* line) {
    const View& v = l.view;
    const int64_t lastX = static_cast<int64_t>(v.width) - 1;
    const int64_t lastY = static_cast<int64_t>(v.height) - 1;
    const double dy = IQ_Dbl(y) - l.pivotY;
    const double x0 = l.c * (IQ_Dbl(x) - l.pivotX) - l.s * dy + l.pivotX;
    const double x1 = l.c * (IQ_Dbl(x + count - 1u) - l.pivotX) - l.s * dy + l.pivotX;
    // The columns the second pass reads, clamped to the photograph.
    const int64_t a0 = ClampTo(Floor(x0 < x1 ? x0 : x1) - (kLobes - 1), 0, lastX);
    const int64_t a1 = ClampTo(Floor(x0 < x1 ? x1 : x0) + kLobes, 0, lastX);
    for (int64_t a = a0; a <= a1; ++a) {
        const double q = (l.s * (static_cast<double>(a) - l.pivotX) + dy) / l.c + l.pivotY;
        int64_t first = 0;
        const double* w = Taps(l.kernel, q, &first);
        double acc[3] = {0.0, 0.0, 0.0};
        const uint32_t ua = static_cast<uint32_t>(a);
        if (first >= 0 && first + static_cast<int64_t>(kTaps) - 1 <= lastY) {
            const uint8_t* p = v.At(ua, static_cast<uint32_t>(first));
            for (uint32_t k = 0; k < kTaps; ++k, p += v.stepY) {
                acc[0] += w[k] * IQ_Dbl(p[0]);
                acc[1] += w[k] * IQ_Dbl(p[1]);
                acc[2] += w[k] * IQ_Dbl(p[2]);
            }
        } else {
            for (uint32_t k = 0; k < kTaps; ++k) {
                const int64_t at = ClampTo(first + static_cast<int64_t>(k), 0, lastY);
                const uint8_t* p = v.At(ua, static_cast<uint32_t>(at));
                acc[0] += w[k] * IQ_Dbl(p[0]);
                acc[1] += w[k] * IQ_Dbl(p[1]);
                acc[2] += w[k] * IQ_Dbl(p[2]);
            }
        }
        double* col = l.columns + static_cast<size_t>(a - a0) * 3u;
        col[0] = acc[0];
        col[1] = acc[1];
        col[2] = acc[2];
    }
    for (uint32_t u = 0; u < count; ++u) {
        const double q = l.c * (IQ_Dbl(x + u) - l.pivotX) - l.s * dy + l.pivotX;
        int64_t first = 0;
        const double* w = Taps(l.kernel, q, &first);
        double acc[3] = {0.0, 0.0, 0.0};
        for (uint32_t k = 0; k < kTaps; ++k) {
            const int64_t a = ClampTo(first + static_cast<int64_t>(k), a0, a1);
            const double* col = l.columns + static_cast<size_t>(a - a0) * 3u;
            acc[0] += w[k] * col[0];
            acc[1] += w[k] * col[1];
            acc[2] += w[k] * col[2];
        }
        for (uint32_t ch = 0; ch < 3; ++ch) {
            line[3u * u + ch] = ToByte(acc[ch] * l.gain + l.offset);
        }
    }
}

}  // namespace

bool IQ_FrameResampled(const ChartFrame* frame) {
    return frame != nullptr && (frame->levelled || frame->normalised);
}

bool IQ_ProposeLevelled(const ChartFrame& base, bool accepted, ChartFind* found) {
    const double tilt = fabs(base.tiltDegrees);
    const double least = accepted ? IQ_LEVEL_TOLERANCE_DEGREES : IQ_LEVEL_MIN_DEGREES;
    if (!(tilt > least) || tilt > IQ_LEVEL_MAX_DEGREES) return false;
    if (base.levelled || base.barHeight == 0 || found->count >= IQ_FIND_MAX_FRAMES) return false;
    for (uint32_t k = 0; k < found->count; ++k) {
        const ChartFrame& f = found->frames[k];
        if (f.levelled && f.turn == base.turn && f.rect.x == base.rect.x &&
            f.rect.y == base.rect.y && f.rect.width == base.rect.width &&
            f.rect.height == base.rect.height && f.normalised == base.normalised) {
            return false;
        }
    }
    ChartFrame& fr = found->frames[found->count++];
    fr = base;
    fr.asIs = false;
    fr.levelled = true;
    fr.levelDegrees = base.tiltDegrees;
    return true;
}

void IQ_LevelsOfHistogram(const uint64_t hist[256], double* ink, double* paper) {
    uint64_t n = 0;
    for (uint32_t v = 0; v < 256; ++v) n += hist[v];
    // The darkest tenth's mean and the brightest half's.
    const uint64_t inkCount = n / 10u > 0 ? n / 10u : 1u;
    const uint64_t paperCount = n / 2u > 0 ? n / 2u : 1u;
    double inkSum = 0.0, paperSum = 0.0;
    uint64_t taken = 0;
    for (uint32_t v = 0; v < 256 && taken < inkCount; ++v) {
        const uint64_t k = hist[v] < inkCount - taken ? hist[v] : inkCount - taken;
        inkSum += static_cast<double>(k) * IQ_Dbl(v);
        taken += k;
    }
    taken = 0;
    for (uint32_t v = 256; v-- > 0 && taken < paperCount;) {
        const uint64_t k = hist[v] < paperCount - taken ? hist[v] : paperCount - taken;
        paperSum += static_cast<double>(k) * IQ_Dbl(v);
        taken += k;
    }
    *ink = inkSum / static_cast<double>(inkCount);
    *paper = paperSum / static_cast<double>(paperCount);
}

bool IQ_SetLevels(double ink, double paper, ChartFrame* frame) {
    if (!(paper > ink + 8.0)) return false;
    double gain = 0.0, offset = 0.0, exposure = 0.0, contrast = 0.0;
    const double expectedSpread = (IQ_EXPECTED_PAPER - IQ_EXPECTED_INK) / IQ_EXPECTED_PAPER;
    if (paper >= kClippedPaper) return false;
    exposure = paper / IQ_EXPECTED_PAPER;
    contrast = ((paper - ink) / paper) / expectedSpread;
    gain = (IQ_EXPECTED_PAPER - IQ_EXPECTED_INK) / (paper - ink);
    offset = IQ_EXPECTED_INK - ink * gain;
    if (exposure < IQ_NORMALISE_MIN_EXPOSURE || exposure > IQ_NORMALISE_MAX_EXPOSURE ||
        contrast < IQ_NORMALISE_MIN_CONTRAST) {
        return false;
    }
    // A mapping that moves neither level by a gray level changes nothing worth a frame.
    if (fabs(ink * gain + offset - ink) < 1.0 && fabs(paper * gain + offset - paper) < 1.0) {
        return false;
    }
    frame->normalised = true;
    frame->levelsGain = gain;
    frame->levelsOffset = offset;
    frame->inkLevel = ink;
    frame->paperLevel = paper;
    frame->exposure = exposure;
    frame->contrast = contrast;
    return true;
}

namespace {

// The checks of a resampled frame: IQ_OK, IQ_BAD_PARAM or IQ_FAIL.
IqStatus CheckFrame(const uint8_t* bgr, uint32_t width, uint32_t height, uint32_t stride,
                    const ChartFrame* frame) {
    const IqStatus st = IQ_CheckFrame(bgr, width, height, stride, frame);
    if (st != IQ_OK) return st;
    if (!IQ_FrameResampled(frame)) return IQ_FAIL;
    if (frame->levelled && !(fabs(frame->levelDegrees) <= IQ_LEVEL_MAX_DEGREES)) return IQ_FAIL;
    return IQ_OK;
}

// The resampling of a checked frame: the view, the levels and, for a levelled frame, the
// kernel and the room for a row's columns (IQ_NO_MEMORY, nothing kept, when they cannot be
// had).
IqStatus SetUp(const uint8_t* bgr, uint32_t width, uint32_t height, uint32_t stride,
               const ChartFrame* frame, FrameResampling* l) {
    memset(l, 0, sizeof *l);
    l->view = TurnedView(bgr, width, height, stride, 3u, frame->turn);
    l->levelled = frame->levelled;
    l->gain = frame->normalised ? frame->levelsGain : 1.0;
    l->offset = frame->normalised ? frame->levelsOffset : 0.0;
    if (frame->levelled) {
        l->kernel =
            static_cast<double*>(IQ_AllocArray(uint64_t{kPhases + 1u} * kTaps, sizeof(double)));
        l->columns = static_cast<double*>(
            IQ_AllocArray(uint64_t{frame->rect.width} + kTaps + 2u, 3u * sizeof(double)));
        if (l->kernel == nullptr || l->columns == nullptr) {
            IQ_FreeNull(&l->kernel);
            IQ_FreeNull(&l->columns);
            return IQ_NO_MEMORY;
        }
        FillKernel(l->kernel);
        const double angle = frame->levelDegrees * kRadiansPerDegree;
        l->c = cos(angle);
        l->s = sin(angle);
        l->pivotX = frame->pivotX;
        l->pivotY = frame->pivotY;
    }
    for (uint32_t v = 0; v < 256; ++v) l->lut[v] = ToByte(IQ_Dbl(v) * l->gain + l->offset);
    return IQ_OK;
}

void TearDown(FrameResampling* l) {
    IQ_FreeNull(&l->kernel);
    IQ_FreeNull(&l->columns);
}

// Pixels x .. x + count - 1 of row y of the frame (count at least 1), B G R.
void ResampleSpan(const FrameResampling& l, uint32_t x, uint32_t y, uint32_t count, uint8_t* line) {
    if (l.levelled) {
        LevelSpan(l, x, y, count, line);
        return;
    }
    // Levels only: the exact pixels, mapped.
    for (uint32_t u = 0; u < count; ++u) Exact(l.view, x + u, y, l.lut, line + 3u * u);
}

// The gray source's maker: each row's span resampled, then converted.
IqStatus MakeGray(const void* user, const Rect* rect, uint8_t* out, uint32_t outRow) {
    const ResampledGray* g = static_cast<const ResampledGray*>(user);
    const Rect& fr = g->rect;
    for (uint32_t i = 0; i < rect->height; ++i) {
        ResampleSpan(g->resampling, fr.x + rect->x, fr.y + rect->y + i, rect->width, g->line);
        const IqStatus st =
            IQ_GrayPixels(g->line, out + static_cast<size_t>(i) * outRow, rect->width);
        if (st != IQ_OK) return st;
    }
    return IQ_OK;
}

}  // namespace

IqStatus IQ_ResampleFrame(const uint8_t* bgr, uint32_t width, uint32_t height, uint32_t stride,
                          const ChartFrame* frame, ColorImage* out) {
    if (out == nullptr) return IQ_BAD_PARAM;
    IqStatus st = CheckFrame(bgr, width, height, stride, frame);
    if (st != IQ_OK) return st;
    const Rect& r = frame->rect;
    const uint64_t count = uint64_t{r.width} * r.height;
    uint8_t* pixels = static_cast<uint8_t*>(IQ_AllocArray(count, 3u));
    if (pixels == nullptr) return IQ_NO_MEMORY;
    FrameResampling l;
    st = SetUp(bgr, width, height, stride, frame, &l);
    if (st != IQ_OK) {
        IQ_FreeNull(&pixels);
        return st;
    }
    for (uint32_t v = 0; v < r.height; ++v) {
        ResampleSpan(l, r.x, r.y + v, r.width, pixels + static_cast<size_t>(v) * r.width * 3u);
    }
    TearDown(&l);
    *out = IQ_ColorImageOf(pixels, r.width, r.height);
    return IQ_OK;
}

IqStatus IQ_OpenResampledGray(const uint8_t* bgr, uint32_t width, uint32_t height, uint32_t stride,
                              const ChartFrame* frame, ResampledGray* out) {
    if (out == nullptr) return IQ_BAD_PARAM;
    memset(out, 0, sizeof *out);
    IqStatus st = CheckFrame(bgr, width, height, stride, frame);
    if (st != IQ_OK) return st;
    const Rect& r = frame->rect;
    out->line = static_cast<uint8_t*>(IQ_AllocArray(r.width, 3u));
    if (out->line == nullptr) return IQ_NO_MEMORY;
    st = SetUp(bgr, width, height, stride, frame, &out->resampling);
    if (st != IQ_OK) {
        IQ_FreeNull(&out->line);
        return st;
    }
    out->rect = r;
    out->sizes = IQ_ColorImageOf(nullptr, r.width, r.height);
    out->maker.make = MakeGray;
    out->maker.user = out;
    return IQ_OK;
}

GraySource IQ_ResampledGraySource(const ResampledGray* gray) {
    return IQ_MakerGraySource(&gray->maker, &gray->sizes);
}

void IQ_CloseResampledGray(ResampledGray* gray) {
    if (gray == nullptr) return;
    TearDown(&gray->resampling);
    IQ_FreeNull(&gray->line);
}
