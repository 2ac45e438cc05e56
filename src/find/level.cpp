// level.cpp - levelled and exposure-normalised frames: the chart's rectangle resampled.
#include "find/level.h"

#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "image/turns.h"
#include "iq_alloc.h"
#include "iq_num.h"

namespace {

// Cubic convolution's free parameter: -0.5, the kernel that reproduces quadratics (-0.75
// and -1, sharper, read the real photograph's levelled frames no closer to the straight
// photograph's values; neither does interpolating in linear light).
constexpr double kCubicA = -0.5;
constexpr double kRadiansPerDegree = 0.017453292519943295;

// A gray level from which the paper counts as clipped: the gray between the finest lines is
// clipped with it (the real photograph exposed x2 reads 40 % low once mapped), so no mapping
// is made.
constexpr double kClippedPaper = 250.0;

// Cubic convolution weights for the four samples around a point t in [0, 1)
// past the second of them.
void CubicWeights(double t, double w[4]) {
    const double t2 = t * t;
    const double a = kCubicA;
    // |x| <= 1: (a + 2)|x|^3 - (a + 3)|x|^2 + 1; 1 < |x| < 2: a|x|^3 - 5a|x|^2 + 8a|x| - 4a.
    const double x0 = 1.0 + t, x3 = 2.0 - t, x2 = 1.0 - t;
    w[0] = ((a * x0 - 5.0 * a) * x0 + 8.0 * a) * x0 - 4.0 * a;
    w[1] = ((a + 2.0) * t - (a + 3.0)) * t2 + 1.0;
    w[2] = ((a + 2.0) * x2 - (a + 3.0)) * x2 * x2 + 1.0;
    w[3] = ((a * x3 - 5.0 * a) * x3 + 8.0 * a) * x3 - 4.0 * a;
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

uint32_t Clamp(int64_t v, uint32_t n) {
    if (v < 0) return 0;
    if (v >= static_cast<int64_t>(n)) return n - 1u;
    return static_cast<uint32_t>(v);
}

uint8_t ToByte(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    return IQ_U8(IQ_Trunc32(v + 0.5));
}

// The photograph point (x, y) shown at turned position (tx, ty), for real positions: the
// turns of IQ_UnturnPoint.
void Unturn(uint32_t width, uint32_t height, uint32_t turn, double tx, double ty, double* x,
            double* y) {
    const double w1 = IQ_Dbl(width) - 1.0;
    const double h1 = IQ_Dbl(height) - 1.0;
    switch (turn & 3u) {
        case 1:
            *x = ty;
            *y = h1 - tx;
            break;
        case 2:
            *x = w1 - tx;
            *y = h1 - ty;
            break;
        case 3:
            *x = w1 - ty;
            *y = tx;
            break;
        default:
            *x = tx;
            *y = ty;
            break;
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
    const uint64_t count = uint64_t{r.width} * r.height;
    if (count * 3u > IQ_MAX32) return IQ_FAIL;
    uint8_t* pixels = static_cast<uint8_t*>(IQ_AllocArray(count, 3u));
    if (pixels == nullptr) return IQ_NO_MEMORY;

    const double gain = frame->normalised ? frame->levelsGain : 1.0;
    const double offset = frame->normalised ? frame->levelsOffset : 0.0;
    uint8_t lut[256];
    for (uint32_t v = 0; v < 256; ++v) lut[v] = ToByte(IQ_Dbl(v) * gain + offset);

    const double angle = frame->levelled ? frame->levelDegrees * kRadiansPerDegree : 0.0;
    const double c = cos(angle);
    const double s = sin(angle);
    for (uint32_t v = 0; v < r.height; ++v) {
        uint8_t* line = pixels + static_cast<size_t>(v) * r.width * 3u;
        if (!frame->levelled) {
            // Levels only: the exact pixels, mapped.
            for (uint32_t u = 0; u < r.width; ++u) {
                uint32_t x = 0, y = 0;
                IQ_UnturnPoint(width, height, frame->turn, r.x + u, r.y + v, &x, &y);
                const uint8_t* p = bgr + static_cast<size_t>(uint64_t{y} * stride + 3u * x);
                for (uint32_t ch = 0; ch < 3; ++ch) line[3u * u + ch] = lut[p[ch]];
            }
            continue;
        }
        const double dy = IQ_Dbl(r.y + v) - frame->pivotY;
        for (uint32_t u = 0; u < r.width; ++u) {
            // The levelled position turned clockwise by the tilt around the pivot: where the
            // tilted chart shows it.
            const double dx = IQ_Dbl(r.x + u) - frame->pivotX;
            const double tx = (dx * c - dy * s) + frame->pivotX;
            const double ty = (dx * s + dy * c) + frame->pivotY;
            double px = 0.0, py = 0.0;
            Unturn(width, height, frame->turn, tx, ty, &px, &py);
            const int64_t ix = Floor(px);
            const int64_t iy = Floor(py);
            double wx[4], wy[4];
            CubicWeights(px - static_cast<double>(ix), wx);
            CubicWeights(py - static_cast<double>(iy), wy);
            // The 4 x 4 samples around the point, clamped to the photograph.
            uint32_t cols[4];
            const uint8_t* rows[4];
            const bool inside = ix >= 1 && iy >= 1 && ix + 2 < static_cast<int64_t>(width) &&
                                iy + 2 < static_cast<int64_t>(height);
            if (inside) {
                const uint32_t c0 = 3u * static_cast<uint32_t>(ix - 1);
                for (uint32_t k = 0; k < 4; ++k) cols[k] = c0 + 3u * k;
                const uint8_t* r0 = bgr + static_cast<size_t>(uint64_t(iy - 1) * stride);
                for (uint32_t k = 0; k < 4; ++k) rows[k] = r0 + static_cast<size_t>(k) * stride;
            } else {
                for (int64_t k = 0; k < 4; ++k) {
                    cols[k] = 3u * Clamp(ix - 1 + k, width);
                    rows[k] =
                        bgr + static_cast<size_t>(Clamp(iy - 1 + k, height) * uint64_t{stride});
                }
            }
            double acc[3] = {0.0, 0.0, 0.0};
            for (uint32_t j = 0; j < 4; ++j) {
                const uint8_t* row = rows[j];
                double h[3] = {0.0, 0.0, 0.0};
                for (uint32_t k = 0; k < 4; ++k) {
                    const uint8_t* p = row + cols[k];
                    h[0] += wx[k] * IQ_Dbl(p[0]);
                    h[1] += wx[k] * IQ_Dbl(p[1]);
                    h[2] += wx[k] * IQ_Dbl(p[2]);
                }
                acc[0] += wy[j] * h[0];
                acc[1] += wy[j] * h[1];
                acc[2] += wy[j] * h[2];
            }
            for (uint32_t ch = 0; ch < 3; ++ch) {
                line[3u * u + ch] = ToByte(acc[ch] * gain + offset);
            }
        }
    }
    out->width = r.width;
    out->height = r.height;
    out->bytesPerPixel = 3;
    out->pixelCount = static_cast<uint32_t>(count);
    out->dataSize = static_cast<uint32_t>(count * 3u);
    out->pixels = pixels;
    return IQ_OK;
}
