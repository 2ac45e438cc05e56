// level.cpp - levelled and exposure-normalised frames: the chart's rectangle resampled.
#include "find/level.h"

#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "find/view.h"
#include "image/turns.h"
#include "iq_alloc.h"
#include "iq_num.h"

using iq_find::TurnedView;
using iq_find::View;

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
struct Levelling {
    View view;
    const double* kernel;
    double c;
    double s;
    double pivotX;
    double pivotY;
    double gain;
    double offset;
    double* columns;  // room for the frame's width + kTaps + 2 columns
};

void LevelRow(const Levelling& l, const Rect& r, uint32_t row, uint8_t* line) {
    const View& v = l.view;
    const int64_t lastX = static_cast<int64_t>(v.width) - 1;
    const int64_t lastY = static_cast<int64_t>(v.height) - 1;
    const double dy = IQ_Dbl(r.y + row) - l.pivotY;
    const double x0 = l.c * (IQ_Dbl(r.x) - l.pivotX) - l.s * dy + l.pivotX;
    const double x1 = l.c * (IQ_Dbl(r.x + r.width - 1u) - l.pivotX) - l.s * dy + l.pivotX;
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
                const int64_t y = ClampTo(first + static_cast<int64_t>(k), 0, lastY);
                const uint8_t* p = v.At(ua, static_cast<uint32_t>(y));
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
    for (uint32_t u = 0; u < r.width; ++u) {
        const double q = l.c * (IQ_Dbl(r.x + u) - l.pivotX) - l.s * dy + l.pivotX;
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

IqStatus IQ_ResampleFrame(const uint8_t* bgr, uint32_t width, uint32_t height, uint32_t stride,
                          const ChartFrame* frame, ColorImage* out) {
    if (bgr == nullptr || frame == nullptr || out == nullptr) return IQ_BAD_PARAM;
    if (uint64_t{stride} < uint64_t{width} * 3u) return IQ_BAD_PARAM;
    if (!IQ_FrameResampled(frame) || frame->turn > 3u || width == 0 || height == 0) {
        return IQ_FAIL;
    }
    uint32_t tw = 0, th = 0;
    IQ_TurnedSize(width, height, frame->turn, &tw, &th);
    const Rect& r = frame->rect;
    if (r.width == 0 || r.height == 0 || !IQ_FitsWithin(r.x, r.width, tw) ||
        !IQ_FitsWithin(r.y, r.height, th)) {
        return IQ_FAIL;
    }
    if (frame->levelled && !(fabs(frame->levelDegrees) <= IQ_LEVEL_MAX_DEGREES)) return IQ_FAIL;
    const uint64_t count = uint64_t{r.width} * r.height;
    if (count * 3u > IQ_MAX32) return IQ_FAIL;
    uint8_t* pixels = static_cast<uint8_t*>(IQ_AllocArray(count, 3u));
    if (pixels == nullptr) return IQ_NO_MEMORY;

    Levelling l;
    memset(&l, 0, sizeof l);
    l.view = TurnedView(bgr, width, height, stride, 3u, frame->turn);
    l.gain = frame->normalised ? frame->levelsGain : 1.0;
    l.offset = frame->normalised ? frame->levelsOffset : 0.0;
    double* kernel = nullptr;
    if (frame->levelled) {
        kernel =
            static_cast<double*>(IQ_AllocArray(uint64_t{kPhases + 1u} * kTaps, sizeof(double)));
        l.columns = static_cast<double*>(
            IQ_AllocArray(uint64_t{r.width} + kTaps + 2u, 3u * sizeof(double)));
        if (kernel == nullptr || l.columns == nullptr) {
            IQ_FreeNull(&kernel);
            IQ_FreeNull(&l.columns);
            IQ_FreeNull(&pixels);
            return IQ_NO_MEMORY;
        }
        FillKernel(kernel);
        l.kernel = kernel;
        const double angle = frame->levelDegrees * kRadiansPerDegree;
        l.c = cos(angle);
        l.s = sin(angle);
        l.pivotX = frame->pivotX;
        l.pivotY = frame->pivotY;
    }
    uint8_t lut[256];
    for (uint32_t v = 0; v < 256; ++v) lut[v] = ToByte(IQ_Dbl(v) * l.gain + l.offset);

    for (uint32_t v = 0; v < r.height; ++v) {
        uint8_t* line = pixels + static_cast<size_t>(v) * r.width * 3u;
        if (frame->levelled) {
            LevelRow(l, r, v, line);
            continue;
        }
        // Levels only: the exact pixels, mapped.
        for (uint32_t u = 0; u < r.width; ++u) Exact(l.view, r.x + u, r.y + v, lut, line + 3u * u);
    }
    IQ_FreeNull(&kernel);
    IQ_FreeNull(&l.columns);
    out->width = r.width;
    out->height = r.height;
    out->bytesPerPixel = 3;
    out->pixelCount = static_cast<uint32_t>(count);
    out->dataSize = static_cast<uint32_t>(count * 3u);
    out->pixels = pixels;
    return IQ_OK;
}
