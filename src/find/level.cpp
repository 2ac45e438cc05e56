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

// 2 P N for the largest sums P of positive and N of negative weights of any phase's row: of
// the products of a row of the first pass and one of the second, the negative ones sum to
// at most P N + N P.
double Spill(const double* table) {
    double most = 0.0, least = 0.0;
    for (uint32_t phase = 0; phase <= kPhases; ++phase) {
        const double* w = table + static_cast<size_t>(phase) * kTaps;
        double pos = 0.0, neg = 0.0;
        for (uint32_t k = 0; k < kTaps; ++k) (w[k] > 0.0 ? pos : neg) += fabs(w[k]);
        most = pos > most ? pos : most;
        least = neg > least ? neg : least;
    }
    return 2.0 * most * least;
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
        l->spill = Spill(l->kernel);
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

// ---- The bar scan's pixels ----

// A levelled frame's pixels are settled from bounds in blocks of this many columns and rows.
constexpr uint32_t kBlockColumns = 32;
constexpr uint32_t kBlockRows = 16;
// Beyond this many photograph pixels around a block, the block is resampled instead.
constexpr uint64_t kMostAround = 16384;
// What floating point may add to a channel's interpolation beyond the exact sum's bounds
// (about 24 products of values below 300, each off by a few units in the last place).
constexpr double kRoundingMargin = 1e-6;

// The box (inclusive, in the turned photograph) holding every pixel the levelled pixels of
// columns x0 .. x1 and rows y0 .. y1 of the turned photograph are interpolated from, with a
// pixel to spare on each side. The sample points are affine in the pixel's place, so the
// corners give their range: the second pass reads columns floor(q) - 5 .. floor(q) + 6 of
// each point q across, clamped to the photograph; the first pass, down each such column A,
// rows floor(q) - 5 .. floor(q) + 6 of its point q, affine in A and the row.
void SourceBox(const FrameResampling& l, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
               int64_t box[4]) {
    const int64_t lastX = static_cast<int64_t>(l.view.width) - 1;
    const int64_t lastY = static_cast<int64_t>(l.view.height) - 1;
    const uint32_t rows[2] = {y0, y1}, cols[2] = {x0, x1};
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (uint32_t Y : rows) {
        const double dy = IQ_Dbl(Y) - l.pivotY;
        for (uint32_t X : cols) {
            const double q = l.c * (IQ_Dbl(X) - l.pivotX) - l.s * dy + l.pivotX;
            lo = q < lo ? q : lo;
            hi = q > hi ? q : hi;
        }
    }
    box[0] = ClampTo(Floor(lo) - kLobes, 0, lastX);
    box[2] = ClampTo(Floor(hi) + kLobes + 1, 0, lastX);
    const int64_t across[2] = {box[0], box[2]};
    lo = HUGE_VAL;
    hi = -HUGE_VAL;
    for (uint32_t Y : rows) {
        const double dy = IQ_Dbl(Y) - l.pivotY;
        for (int64_t a : across) {
            const double q = (l.s * (static_cast<double>(a) - l.pivotX) + dy) / l.c + l.pivotY;
            lo = q < lo ? q : lo;
            hi = q > hi ? q : hi;
        }
    }
    box[1] = ClampTo(Floor(lo) - kLobes, 0, lastY);
    box[3] = ClampTo(Floor(hi) + kLobes + 1, 0, lastY);
}

// Bytes of pixels side by side taken at a time when their range is measured (16 pixels).
constexpr uint32_t kRangeChunk = 48;

// A channel range being measured: per byte of a chunk (byte j holds channel j % 3 of its
// pixel), then per channel.
struct ChannelRange {
    uint8_t least[kRangeChunk];
    uint8_t most[kRangeChunk];
    uint8_t lo[3];
    uint8_t hi[3];
};

// Takes `count` pixels lying side by side from `first` (B G R) into the range.
void RangeOfRun(const uint8_t* first, uint64_t count, ChannelRange* r) {
    const uint64_t bytes = count * 3u;
    uint64_t i = 0;
    for (; i + kRangeChunk <= bytes; i += kRangeChunk) {
        const uint8_t* p = first + i;
        for (uint32_t j = 0; j < kRangeChunk; ++j) {
            r->least[j] = p[j] < r->least[j] ? p[j] : r->least[j];
            r->most[j] = p[j] > r->most[j] ? p[j] : r->most[j];
        }
    }
    for (uint32_t ch = 0; i < bytes; ++i, ch = ch == 2u ? 0u : ch + 1u) {
        const uint8_t v = first[i];
        r->lo[ch] = v < r->lo[ch] ? v : r->lo[ch];
        r->hi[ch] = v > r->hi[ch] ? v : r->hi[ch];
    }
}

// The range of each channel over the box (inclusive, in the view) into lo and hi, read along
// the runs of pixels that lie side by side in memory.
void RangeOfBox(const View& v, const int64_t box[4], uint8_t lo[3], uint8_t hi[3]) {
    ChannelRange r;
    memset(r.least, 255, sizeof r.least);
    memset(r.most, 0, sizeof r.most);
    memset(r.lo, 255, sizeof r.lo);
    memset(r.hi, 0, sizeof r.hi);
    const uint32_t x0 = static_cast<uint32_t>(box[0]), x1 = static_cast<uint32_t>(box[2]);
    const uint32_t y0 = static_cast<uint32_t>(box[1]), y1 = static_cast<uint32_t>(box[3]);
    if (v.stepX == 3 || v.stepX == -3) {
        for (uint32_t y = y0; y <= y1; ++y) {
            const uint8_t* a = v.At(x0, y);
            const uint8_t* b = v.At(x1, y);
            RangeOfRun(a < b ? a : b, uint64_t{x1 - x0} + 1u, &r);
        }
    } else if (v.stepY == 3 || v.stepY == -3) {
        for (uint32_t x = x0; x <= x1; ++x) {
            const uint8_t* a = v.At(x, y0);
            const uint8_t* b = v.At(x, y1);
            RangeOfRun(a < b ? a : b, uint64_t{y1 - y0} + 1u, &r);
        }
    } else {
        for (uint32_t y = y0; y <= y1; ++y) {
            for (uint32_t x = x0; x <= x1; ++x) RangeOfRun(v.At(x, y), 1u, &r);
        }
    }
    for (uint32_t ch = 0; ch < 3; ++ch) {
        lo[ch] = r.lo[ch];
        hi[ch] = r.hi[ch];
    }
    for (uint32_t j = 0; j < kRangeChunk; ++j) {
        lo[j % 3u] = r.least[j] < lo[j % 3u] ? r.least[j] : lo[j % 3u];
        hi[j % 3u] = r.most[j] > hi[j % 3u] ? r.most[j] : hi[j % 3u];
    }
}

// Whether the bounds settle the levelled pixels of the block (columns x0 .. x1, rows y0 .. y1
// of the turned photograph): 1 when all lie above `dark`, 2 when all lie at or below it, 0
// when they settle neither.
// Columns and rows of a cell whose channel range is kept.
constexpr uint32_t kRangeCell = 8;

// The range of each channel over a cell's pixels (the box, inclusive, in the view): a whole
// cell's runs of 8 pixels side by side at a fixed count, the compiler's to vectorise; a cell
// cut by the photograph's edge as any box.
void RangeOfCell(const View& v, const int64_t box[4], uint8_t lo[3], uint8_t hi[3]) {
    constexpr uint32_t kBytes = kRangeCell * 3u;
    const uint32_t x0 = static_cast<uint32_t>(box[0]), x1 = static_cast<uint32_t>(box[2]);
    const uint32_t y0 = static_cast<uint32_t>(box[1]), y1 = static_cast<uint32_t>(box[3]);
    const bool rowsAlong = (v.stepX == 3 || v.stepX == -3) && x1 - x0 + 1u == kRangeCell;
    const bool columnsAlong = (v.stepY == 3 || v.stepY == -3) && y1 - y0 + 1u == kRangeCell;
    if (!rowsAlong && !columnsAlong) {
        RangeOfBox(v, box, lo, hi);
        return;
    }
    uint8_t least[kBytes], most[kBytes];
    memset(least, 255, sizeof least);
    memset(most, 0, sizeof most);
    const uint32_t runs = rowsAlong ? y1 - y0 + 1u : x1 - x0 + 1u;
    for (uint32_t k = 0; k < runs; ++k) {
        const uint8_t* a = rowsAlong ? v.At(x0, y0 + k) : v.At(x0 + k, y0);
        const uint8_t* b = rowsAlong ? v.At(x1, y0 + k) : v.At(x0 + k, y1);
        const uint8_t* p = a < b ? a : b;
        for (uint32_t j = 0; j < kBytes; ++j) {
            least[j] = p[j] < least[j] ? p[j] : least[j];
            most[j] = p[j] > most[j] ? p[j] : most[j];
        }
    }
    memset(lo, 255, 3);
    memset(hi, 0, 3);
    for (uint32_t j = 0; j < kBytes; ++j) {
        lo[j % 3u] = least[j] < lo[j % 3u] ? least[j] : lo[j % 3u];
        hi[j % 3u] = most[j] > hi[j % 3u] ? most[j] : hi[j % 3u];
    }
}

// The range of each channel over the box from the kept cells that cover it (a range that
// holds the box's, each cell measured once), or false when the cells do not cover it.
bool RangeFromCells(const ResampledGray& g, const int64_t box[4], uint8_t lo[3], uint8_t hi[3]) {
    if (g.cells == nullptr || box[0] < g.cellX || box[1] < g.cellY) return false;
    const int64_t i0 = (box[0] - g.cellX) / kRangeCell, i1 = (box[2] - g.cellX) / kRangeCell;
    const int64_t j0 = (box[1] - g.cellY) / kRangeCell, j1 = (box[3] - g.cellY) / kRangeCell;
    if (i1 >= int64_t{g.cellsAcross} || j1 >= int64_t{g.cellsDown}) return false;
    const View& v = g.resampling.view;
    const int64_t lastX = static_cast<int64_t>(v.width) - 1;
    const int64_t lastY = static_cast<int64_t>(v.height) - 1;
    memset(lo, 255, 3);
    memset(hi, 0, 3);
    for (int64_t j = j0; j <= j1; ++j) {
        for (int64_t i = i0; i <= i1; ++i) {
            uint8_t* cell = g.cells + static_cast<size_t>(j * g.cellsAcross + i) * 8u;
            if (cell[0] == 0) {
                const int64_t x = g.cellX + i * kRangeCell, y = g.cellY + j * kRangeCell;
                const int64_t around[4] = {x, y, ClampTo(x + kRangeCell - 1, 0, lastX),
                                           ClampTo(y + kRangeCell - 1, 0, lastY)};
                RangeOfCell(v, around, cell + 1, cell + 4);
                cell[0] = 1;
            }
            for (uint32_t ch = 0; ch < 3; ++ch) {
                lo[ch] = cell[1 + ch] < lo[ch] ? cell[1 + ch] : lo[ch];
                hi[ch] = cell[4 + ch] > hi[ch] ? cell[4 + ch] : hi[ch];
            }
        }
    }
    return true;
}

uint32_t SettleBlock(const ResampledGray& g, uint8_t dark, uint32_t x0, uint32_t y0, uint32_t x1,
                     uint32_t y1) {
    const FrameResampling& l = g.resampling;
    if (!(l.gain >= 0.0) || !(l.spill >= 0.0) || !(l.c > 0.0)) return 0;
    int64_t box[4];
    SourceBox(l, x0, y0, x1, y1, box);
    if (box[2] < box[0] || box[3] < box[1]) return 0;
    if (static_cast<uint64_t>(box[2] - box[0] + 1) * static_cast<uint64_t>(box[3] - box[1] + 1) >
        kMostAround) {
        return 0;
    }
    uint8_t lo[3], hi[3];
    if (!RangeFromCells(g, box, lo, hi)) RangeOfBox(l.view, box, lo, hi);
    // Each channel as LevelSpan makes it, from the bounds of its interpolated sum: the levels'
    // mapping (gain not negative), the rounding and the gray conversion are monotonic.
    uint8_t least[3], most[3];
    for (uint32_t ch = 0; ch < 3; ++ch) {
        const double range = IQ_Dbl(hi[ch]) - IQ_Dbl(lo[ch]);
        const double accLo = IQ_Dbl(lo[ch]) - l.spill * range - kRoundingMargin;
        const double accHi = IQ_Dbl(hi[ch]) + l.spill * range + kRoundingMargin;
        least[ch] = ToByte(accLo * l.gain + l.offset);
        most[ch] = ToByte(accHi * l.gain + l.offset);
    }
    uint8_t grayLeast = 0, grayMost = 0;
    if (IQ_GrayPixels(least, &grayLeast, 1) != IQ_OK) return 0;
    if (IQ_GrayPixels(most, &grayMost, 1) != IQ_OK) return 0;
    if (grayLeast > dark) return 1;
    if (grayMost <= dark) return 2;
    return 0;
}

// `count` pixels (none: nothing) of `rows` rows of the frame from (x, y) on, resampled and
// converted into `out`, row i at out + i * outRow.
IqStatus Resampled(const ResampledGray& g, uint32_t x, uint32_t y, uint32_t count, uint32_t rows,
                   uint8_t* out, uint32_t outRow) {
    if (count == 0) return IQ_OK;
    for (uint32_t i = 0; i < rows; ++i) {
        ResampleSpan(g.resampling, g.rect.x + x, g.rect.y + y + i, count, g.line);
        const IqStatus st = IQ_GrayPixels(g.line, out + static_cast<size_t>(i) * outRow, count);
        if (st != IQ_OK) return st;
    }
    return IQ_OK;
}

// Blocks settled a block row at a time, at most this many side by side.
constexpr uint32_t kBlocksAtOnce = 64;
// A block the bounds leave open is settled again in cells of this many columns and rows.
constexpr uint32_t kCellSide = 8;

// Pixels of the frame's bar scan source, settled or resampled: the open ones side by side in
// one span a row.
struct DarkRows {
    const ResampledGray& g;
    const Rect& rect;  // what was asked for, in the frame
    uint8_t* out;
    uint32_t outRow;
    uint32_t y;     // the first row of the band, in `rect`
    uint32_t rows;  // of the band
    uint32_t openFrom;
    uint32_t open;  // columns of the open span (0: none)

    // Columns x .. x + cols - 1 of `rect` in the band: settled (1 above the limit, 2 at or
    // below it) or left open (0) for the span.
    IqStatus Take(uint32_t x, uint32_t cols, uint32_t settled) {
        if (settled == 0) {
            if (open == 0) openFrom = x;
            open += cols;
            return IQ_OK;
        }
        const IqStatus st = Flush();
        for (uint32_t i = 0; i < rows; ++i) {
            memset(out + static_cast<size_t>(y + i) * outRow + x, settled == 1 ? 255 : 0, cols);
        }
        return st;
    }

    // The open span, resampled and converted.
    IqStatus Flush() {
        const uint32_t count = open;
        open = 0;
        return Resampled(g, rect.x + openFrom, rect.y + y, count, rows,
                         out + static_cast<size_t>(y) * outRow + openFrom, outRow);
    }
};

// The bar scan source's maker: a levelled frame in blocks, each settled by its bounds (every
// pixel 255 above `dark`, 0 at or below it), else in smaller cells, else resampled and
// converted.
IqStatus MakeDark(const void* user, const Rect* rect, uint8_t* out, uint32_t outRow) {
    const ResampledGray* g = static_cast<const ResampledGray*>(user);
    if (!g->resampling.levelled) return MakeGray(user, rect, out, outRow);
    const uint32_t x0 = g->rect.x + rect->x, y0 = g->rect.y + rect->y;
    for (uint32_t by = 0; by < rect->height; by += kBlockRows) {
        const uint32_t rows = rect->height - by < kBlockRows ? rect->height - by : kBlockRows;
        const uint32_t span = kBlocksAtOnce * kBlockColumns;
        for (uint32_t gx = 0; gx < rect->width; gx += span) {
            const uint32_t width = rect->width - gx < span ? rect->width - gx : span;
            uint32_t settled[kBlocksAtOnce];
            for (uint32_t bx = 0, i = 0; bx < width; bx += kBlockColumns, ++i) {
                const uint32_t cols = width - bx < kBlockColumns ? width - bx : kBlockColumns;
                const uint32_t x = x0 + gx + bx;
                settled[i] =
                    SettleBlock(*g, g->dark, x, y0 + by, x + cols - 1u, y0 + by + rows - 1u);
            }
            for (uint32_t cy = 0; cy < rows; cy += kCellSide) {
                const uint32_t band = rows - cy < kCellSide ? rows - cy : kCellSide;
                DarkRows d = {*g, *rect, out, outRow, by + cy, band, 0, 0};
                for (uint32_t bx = 0, i = 0; bx < width; bx += kBlockColumns, ++i) {
                    const uint32_t cols = width - bx < kBlockColumns ? width - bx : kBlockColumns;
                    IqStatus st = IQ_OK;
                    if (settled[i] != 0) {
                        st = d.Take(gx + bx, cols, settled[i]);
                    } else {
                        for (uint32_t cx = 0; cx < cols && st == IQ_OK; cx += kCellSide) {
                            const uint32_t n = cols - cx < kCellSide ? cols - cx : kCellSide;
                            const uint32_t x = x0 + gx + bx + cx, y = y0 + by + cy;
                            st = d.Take(gx + bx + cx, n,
                                        SettleBlock(*g, g->dark, x, y, x + n - 1u, y + band - 1u));
                        }
                    }
                    if (st != IQ_OK) return st;
                }
                const IqStatus st = d.Flush();
                if (st != IQ_OK) return st;
            }
        }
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

IqStatus IQ_OpenResampledDarkSource(ResampledGray* gray, uint8_t dark, const Rect* window,
                                    GraySource* out) {
    if (gray == nullptr || out == nullptr) return IQ_BAD_PARAM;
    IQ_FreeNull(&gray->cells);
    gray->dark = dark;
    gray->darkMaker.make = MakeDark;
    gray->darkMaker.user = gray;
    const FrameResampling& l = gray->resampling;
    const Rect& r = gray->rect;
    if (window != nullptr && l.levelled && window->width != 0 && window->height != 0 &&
        IQ_FitsWithin(window->x, window->width, r.width) &&
        IQ_FitsWithin(window->y, window->height, r.height)) {
        int64_t box[4];
        SourceBox(l, r.x + window->x, r.y + window->y, r.x + window->x + window->width - 1u,
                  r.y + window->y + window->height - 1u, box);
        if (box[2] >= box[0] && box[3] >= box[1]) {
            const uint64_t across = static_cast<uint64_t>(box[2] - box[0]) / kRangeCell + 1u;
            const uint64_t down = static_cast<uint64_t>(box[3] - box[1]) / kRangeCell + 1u;
            gray->cells = static_cast<uint8_t*>(IQ_AllocArray(across * down, 8u));
            if (gray->cells == nullptr) return IQ_NO_MEMORY;
            memset(gray->cells, 0, static_cast<size_t>(across * down * 8u));
            gray->cellX = box[0];
            gray->cellY = box[1];
            gray->cellsAcross = static_cast<uint32_t>(across);
            gray->cellsDown = static_cast<uint32_t>(down);
        }
    }
    *out = IQ_MakerGraySource(&gray->darkMaker, &gray->sizes);
    return IQ_OK;
}

void IQ_CloseResampledGray(ResampledGray* gray) {
    if (gray == nullptr) return;
    IQ_FreeNull(&gray->cells);
    TearDown(&gray->resampling);
    IQ_FreeNull(&gray->line);
}
