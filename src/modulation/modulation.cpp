// modulation.cpp - the modulation profile of a wedge, its limit and the verdicts.
#include "modulation/modulation.h"

#include <math.h>
#include <string.h>

#include "iq_alloc.h"
#include "iq_levels.h"
#include "iq_num.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The readout's constants per slot: start value A and span K.
struct SlotScale {
    double a, k;
};
constexpr SlotScale kSlotScales[IQ_SLOT_COUNT] = {{500, 1500}, {100, 500}, {500, 1500},
                                                  {100, 500},  {500, 500}, {100, 500}};

// Frequencies (cycles per wedge-image column) from which a row is not measured: its period
// is within 5 % of two columns, where the samples no longer hold the lines' phase.
constexpr double kSamplingLimit = 0.475;

// The pattern's centre is followed while the modulation is at least this; below, it is
// looked for within a period of the straight line fitted to the rows followed (the lines run
// smoothly, and faint rows would let a free search wander to marks beside them).
constexpr double kFollowModulation = 0.2;
constexpr uint32_t kFitRows = 120;  // the last rows followed that the line is fitted to
// A row's modulation is taken over it and this many rows on either side.
constexpr uint32_t kHalfRows = 2;

// The lines end where the window holds no more ink than this fraction of the full contrast
// (bare paper: the pattern ended), or this much (the gaps have closed).
constexpr double kPatternGone = 0.02;
constexpr double kPatternClosed = 0.7;

// The window's weights and the phase of frequency f at each column, worked out once per row
// and frequency: every window position and every row summed reads the same values.
struct Trig {
    double* weight;  // [count]: a raised cosine that falls to 0 at both ends
    double* cosine;  // [width]: cos and sin of 2 pi f x at column x (only [from, to) filled)
    double* sine;
    // [rows][width + 1]: per row summed, the sums of the samples and of column x sample before
    // column x (from `from` on). Whole numbers, so exact in any order: a window's sums are
    // differences of two entries.
    int64_t* level;
    int64_t* moment;
    size_t pitch;  // entries per row of `level` and `moment`
};

constexpr uint32_t kRowsSummed = 2 * kHalfRows + 1;

void FillSums(const Trig* t, const uint8_t* first, size_t stride, uint32_t rows, uint32_t from,
              uint32_t to) {
    for (uint32_t k = 0; k < rows; ++k) {
        const uint8_t* row = first + k * stride;
        int64_t* level = t->level + k * t->pitch;
        int64_t* moment = t->moment + k * t->pitch;
        level[from] = 0;
        moment[from] = 0;
        for (uint32_t x = from; x < to; ++x) {
            level[x + 1] = level[x] + row[x];
            moment[x + 1] = moment[x] + static_cast<int64_t>(x) * row[x];
        }
    }
}

void FillTrig(const Trig* t, uint32_t count, double f, uint32_t from, uint32_t to) {
    const double n = IQ_Dbl(count);
    for (uint32_t i = 0; i < count; ++i) {
        t->weight[i] = 0.5 - 0.5 * cos(2.0 * kPi * (IQ_Dbl(i) + 0.5) / n);
    }
    for (uint32_t x = from; x < to; ++x) {
        const double a = 2.0 * kPi * f * IQ_Dbl(x);
        t->cosine[x] = cos(a);
        t->sine[x] = sin(a);
    }
}

// Peak-to-peak amplitude of the component at frequency f (cycles per column) of `count`
// samples from column x0, summed in phase over `rows` rows `stride` bytes apart, and their
// mean. In each row a straight trend is taken out first and the samples are weighted by a
// raised cosine that falls to 0 at both ends, so that the blurred edges of the pattern as a
// whole, a step where the window meets the paper or the border, do not leak into the lines'
// own frequency. The lines run nearly straight down over a few rows, so their component
// adds up in phase while the noise does not. `trig` holds the weights for `count` and the
// phases for f over columns x0 to x0 + count - 1.
void Fundamental(const uint8_t* first, size_t stride, uint32_t rows, uint32_t x0, uint32_t count,
                 const Trig* trig, double* pp, double* mean) {
    const double n = IQ_Dbl(count);
    double re = 0.0, im = 0.0, weights = 0.0, total = 0.0;
    for (uint32_t k = 0; k < rows; ++k) {
        const uint8_t* row = first + k * stride;
        // The sums of the samples, of i and i squared, and of i times the sample (i counted
        // from x0): whole numbers far below 2^53, the same however they are added.
        const int64_t* level = trig->level + k * trig->pitch;
        const int64_t* moment = trig->moment + k * trig->pitch;
        const int64_t s0 = level[x0 + count] - level[x0];
        const int64_t s1 = moment[x0 + count] - moment[x0] - static_cast<int64_t>(x0) * s0;
        const int64_t c = count;
        const double sum = static_cast<double>(s0);
        const double sumI = static_cast<double>(c * (c - 1) / 2);
        const double sumII = static_cast<double>((c - 1) * c * (2 * c - 1) / 6);
        const double sumIV = static_cast<double>(s1);
        const double m = sum / n;
        const double mi = sumI / n;
        const double var = sumII / n - mi * mi;
        const double slope = var > 0.0 ? (sumIV / n - mi * m) / var : 0.0;
        for (uint32_t i = 0; i < count; ++i) {
            const double t = IQ_Dbl(i);
            const double v = row[x0 + i] - m - slope * (t - mi);
            const double w = trig->weight[i];
            re += w * v * trig->cosine[x0 + i];
            im -= w * v * trig->sine[x0 + i];
            weights += w;
        }
        total += m;
    }
    *pp = weights > 0.0 ? 4.0 * sqrt(re * re + im * im) / weights : 0.0;
    *mean = rows > 0 ? total / IQ_Dbl(rows) : 0.0;
}

// Window of `count` columns centred on `centre`, kept inside a row of `width`.
uint32_t WindowStart(double centre, uint32_t count, uint32_t width) {
    const double x = floor(centre - 0.5 * IQ_Dbl(count) + 0.5);
    if (x <= 0.0) return 0;
    const double last = IQ_Dbl(width - count);
    return x >= last ? width - count : IQ_Trunc32(x);
}

// Where the lines' ink lies in a row: the centre of the `span` columns, within `reach` of
// `around`, that hold the most ink (paper less the level, where positive); -1 when there is
// no ink. A window as wide as the pattern gains nothing from a mark beside it that it would
// not lose on the pattern's other side.
double InkCentre(const uint8_t* row, uint32_t width, double around, double span, double reach,
                 double paper) {
    const int64_t n = static_cast<int64_t>(span + 0.5);
    const int64_t w = static_cast<int64_t>(width);
    if (n < 1 || n > w) return -1.0;
    int64_t first = static_cast<int64_t>(floor(around - reach - 0.5 * span + 0.5));
    int64_t last = static_cast<int64_t>(floor(around + reach - 0.5 * span + 0.5));
    if (first < 0) first = 0;
    if (last > w - n) last = w - n;
    if (first > last) return -1.0;
    auto ink = [&](int64_t x) {
        const double v = paper - row[x];
        return v > 0.0 ? v : 0.0;
    };
    double sum = 0.0;
    for (int64_t x = first; x < first + n; ++x) sum += ink(x);
    double best = sum;
    int64_t bestX = first;
    for (int64_t x = first + 1; x <= last; ++x) {
        sum += ink(x + n - 1) - ink(x - 1);
        if (sum > best) {
            best = sum;
            bestX = x;
        }
    }
    if (!(best > 0.0)) return -1.0;
    return static_cast<double>(bestX) + 0.5 * static_cast<double>(n) - 0.5;
}

// Least-squares line through (rows[i], cols[i]); the mean column when the rows do not vary.
void FitLine(const double* rows, const double* cols, uint32_t n, double* a, double* b) {
    double sr = 0.0, sc = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
        sr += rows[i];
        sc += cols[i];
    }
    const double mr = sr / IQ_Dbl(n), mc = sc / IQ_Dbl(n);
    double srr = 0.0, src = 0.0;
    for (uint32_t i = 0; i < n; ++i) {
        srr += (rows[i] - mr) * (rows[i] - mr);
        src += (rows[i] - mr) * (cols[i] - mc);
    }
    *b = srr > 0.0 ? src / srr : 0.0;
    *a = mc - *b * mr;
}

// From row r0 up while the `count` columns from x0 hold at least half the ink they hold at
// r0 (mean level `paperMean` there against the level on bare paper); the higher of that
// row and `start`.
uint32_t WalkUp(const GrayImage* wedge, uint32_t count, uint32_t x0, double paperMean,
                uint32_t start, uint32_t r0, double contrast) {
    // The window's level on bare paper: the row above the wedge image's first rows.
    const uint8_t* top = wedge->pixels;
    double paper = 0.0;
    for (uint32_t i = 0; i < count; ++i) paper = paper > top[x0 + i] ? paper : top[x0 + i];
    const double inkAt = paper - paperMean;
    if (!(inkAt > 0.02 * contrast)) return start;
    uint32_t r = r0;
    while (r > 1u) {
        const uint8_t* row = wedge->pixels + static_cast<size_t>(r - 1u) * wedge->width;
        double sum = 0.0;
        for (uint32_t i = 0; i < count; ++i) sum += row[x0 + i];
        if (paper - sum / IQ_Dbl(count) < 0.5 * inkAt) break;
        --r;
    }
    return r < start ? r : start;
}

// Where the wedge's lines begin. The tracker's start row is the first row whose darkest
// pixels stand out by 15 times the blank row's own contrast: for thin lines blurred (or a
// noisy blank row) that can be far down the wedge, and a scale counted from there reads the
// whole wedge too coarse. From four rows below that start, over the window where the lines
// show most, this walks up while the window still holds at least half the lines' ink.
uint32_t PatternTop(const GrayImage* wedge, uint32_t lines, const ModulationScale* scale,
                    double contrast, const Trig* trig) {
    const uint32_t start = scale->startRow;
    const uint32_t r0 = start + 4u;
    const double f =
        IQ_ScaleReading(scale, IQ_Dbl(r0)) / (2.0 * scale->pictureHeight * scale->columnsPerPixel);
    if (!(f > 0.0) || f >= kSamplingLimit) return start;
    double span = floor(IQ_Dbl(lines) / f + 0.5);
    if (span < 3.0) span = 3.0;
    if (span > IQ_Dbl(wedge->width)) span = IQ_Dbl(wedge->width);
    const uint32_t count = IQ_Trunc32(span);
    const uint8_t* row0 = wedge->pixels + static_cast<size_t>(r0) * wedge->width;
    double best = -1.0;
    double paperMean = 0.0;
    uint32_t x0 = 0;
    FillTrig(trig, count, f, 0, wedge->width);
    FillSums(trig, row0, wedge->width, 1, 0, wedge->width);
    for (uint32_t x = 0; x + count <= wedge->width; ++x) {
        double pp = 0.0, mean = 0.0;
        Fundamental(row0, wedge->width, 1, x, count, trig, &pp, &mean);
        if (pp > best) {
            best = pp;
            x0 = x;
            paperMean = mean;
        }
    }
    return WalkUp(wedge, count, x0, paperMean, start, r0, contrast);
}

}  // namespace

ModulationScale IQ_WedgeScale(uint32_t slot, const WedgeTrack* track, double pictureHeight,
                              double chartSpan) {
    ModulationScale s;
    memset(&s, 0, sizeof s);
    if (slot >= IQ_SLOT_COUNT || track == nullptr) return s;
    const uint32_t group = slot / 2u;
    s.pictureHeight = pictureHeight;
    s.startValue = kSlotScales[slot].a;
    s.spanValue = kSlotScales[slot].k;
    s.factor = group == 2 ? IQ_DIAGONAL_FACTOR : 1.0;
    s.columnsPerPixel = group == 2 ? sqrt(2.0) : 1.0;
    s.startRow = track->startRow;
    double tracked =
        track->startRow < track->endRow ? IQ_Dbl(track->endRow - track->startRow + 1u) : 0.0;
    const double shortest = group == 2 ? chartSpan * IQ_DIAGONAL_FACTOR : chartSpan;
    if (tracked < shortest) tracked = shortest;
    s.scaleRows = tracked;
    return s;
}

double IQ_ScaleReading(const ModulationScale* s, double row) {
    if (s == nullptr || !(s->scaleRows > 0.0)) return 0.0;
    const double d = row - IQ_Dbl(s->startRow);
    const double base = (s->pictureHeight * 0.3) / s->scaleRows;
    return base * ((d * s->spanValue) / s->scaleRows + s->startValue) * s->factor;
}

double IQ_GrayQuantile(const GrayImage* image, const Rect* rect, double fraction) {
    if (image == nullptr || rect == nullptr || image->pixels == nullptr) return 0.0;
    const uint64_t x0 = rect->x, y0 = rect->y;
    const uint64_t x1 = x0 + rect->width < image->width ? x0 + rect->width : image->width;
    const uint64_t y1 = y0 + rect->height < image->height ? y0 + rect->height : image->height;
    if (x0 >= x1 || y0 >= y1) return 0.0;
    // The histogram in four tables (IQ_CountLevels), added up after.
    uint64_t part[4][256];
    memset(part, 0, sizeof part);
    for (uint64_t y = y0; y < y1; ++y) {
        IQ_CountLevels(image->pixels + y * image->width + x0, static_cast<size_t>(x1 - x0), part);
    }
    uint64_t hist[256];
    for (uint32_t v = 0; v < 256; ++v) hist[v] = part[0][v] + part[1][v] + part[2][v] + part[3][v];
    const double total = static_cast<double>((x1 - x0) * (y1 - y0));
    const double want = fraction < 0.0 ? 0.0 : (fraction > 1.0 ? 1.0 : fraction) * total;
    double seen = 0.0;
    for (uint32_t v = 0; v < 256; ++v) {
        seen += static_cast<double>(hist[v]);
        if (seen >= want && seen > 0.0) return IQ_Dbl(v);
    }
    return 255.0;
}

void IQ_FreeModulation(ModulationProfile* p) {
    if (p == nullptr) return;
    IQ_FreeNull(&p->reading);
    IQ_FreeNull(&p->modulation);
    IQ_FreeNull(&p->centre);
    IQ_FreeNull(&p->low);
    IQ_FreeNull(&p->high);
    p->count = 0;
}

IqStatus IQ_MeasureModulationReference(const GrayImage* wedge, const WedgeTrack* track,
                                       uint32_t lines, const ModulationScale* scale, double paper,
                                       double ink, ModulationProfile* out) {
    if (wedge == nullptr || track == nullptr || scale == nullptr || out == nullptr) {
        return IQ_BAD_PARAM;
    }
    memset(out, 0, sizeof *out);
    out->paper = paper;
    out->ink = ink;
    const double contrast = paper - ink;
    if (wedge->pixels == nullptr || wedge->width < 8u || lines == 0 || !(contrast > 0.0) ||
        track->startRow == 0 || track->startRow + 4u >= wedge->height ||
        !(scale->scaleRows > 0.0)) {
        return IQ_FAIL;
    }
    // The window's weights and the phases, refilled for each row's frequency.
    const size_t pitch = size_t{wedge->width} + 1u;
    double* trigBuffer = static_cast<double*>(IQ_AllocArray(wedge->width, 3 * sizeof(double)));
    int64_t* sumBuffer =
        static_cast<int64_t*>(IQ_AllocArray(pitch, 2 * kRowsSummed * sizeof(int64_t)));
    if (trigBuffer == nullptr || sumBuffer == nullptr) {
        IQ_Free(trigBuffer);
        IQ_Free(sumBuffer);
        return IQ_NO_MEMORY;
    }
    const Trig trig = {
        trigBuffer, trigBuffer + wedge->width,       trigBuffer + 2 * size_t{wedge->width},
        sumBuffer,  sumBuffer + kRowsSummed * pitch, pitch};
    ModulationScale own = *scale;
    own.startRow = PatternTop(wedge, lines, scale, paper - ink, &trig);
    out->startRow = own.startRow;
    scale = &own;
    const uint32_t first = own.startRow + 4u;
    // The scale's last row, within the image.
    uint32_t last = wedge->height - 1u;
    out->end = IQ_PROFILE_IMAGE_END;
    const double scaleLast = IQ_Dbl(scale->startRow) + scale->scaleRows - 1.0;
    if (scaleLast < IQ_Dbl(last)) {
        last = scaleLast < IQ_Dbl(first) ? first : IQ_Trunc32(scaleLast);
        out->end = IQ_PROFILE_SCALE_END;
    }
    const uint32_t rows = last - first + 1u;
    out->reading = static_cast<double*>(IQ_AllocArray(rows, sizeof(double)));
    out->modulation = static_cast<double*>(IQ_AllocArray(rows, sizeof(double)));
    out->centre = static_cast<double*>(IQ_AllocArray(rows, sizeof(double)));
    double* fitRows = static_cast<double*>(IQ_AllocArray(kFitRows, sizeof(double)));
    double* fitCols = static_cast<double*>(IQ_AllocArray(kFitRows, sizeof(double)));
    if (out->reading == nullptr || out->modulation == nullptr || out->centre == nullptr ||
        fitRows == nullptr || fitCols == nullptr) {
        IQ_FreeModulation(out);
        IQ_Free(fitRows);
        IQ_Free(fitCols);
        IQ_Free(trigBuffer);
        IQ_Free(sumBuffer);
        return IQ_NO_MEMORY;
    }
    out->firstRow = first;
    const double cyclesPerReading = 1.0 / (2.0 * scale->pictureHeight * scale->columnsPerPixel);
    bool following = true;
    bool started = false;
    double centre = 0.0;
    uint32_t fitted = 0;  // rows in the ring of fitted centres
    uint32_t fitNext = 0;
    double lineA = 0.0, lineB = 0.0;
    uint32_t n = 0;
    for (uint32_t r = first; r <= last; ++r) {
        const double reading = IQ_ScaleReading(scale, IQ_Dbl(r));
        const double f = reading * cyclesPerReading;
        if (!(f > 0.0) || f >= kSamplingLimit) {
            out->end = IQ_PROFILE_SAMPLING_LIMIT;
            break;
        }
        // Exactly the wedge's periods (at least 3 columns), within the row.
        double span = floor(IQ_Dbl(lines - 1u) / f + 0.5);
        if (span < 3.0) span = 3.0;
        if (span > IQ_Dbl(wedge->width)) span = IQ_Dbl(wedge->width);
        const uint32_t count = IQ_Trunc32(span);
        // Rows r - kHalfRows to r + kHalfRows, within the profile's rows.
        const uint32_t lo = r >= first + kHalfRows ? r - kHalfRows : first;
        const uint32_t hi = r + kHalfRows <= last ? r + kHalfRows : last;
        const uint8_t* row = wedge->pixels + static_cast<size_t>(lo) * wedge->width;
        uint32_t from = 0;
        uint32_t to = wedge->width - count;
        double inkAt = -1.0;  // the centre followed: where the lines' ink is
        if (started) {
            // The window is centred on the lines' ink near where they were (or, once faint,
            // where the straight line fitted to the rows followed puts them), then moved to
            // the strongest response within a quarter period. Searched more widely, the
            // window would slide along the pattern towards where its edges as a whole leak
            // into the lines' frequency, or onto marks beside the lines.
            const double period = 1.0 / f;
            // Once faint, the lines go on along the slope of the rows followed.
            const double predicted = following ? centre : centre + lineB;
            const uint8_t* line = wedge->pixels + static_cast<size_t>(r) * wedge->width;
            double c = InkCentre(line, wedge->width, predicted, IQ_Dbl(count) + 0.5 * period,
                                 period, paper);
            // The lines move smoothly: at most a column a row (a mark beside them moves the
            // window no further).
            const double most = 1.0;
            if (c < 0.0) c = predicted;
            if (c > predicted + most) c = predicted + most;
            if (c < predicted - most) c = predicted - most;
            inkAt = c;
            const uint32_t at = WindowStart(c, count, wedge->width);
            uint32_t quarter = IQ_Trunc32(0.25 * period);
            if (quarter < 1u) quarter = 1u;
            from = at > quarter ? at - quarter : 0u;
            to = at + quarter < to ? at + quarter : to;
        }
        double best = -1.0;
        double bestMean = 0.0;
        uint32_t bestX = from;
        FillTrig(&trig, count, f, from, to + count);
        FillSums(&trig, row, wedge->width, hi - lo + 1u, from, to + count);
        for (uint32_t x = from; x <= to; ++x) {
            double pp = 0.0, mean = 0.0;
            Fundamental(row, wedge->width, hi - lo + 1u, x, count, &trig, &pp, &mean);
            if (pp > best) {
                best = pp;
                bestMean = mean;
                bestX = x;
            }
        }
        // The lines have ended (bare paper) or closed up (all ink): the profile ends.
        const double ink_share = (paper - bestMean) / contrast;
        if (started && (ink_share < kPatternGone || ink_share > kPatternClosed)) {
            out->end = IQ_PROFILE_SCALE_END;
            break;
        }
        started = true;
        // The strongest response places the window; the ink is what is followed (the
        // response is nearly as strong a period aside, and would let the window wander).
        centre = IQ_Dbl(bestX) + 0.5 * IQ_Dbl(count) - 0.5;
        if (inkAt >= 0.0) {
            centre = inkAt;
        } else {
            const uint8_t* line = wedge->pixels + static_cast<size_t>(r) * wedge->width;
            const double c =
                InkCentre(line, wedge->width, centre, IQ_Dbl(count) + 0.5 / f, 1.0 / f, paper);
            if (c >= 0.0) centre = c;
        }
        double m = best / contrast;
        if (m > 1.0) m = 1.0;
        if (following) {
            fitRows[fitNext] = IQ_Dbl(r);
            fitCols[fitNext] = centre;
            fitNext = (fitNext + 1u) % kFitRows;
            if (fitted < kFitRows) ++fitted;
            if (m < kFollowModulation) {
                following = false;
                FitLine(fitRows, fitCols, fitted, &lineA, &lineB);
            }
        }
        out->reading[n] = reading;
        out->modulation[n] = m;
        out->centre[n] = centre;
        ++n;
    }
    IQ_Free(fitRows);
    IQ_Free(fitCols);
    IQ_Free(trigBuffer);
    IQ_Free(sumBuffer);
    out->count = n;
    if (n == 0) {
        const int32_t end = out->end;
        IQ_FreeModulation(out);
        out->end = end;
        return IQ_FAIL;
    }
    return IQ_OK;
}

// ---- The profile, measured cheaply ----
//
// The reference above reads every window position of every row the exact way, with a cosine
// and a sine per column. What reaches a caller of a profile is much less: per row, whether
// the strongest response lies below the following threshold (while the centre is followed),
// whether it lies below the caller's limit threshold (until the limit is settled), where the
// strongest window lies (first row, and rows where its level decides whether the pattern
// ended), and the exact value at the rows the caller reads: the thinned points and the two
// rows the limit is interpolated between. So each window is first read approximately (sums
// of the rows' column sums turned by rotating phasors, a few operations per column) with a
// bound on how far the exact reading can lie from it; a decision the bound leaves open, and
// every value a caller reads, is settled by the reference's own arithmetic on those windows.
//
// The bound. The exact reading sums N = rows x count terms w v c in order, each v within a
// few roundings of r - m - slope (i - mi), each cosine within (|a| + 2) roundings of the
// true one for the argument a it is taken at; the approximate reading sums the same terms in
// another order with phasors turned step by step (an error growing by a few roundings per
// step). Both lie within u (N + count + |a| + 32) B of the true sum, where B bounds the sum
// of |v| (at most 731 per term: |r|, |m| <= 255 and |slope (i - mi)| <= 221, since a
// slope is at most 255 sqrt(3) / count), plus, for running sums over L columns, u 16 L^2
// 1275. The bound used is 64 times that.
namespace {

constexpr double kUnitRound = 1.0 / 9007199254740992.0;  // 2^-53
constexpr double kSafety = 64.0;

// One row's windows: `rows` rows from `first`, `stride` bytes apart, `count` columns each, at
// frequency f.
struct Window {
    const uint8_t* first;
    size_t stride;
    uint32_t rows;
    uint32_t count;
    double f;
};

// The buffers of the cheap reading, allocated once per profile.
struct Work {
    Trig trig;         // the reference's tables, for windows read exactly
    int32_t* columns;  // [width] the rows' sums per column
    int64_t* level;    // [width + 1] running sums of `columns` and of j x columns[j]
    int64_t* moment;
    double* turned;  // [6 (width + 1)] running sums of the column sums turned at three rates
    double* phase;   // [4 width] e^{-i theta j} and e^{i psi j} at the first positions
    double* low;     // [width] bounds of each position's amplitude
    double* high;
    double* ramp;  // [width] the window's raised cosine for `rampCount` columns
    uint32_t rampCount;
    uint32_t width;
};

inline __attribute__((always_inline)) void ColumnSumsBody(const uint8_t* __restrict r0,
                                                          size_t stride, uint32_t rows,
                                                          uint32_t len, int32_t* __restrict out) {
    for (uint32_t j = 0; j < len; ++j) out[j] = r0[j];
    for (uint32_t k = 1; k < rows; ++k) {
        const uint8_t* __restrict r = r0 + k * stride;
        for (uint32_t j = 0; j < len; ++j) out[j] += r[j];
    }
}

void ColumnSumsPlain(const uint8_t* r0, size_t stride, uint32_t rows, uint32_t len, int32_t* out) {
    ColumnSumsBody(r0, stride, rows, len, out);
}

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
bool Wide() {
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide;
}

__attribute__((target("avx2"))) void ColumnSumsWide(const uint8_t* r0, size_t stride, uint32_t rows,
                                                    uint32_t len, int32_t* out) {
    ColumnSumsBody(r0, stride, rows, len, out);
}
#endif

// The sums over the window's rows of each of `len` columns from `from` (whole numbers: the
// same in any machine's vectors).
void ColumnSums(const Window& w, uint32_t from, uint32_t len, int32_t* out) {
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
    if (Wide()) {
        ColumnSumsWide(w.first + from, w.stride, w.rows, len, out);
        return;
    }
#endif
    ColumnSumsPlain(w.first + from, w.stride, w.rows, len, out);
}

// The sum of the first `count` column sums (each at most 5 x 255).
int64_t FirstWindowSum(const int32_t* cols, uint32_t count) {
    if (count < (1u << 20)) {
        int32_t s = 0;  // at most 1275 x 2^20
        for (uint32_t i = 0; i < count; ++i) s += cols[i];
        return s;
    }
    int64_t s = 0;
    for (uint32_t i = 0; i < count; ++i) s += cols[i];
    return s;
}

// The raised cosine of `count` columns, by turning phasors four columns a step (close to the
// reference's table).
void Ramp(Work* wk, uint32_t count) {
    if (wk->rampCount == count) return;
    const double psi = 2.0 * kPi / IQ_Dbl(count);
    // e^{i psi (l + 1/2)} for the four lanes and e^{4 i psi}, from two cosines and sines.
    const double hc = cos(0.5 * psi), hs = sin(0.5 * psi);
    const double oc = cos(psi), os = sin(psi);
    double zr[4] = {hc, 0, 0, 0}, zi[4] = {hs, 0, 0, 0};
    for (uint32_t l = 1; l < 4; ++l) {
        zr[l] = zr[l - 1] * oc - zi[l - 1] * os;
        zi[l] = zr[l - 1] * os + zi[l - 1] * oc;
    }
    const double c2 = oc * oc - os * os, s2 = 2.0 * oc * os;
    const double sc = c2 * c2 - s2 * s2, ss = 2.0 * c2 * s2;
    for (uint32_t i = 0; i < count; i += 4) {
        for (uint32_t l = 0; l < 4 && i + l < count; ++l) wk->ramp[i + l] = 0.5 - 0.5 * zr[l];
        for (uint32_t l = 0; l < 4; ++l) {
            const double t = zr[l] * sc - zi[l] * ss;
            zi[l] = zr[l] * ss + zi[l] * sc;
            zr[l] = t;
        }
    }
    wk->rampCount = count;
}

// The reference's mean of the window at x0 (its level, as Fundamental gives it).
double MeanAt(const Window& w, uint32_t x0) {
    const double n = IQ_Dbl(w.count);
    double total = 0.0;
    for (uint32_t k = 0; k < w.rows; ++k) {
        const uint8_t* row = w.first + k * w.stride + x0;
        int64_t s0 = 0;
        for (uint32_t i = 0; i < w.count; ++i) s0 += row[i];
        total += static_cast<double>(s0) / n;
    }
    return w.rows > 0 ? total / IQ_Dbl(w.rows) : 0.0;
}

// The reference's reading of the window at x0.
void ExactAt(const Window& w, uint32_t x0, const Trig* trig, double* pp, double* mean) {
    FillTrig(trig, w.count, w.f, x0, x0 + w.count);
    FillSums(trig, w.first, w.stride, w.rows, x0, x0 + w.count);
    Fundamental(w.first, w.stride, w.rows, x0, w.count, trig, pp, mean);
}

// How far the reference's amplitude can lie from an approximate one `pp` (complex sum of
// magnitude `z`, weights `weights`), over `columns` columns summed from the first position.
double Slack(const Window& w, double columns, double lastColumn, double pp, double weights) {
    const double n = IQ_Dbl(w.count);
    const double terms = IQ_Dbl(w.rows) * n;
    const double argument = 2.0 * kPi * w.f * lastColumn;
    const double sum =
        731.0 * terms * (2.0 * terms + 8.0 * n + argument + 32.0) + 20400.0 * columns * columns;
    const double zSlack = kSafety * kUnitRound * sum;
    return 4.0 * zSlack / weights * 1.01 + pp * (4.0 * terms + 64.0) * kSafety * kUnitRound;
}

// The mean and slope terms of a window from the sums of its column sums (s0) and of i times
// them (s1, i counted from the window's first column), as the reference forms them per row.
void Trend(uint32_t count, int64_t s0, int64_t s1, double* m, double* slope, double* mi) {
    const double n = IQ_Dbl(count);
    const int64_t c = count;
    const double sumI = static_cast<double>(c * (c - 1) / 2);
    const double sumII = static_cast<double>((c - 1) * c * (2 * c - 1) / 6);
    *m = static_cast<double>(s0) / n;
    *mi = sumI / n;
    const double var = sumII / n - *mi * *mi;
    *slope = var > 0.0 ? (static_cast<double>(s1) / n - *mi * *m) / var : 0.0;
}

// Four doubles side by side (a plain loop of four where the machine has no vectors).
typedef double Lanes __attribute__((vector_size(32)));
typedef int32_t Quad __attribute__((vector_size(16)));

// The approximate amplitude at x0 (column sums `cols` from x0) and its slack.
inline __attribute__((always_inline)) void ApproxAtBody(const Window& w, const Work* wk,
                                                        const int32_t* cols, uint32_t x0,
                                                        double* pp, double* slack) {
    const uint32_t n = w.count;
    int64_t s0 = 0, s1 = 0;
    uint32_t j = 0;
    if (n < (1u << 20)) {
        // In doubles, four lanes at once: every product and partial sum is a whole number
        // below 2^53 (at most 1275 x 2^40), so exact in any order.
        Lanes a0 = {0.0, 0.0, 0.0, 0.0}, a1 = a0;
        Lanes at = {0.0, 1.0, 2.0, 3.0};
        for (; j + 4 <= n; j += 4) {
            Quad q;
            memcpy(&q, cols + j, sizeof q);
            const Lanes c = __builtin_convertvector(q, Lanes);
            a0 += c;
            a1 += c * at;
            at += 4.0;
        }
        s0 = static_cast<int64_t>((a0[0] + a0[1]) + (a0[2] + a0[3]));
        s1 = static_cast<int64_t>((a1[0] + a1[1]) + (a1[2] + a1[3]));
    }
    for (; j < n; ++j) {
        s0 += cols[j];
        s1 += static_cast<int64_t>(j) * cols[j];
    }
    double m = 0.0, slope = 0.0, mi = 0.0;
    Trend(n, s0, s1, &m, &slope, &mi);
    const double theta = 2.0 * kPi * w.f;
    // Eight phasors a column apart in two sets of four, each turned eight columns a step (all
    // from one cosine and sine: e^{-i theta} and its powers); two sets keep two chains of
    // turns going at once.
    const double c1 = cos(theta), s1n = -sin(theta);
    const double c2 = c1 * c1 - s1n * s1n, s2 = 2.0 * c1 * s1n;
    const double c3 = c2 * c1 - s2 * s1n, s3 = c2 * s1n + s2 * c1;
    const double c4 = c2 * c2 - s2 * s2, s4 = 2.0 * c2 * s2;
    Lanes pr = {1.0, c1, c2, c3}, pi = {0.0, s1n, s2, s3};
    Lanes qr = pr * c4 - pi * s4, qi = pr * s4 + pi * c4;
    const double sr = c4 * c4 - s4 * s4, si = 2.0 * c4 * s4;
    const Lanes zero = {0.0, 0.0, 0.0, 0.0};
    Lanes ar = zero, ai = zero, ws = zero, br = zero, bi = zero, vs = zero;
    Lanes t = {-mi, 1.0 - mi, 2.0 - mi, 3.0 - mi};
    uint32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        Lanes wgt, wgt2;
        memcpy(&wgt, wk->ramp + i, sizeof wgt);
        memcpy(&wgt2, wk->ramp + i + 4, sizeof wgt2);
        Quad q, q2;
        memcpy(&q, cols + i, sizeof q);
        memcpy(&q2, cols + i + 4, sizeof q2);
        const Lanes c = __builtin_convertvector(q, Lanes);
        const Lanes c2v = __builtin_convertvector(q2, Lanes);
        const Lanes wv = wgt * ((c - m) - slope * t);
        const Lanes wv2 = wgt2 * ((c2v - m) - slope * (t + 4.0));
        ar += wv * pr;
        ai += wv * pi;
        br += wv2 * qr;
        bi += wv2 * qi;
        ws += wgt;
        vs += wgt2;
        const Lanes nr = pr * sr - pi * si;
        pi = pr * si + pi * sr;
        pr = nr;
        const Lanes nq = qr * sr - qi * si;
        qi = qr * si + qi * sr;
        qr = nq;
        t += 8.0;
    }
    ar += br;
    ai += bi;
    ws += vs;
    // The last columns: four at once with the first phasor set, then one by one with the
    // set that follows.
    if (i + 4 <= n) {
        Lanes wgt;
        memcpy(&wgt, wk->ramp + i, sizeof wgt);
        Quad q;
        memcpy(&q, cols + i, sizeof q);
        const Lanes c = __builtin_convertvector(q, Lanes);
        const Lanes wv = wgt * ((c - m) - slope * t);
        ar += wv * pr;
        ai += wv * pi;
        ws += wgt;
        pr = qr;
        pi = qi;
        i += 4;
    }
    for (uint32_t l = 0; i < n; ++i, ++l) {
        const double wgt = wk->ramp[i];
        const double v = (cols[i] - m) - slope * (IQ_Dbl(i) - mi);
        ar[l] += wgt * v * pr[l];
        ai[l] += wgt * v * pi[l];
        ws[l] += wgt;
    }
    const double re = (ar[0] + ar[1]) + (ar[2] + ar[3]);
    const double im = (ai[0] + ai[1]) + (ai[2] + ai[3]);
    const double weights = IQ_Dbl(w.rows) * ((ws[0] + ws[1]) + (ws[2] + ws[3]));
    *pp = 4.0 * sqrt(re * re + im * im) / weights;
    *slack = Slack(w, IQ_Dbl(n), IQ_Dbl(x0 + n), *pp, weights);
}

void ApproxAtPlain(const Window& w, const Work* wk, const int32_t* cols, uint32_t x0, double* pp,
                   double* slack) {
    ApproxAtBody(w, wk, cols, x0, pp, slack);
}

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
// The same in the machine's wider vectors where it has them (an approximation either way:
// only its bound is relied on).
__attribute__((target("avx2"))) void ApproxAtWide(const Window& w, const Work* wk,
                                                  const int32_t* cols, uint32_t x0, double* pp,
                                                  double* slack) {
    ApproxAtBody(w, wk, cols, x0, pp, slack);
}

void ApproxAt(const Window& w, const Work* wk, const int32_t* cols, uint32_t x0, double* pp,
              double* slack) {
    if (Wide()) {
        ApproxAtWide(w, wk, cols, x0, pp, slack);
    } else {
        ApproxAtPlain(w, wk, cols, x0, pp, slack);
    }
}
#else
void ApproxAt(const Window& w, const Work* wk, const int32_t* cols, uint32_t x0, double* pp,
              double* slack) {
    ApproxAtPlain(w, wk, cols, x0, pp, slack);
}
#endif

// Approximate amplitudes and their bounds at every position from `from` to `to` (column
// sums `cols` from `from`, to + count - from of them) into wk->low / wk->high.
void ApproxAll(const Window& w, Work* wk, const int32_t* cols, uint32_t from, uint32_t to) {
    const uint32_t n = w.count;
    const uint32_t positions = to - from + 1u;
    const uint32_t len = positions + n - 1u;
    const double theta = 2.0 * kPi * w.f;
    const double psi = 2.0 * kPi / IQ_Dbl(n);
    const double er = cos(theta), ei = -sin(theta);
    const double fr = cos(psi), fi = sin(psi);
    double* q = wk->turned;  // per column: sums at theta, theta - psi, theta + psi
    int64_t* lv = wk->level;
    int64_t* mo = wk->moment;
    double pr = 1.0, pi = 0.0, gr = 1.0, gi = 0.0;  // e^{-i theta j}, e^{i psi j}
    double c0r = 0.0, c0i = 0.0, c1r = 0.0, c1i = 0.0, wsum = 0.0;
    const double mi = static_cast<double>(static_cast<int64_t>(n) * (n - 1) / 2) / IQ_Dbl(n);
    for (int k = 0; k < 6; ++k) q[k] = 0.0;
    lv[0] = 0;
    mo[0] = 0;
    for (uint32_t j = 0; j < len; ++j) {
        const double r = cols[j];
        const double ur = r * pr, ui = r * pi;
        // u e^{i psi j} and u e^{-i psi j}
        const double a = ur * gr, b = ui * gi, c = ur * gi, d = ui * gr;
        double* qn = q + 6 * (j + 1);
        const double* qo = q + 6 * j;
        qn[0] = qo[0] + ur;
        qn[1] = qo[1] + ui;
        qn[2] = qo[2] + (a - b);
        qn[3] = qo[3] + (c + d);
        qn[4] = qo[4] + (a + b);
        qn[5] = qo[5] + (d - c);
        lv[j + 1] = lv[j] + cols[j];
        mo[j + 1] = mo[j] + static_cast<int64_t>(j) * cols[j];
        if (j < positions) {
            double* ph = wk->phase + 4 * j;
            ph[0] = pr;
            ph[1] = pi;
            ph[2] = gr;
            ph[3] = gi;
        }
        if (j < n) {
            const double wgt = wk->ramp[j];
            c0r += wgt * pr;
            c0i += wgt * pi;
            c1r += wgt * (IQ_Dbl(j) - mi) * pr;
            c1i += wgt * (IQ_Dbl(j) - mi) * pi;
            wsum += wgt;
        }
        double t = pr * er - pi * ei;
        pi = pr * ei + pi * er;
        pr = t;
        t = gr * fr - gi * fi;
        gi = gr * fi + gi * fr;
        gr = t;
    }
    const double weights = IQ_Dbl(w.rows) * wsum;
    const double hr = cos(0.5 * psi), hi = sin(0.5 * psi);
    for (uint32_t p = 0; p < positions; ++p) {
        const int64_t s0 = lv[p + n] - lv[p];
        const int64_t s1 = mo[p + n] - mo[p] - static_cast<int64_t>(p) * s0;
        double m = 0.0, slope = 0.0, mii = 0.0;
        Trend(n, s0, s1, &m, &slope, &mii);
        const double* qa = q + 6 * p;
        const double* qb = q + 6 * (p + n);
        const double w0r = qb[0] - qa[0], w0i = qb[1] - qa[1];
        const double wpr = qb[2] - qa[2], wpi = qb[3] - qa[3];
        const double wmr = qb[4] - qa[4], wmi = qb[5] - qa[5];
        const double* ph = wk->phase + 4 * p;
        // h conj(F_p) and its conjugate
        const double kr = hr * ph[2] + hi * ph[3], ki = hi * ph[2] - hr * ph[3];
        double zr = 0.5 * w0r - 0.25 * ((kr * wpr - ki * wpi) + (kr * wmr + ki * wmi));
        double zi = 0.5 * w0i - 0.25 * ((kr * wpi + ki * wpr) + (kr * wmi - ki * wmr));
        const double tr = m * c0r + slope * c1r, ti = m * c0i + slope * c1i;
        zr -= ph[0] * tr - ph[1] * ti;
        zi -= ph[0] * ti + ph[1] * tr;
        const double pp = 4.0 * sqrt(zr * zr + zi * zi) / weights;
        const double slack = Slack(w, IQ_Dbl(len), IQ_Dbl(from + p + n), pp, weights);
        wk->low[p] = pp - slack;
        wk->high[p] = pp + slack;
    }
}

// The strongest window of a row as far as it is known: the reference's amplitude lies in
// [low, high]; exact when low == high (then x and, with `meanKnown`, mean are the
// reference's).
struct Strongest {
    double low, high;
    uint32_t x;
    bool exact;
    double mean;
};

// The strongest of the positions from..to: approximately, then, where more than one position
// may be the strongest, exactly at those; `exact` asks for the reference's value itself.
Strongest FindStrongest(const Window& w, Work* wk, uint32_t from, uint32_t to, bool exact) {
    Ramp(wk, w.count);
    ColumnSums(w, from, to - from + w.count, wk->columns);
    ApproxAll(w, wk, wk->columns, from, to);
    const uint32_t positions = to - from + 1u;
    double floorLow = wk->low[0];
    for (uint32_t p = 1; p < positions; ++p) {
        if (wk->low[p] > floorLow) floorLow = wk->low[p];
    }
    uint32_t candidates = 0, only = 0;
    for (uint32_t p = 0; p < positions; ++p) {
        if (wk->high[p] >= floorLow) {
            ++candidates;
            only = p;
        }
    }
    Strongest s = {0.0, 0.0, from + only, false, 0.0};
    if (candidates == 1u && !exact) {
        s.low = wk->low[only];
        s.high = wk->high[only];
        s.mean = MeanAt(w, s.x);
        return s;
    }
    // The reference's choice: the first position of the largest amplitude.
    double best = -1.0;
    for (uint32_t p = 0; p < positions; ++p) {
        if (!(wk->high[p] >= floorLow)) continue;
        double pp = 0.0, mean = 0.0;
        ExactAt(w, from + p, &wk->trig, &pp, &mean);
        if (pp > best) {
            best = pp;
            s.x = from + p;
            s.mean = mean;
        }
    }
    s.low = best;
    s.high = best;
    s.exact = true;
    return s;
}

// Bounds of the strongest response among the positions from..to, without reading any
// window exactly: the reference's largest amplitude lies in [*low, *high].
void StrongestBounds(const Window& w, Work* wk, uint32_t from, uint32_t to, double* low,
                     double* high) {
    Ramp(wk, w.count);
    ColumnSums(w, from, to - from + w.count, wk->columns);
    ApproxAll(w, wk, wk->columns, from, to);
    double lo = wk->low[0], hi = wk->high[0];
    for (uint32_t p = 1; p <= to - from; ++p) {
        lo = wk->low[p] > lo ? wk->low[p] : lo;
        hi = wk->high[p] > hi ? wk->high[p] : hi;
    }
    *low = lo;
    *high = hi;
}

// Bounds of the profile's value min(pp / contrast, 1) for pp in [low, high]; exact when the
// amplitude is (or certainly reaches the contrast).
void ValueBounds(const Strongest& s, double contrast, double* low, double* high, bool* exact) {
    if (s.exact) {
        double m = s.low / contrast;
        if (m > 1.0) m = 1.0;
        *low = m;
        *high = m;
        *exact = true;
        return;
    }
    if (s.low >= contrast) {
        *low = 1.0;
        *high = 1.0;
        *exact = true;
        return;
    }
    double lo = s.low / contrast * (1.0 - 4.0 * kUnitRound);
    double hi = s.high / contrast * (1.0 + 4.0 * kUnitRound);
    if (lo < 0.0) lo = 0.0;
    if (hi > 1.0) hi = 1.0;
    *low = lo;
    *high = hi;
    *exact = false;
}

// InkCentre on whole numbers: with a whole-numbered paper level every ink value and every
// sum of them is a whole number, which the reference's doubles hold exactly.
double InkCentreWhole(const uint8_t* row, uint32_t width, double around, double span, double reach,
                      double paper) {
    if (!(paper >= 0.0 && paper <= 255.0 && floor(paper) == paper)) {
        return InkCentre(row, width, around, span, reach, paper);
    }
    const int32_t level = static_cast<int32_t>(paper);
    const int64_t n = static_cast<int64_t>(span + 0.5);
    const int64_t w = static_cast<int64_t>(width);
    if (n < 1 || n > w) return -1.0;
    int64_t first = static_cast<int64_t>(floor(around - reach - 0.5 * span + 0.5));
    int64_t last = static_cast<int64_t>(floor(around + reach - 0.5 * span + 0.5));
    if (first < 0) first = 0;
    if (last > w - n) last = w - n;
    if (first > last) return -1.0;
    auto ink = [&](int64_t x) {
        const int32_t v = level - row[x];
        return v > 0 ? v : 0;
    };
    int64_t best = 0;
    int64_t bestX = first;
    if (n < 8000000) {
        // At most 255 n: 32-bit sums, and the first largest kept without a branch.
        int32_t sum = 0;
        const uint8_t* p = row + first;
        for (int64_t x = 0; x < n; ++x) {
            const int32_t v = level - p[x];
            sum += v > 0 ? v : 0;
        }
        int32_t top = sum;
        int64_t topX = first;
        for (int64_t x = first + 1; x <= last; ++x) {
            const int32_t in = level - row[x + n - 1];
            const int32_t out = level - row[x - 1];
            sum += (in > 0 ? in : 0) - (out > 0 ? out : 0);
            const bool more = sum > top;
            top = more ? sum : top;
            topX = more ? x : topX;
        }
        best = top;
        bestX = topX;
    } else {
        int64_t sum = 0;
        for (int64_t x = first; x < first + n; ++x) sum += ink(x);
        best = sum;
        for (int64_t x = first + 1; x <= last; ++x) {
            sum += ink(x + n - 1) - ink(x - 1);
            if (sum > best) {
                best = sum;
                bestX = x;
            }
        }
    }
    if (!(best > 0)) return -1.0;
    return static_cast<double>(bestX) + 0.5 * static_cast<double>(n) - 0.5;
}

// Whether the limit at `threshold` of the first n rows is that of every longer profile: a
// row below it that stays below over its whole stretch (IQ_FindModulationLimit's rule), every
// earlier row below having come back above within its own. *scan keeps the first row not yet
// ruled out.
bool LimitSettled(const double* modulation, const double* reading, uint32_t n, double threshold,
                  uint32_t* scan) {
    for (uint32_t i = *scan; i < n; ++i) {
        if (!(modulation[i] < threshold)) continue;
        const double until = reading[i] * (1.0 + IQ_STAY_BELOW_FRACTION);
        for (uint32_t j = i + 1u;; ++j) {
            if (j >= n) {
                *scan = i;
                return false;
            }
            if (reading[j] > until && j - i > IQ_STAY_BELOW_ROWS) return true;
            if (!(modulation[j] < threshold)) break;
        }
    }
    *scan = n;
    return false;
}

}  // namespace

uint32_t IQ_ProfilePoint(uint32_t k, uint32_t points, uint32_t count) {
    if (points <= 1u || count == 0) return 0u;
    return static_cast<uint32_t>(static_cast<uint64_t>(k) * (count - 1u) / (points - 1u));
}

namespace {

void FreeWork(Work* wk) {
    IQ_FreeNull(&wk->trig.weight);
    IQ_FreeNull(&wk->trig.level);
    IQ_FreeNull(&wk->columns);
    IQ_FreeNull(&wk->level);
    IQ_FreeNull(&wk->moment);
    IQ_FreeNull(&wk->turned);
    IQ_FreeNull(&wk->phase);
    IQ_FreeNull(&wk->low);
    IQ_FreeNull(&wk->high);
    IQ_FreeNull(&wk->ramp);
}

IqStatus AllocWork(uint32_t width, Work* wk) {
    memset(wk, 0, sizeof *wk);
    const size_t pitch = size_t{width} + 1u;
    double* trigBuffer = static_cast<double*>(IQ_AllocArray(width, 3 * sizeof(double)));
    int64_t* sumBuffer =
        static_cast<int64_t*>(IQ_AllocArray(pitch, 2 * kRowsSummed * sizeof(int64_t)));
    wk->trig = {trigBuffer,
                trigBuffer != nullptr ? trigBuffer + width : nullptr,
                trigBuffer != nullptr ? trigBuffer + 2 * size_t{width} : nullptr,
                sumBuffer,
                sumBuffer != nullptr ? sumBuffer + kRowsSummed * pitch : nullptr,
                pitch};
    wk->columns = static_cast<int32_t*>(IQ_AllocArray(width, sizeof(int32_t)));
    wk->level = static_cast<int64_t*>(IQ_AllocArray(pitch, sizeof(int64_t)));
    wk->moment = static_cast<int64_t*>(IQ_AllocArray(pitch, sizeof(int64_t)));
    wk->turned = static_cast<double*>(IQ_AllocArray(pitch, 6 * sizeof(double)));
    wk->phase = static_cast<double*>(IQ_AllocArray(width, 4 * sizeof(double)));
    wk->low = static_cast<double*>(IQ_AllocArray(width, sizeof(double)));
    wk->high = static_cast<double*>(IQ_AllocArray(width, sizeof(double)));
    wk->ramp = static_cast<double*>(IQ_AllocArray(width, sizeof(double)));
    wk->width = width;
    if (trigBuffer == nullptr || sumBuffer == nullptr || wk->columns == nullptr ||
        wk->level == nullptr || wk->moment == nullptr || wk->turned == nullptr ||
        wk->phase == nullptr || wk->low == nullptr || wk->high == nullptr || wk->ramp == nullptr) {
        FreeWork(wk);
        return IQ_NO_MEMORY;
    }
    return IQ_OK;
}

// PatternTop, reading the windows of its row cheaply.
uint32_t PatternTopFast(const GrayImage* wedge, uint32_t lines, const ModulationScale* scale,
                        double contrast, Work* wk) {
    const uint32_t start = scale->startRow;
    const uint32_t r0 = start + 4u;
    const double f =
        IQ_ScaleReading(scale, IQ_Dbl(r0)) / (2.0 * scale->pictureHeight * scale->columnsPerPixel);
    if (!(f > 0.0) || f >= kSamplingLimit) return start;
    double span = floor(IQ_Dbl(lines) / f + 0.5);
    if (span < 3.0) span = 3.0;
    if (span > IQ_Dbl(wedge->width)) span = IQ_Dbl(wedge->width);
    const uint32_t count = IQ_Trunc32(span);
    const Window w = {wedge->pixels + static_cast<size_t>(r0) * wedge->width, wedge->width, 1u,
                      count, f};
    const Strongest s = FindStrongest(w, wk, 0u, wedge->width - count, false);
    return WalkUp(wedge, count, s.x, s.mean, start, r0, contrast);
}

// Per row of the profile: where its windows were (for a later exact reading) and the
// bounds of its value.
struct RowNote {
    uint32_t from, to;
};

}  // namespace

IqStatus IQ_MeasureModulation(const GrayImage* wedge, const WedgeTrack* track, uint32_t lines,
                              const ModulationScale* scale, double paper, double ink,
                              const ModulationUse* use, ModulationProfile* out) {
    if (wedge == nullptr || track == nullptr || scale == nullptr || out == nullptr ||
        use == nullptr) {
        return IQ_BAD_PARAM;
    }
    memset(out, 0, sizeof *out);
    out->paper = paper;
    out->ink = ink;
    const double contrast = paper - ink;
    if (wedge->pixels == nullptr || wedge->width < 8u || lines == 0 || !(contrast > 0.0) ||
        track->startRow == 0 || track->startRow + 4u >= wedge->height ||
        !(scale->scaleRows > 0.0)) {
        return IQ_FAIL;
    }
    const double threshold = use->threshold;
    Work wk;
    if (AllocWork(wedge->width, &wk) != IQ_OK) return IQ_NO_MEMORY;
    ModulationScale own = *scale;
    own.startRow = PatternTopFast(wedge, lines, scale, paper - ink, &wk);
    out->startRow = own.startRow;
    scale = &own;
    const uint32_t first = own.startRow + 4u;
    uint32_t last = wedge->height - 1u;
    out->end = IQ_PROFILE_IMAGE_END;
    const double scaleLast = IQ_Dbl(scale->startRow) + scale->scaleRows - 1.0;
    if (scaleLast < IQ_Dbl(last)) {
        last = scaleLast < IQ_Dbl(first) ? first : IQ_Trunc32(scaleLast);
        out->end = IQ_PROFILE_SCALE_END;
    }
    const uint32_t rows = last - first + 1u;
    out->reading = static_cast<double*>(IQ_AllocArray(rows, sizeof(double)));
    out->modulation = static_cast<double*>(IQ_AllocArray(rows, sizeof(double)));
    out->centre = static_cast<double*>(IQ_AllocArray(rows, sizeof(double)));
    out->low = static_cast<double*>(IQ_AllocArray(rows, sizeof(double)));
    out->high = static_cast<double*>(IQ_AllocArray(rows, sizeof(double)));
    RowNote* notes = static_cast<RowNote*>(IQ_AllocArray(rows, sizeof(RowNote)));
    double* fitRows = static_cast<double*>(IQ_AllocArray(kFitRows, sizeof(double)));
    double* fitCols = static_cast<double*>(IQ_AllocArray(kFitRows, sizeof(double)));
    if (out->reading == nullptr || out->modulation == nullptr || out->centre == nullptr ||
        out->low == nullptr || out->high == nullptr || notes == nullptr || fitRows == nullptr ||
        fitCols == nullptr) {
        IQ_FreeModulation(out);
        IQ_Free(notes);
        IQ_Free(fitRows);
        IQ_Free(fitCols);
        FreeWork(&wk);
        return IQ_NO_MEMORY;
    }
    out->firstRow = first;
    const double cyclesPerReading = 1.0 / (2.0 * scale->pictureHeight * scale->columnsPerPixel);
    bool following = true;
    bool started = false;
    bool settled = false;  // the limit at `threshold` no longer depends on later rows
    uint32_t scan = 0;
    int64_t offset = 0;  // where the strongest window lay from the ink's window, last known
    double centre = 0.0;
    uint32_t fitted = 0;
    uint32_t fitNext = 0;
    double lineA = 0.0, lineB = 0.0;
    uint32_t n = 0;
    for (uint32_t r = first; r <= last; ++r) {
        const double reading = IQ_ScaleReading(scale, IQ_Dbl(r));
        const double f = reading * cyclesPerReading;
        if (!(f > 0.0) || f >= kSamplingLimit) {
            out->end = IQ_PROFILE_SAMPLING_LIMIT;
            break;
        }
        double span = floor(IQ_Dbl(lines - 1u) / f + 0.5);
        if (span < 3.0) span = 3.0;
        if (span > IQ_Dbl(wedge->width)) span = IQ_Dbl(wedge->width);
        const uint32_t count = IQ_Trunc32(span);
        const uint32_t lo = r >= first + kHalfRows ? r - kHalfRows : first;
        const uint32_t hi = r + kHalfRows <= last ? r + kHalfRows : last;
        const uint8_t* row = wedge->pixels + static_cast<size_t>(lo) * wedge->width;
        uint32_t from = 0;
        uint32_t to = wedge->width - count;
        uint32_t at = 0;
        double inkAt = -1.0;
        if (started) {
            const double period = 1.0 / f;
            const double predicted = following ? centre : centre + lineB;
            const uint8_t* line = wedge->pixels + static_cast<size_t>(r) * wedge->width;
            double c = InkCentreWhole(line, wedge->width, predicted, IQ_Dbl(count) + 0.5 * period,
                                      period, paper);
            const double most = 1.0;
            if (c < 0.0) c = predicted;
            if (c > predicted + most) c = predicted + most;
            if (c < predicted - most) c = predicted - most;
            inkAt = c;
            at = WindowStart(c, count, wedge->width);
            uint32_t quarter = IQ_Trunc32(0.25 * period);
            if (quarter < 1u) quarter = 1u;
            from = at > quarter ? at - quarter : 0u;
            to = at + quarter < to ? at + quarter : to;
        }
        const Window w = {row, wedge->width, hi - lo + 1u, count, f};
        const uint32_t positions = to - from + 1u;
        // Whether the pattern ended, from the level of every window that may be the
        // strongest: when all of them agree, which is the strongest does not matter.
        // The strongest window places the centre where the ink does not (first row, or a
        // centre followed off the row's start).
        bool needStrongest = !started || inkAt < 0.0;
        if (started) {
            ColumnSums(w, from, positions + count - 1u, wk.columns);
            int64_t s = FirstWindowSum(wk.columns, count);
            int64_t least = s, most = s;
            for (uint32_t p = 1; p < positions; ++p) {
                s += wk.columns[p + count - 1u] - wk.columns[p - 1u];
                least = s < least ? s : least;
                most = s > most ? s : most;
            }
            // The reference's mean lies within a few roundings of s / (count rows).
            const double per = IQ_Dbl(count) * IQ_Dbl(w.rows);
            const double margin = 1e-9 * (1.0 + 255.0 / contrast);
            int ends = -1;
            const int64_t extremes[2] = {least, most};
            for (const int64_t v : extremes) {
                const double share = (paper - static_cast<double>(v) / per) / contrast;
                const bool near =
                    fabs(share - kPatternGone) <= margin || fabs(share - kPatternClosed) <= margin;
                const int e = share < kPatternGone || share > kPatternClosed ? 1 : 0;
                if (near || (ends >= 0 && ends != e)) {
                    ends = -2;
                    break;
                }
                ends = e;
            }
            if (ends == 1) {
                out->end = IQ_PROFILE_SCALE_END;
                break;
            }
            needStrongest = needStrongest || ends < 0;
        }
        double mLow = 0.0, mHigh = 1.0;
        bool exact = false;
        uint32_t bestX = from;
        const bool needValue = following || !settled;
        if (needStrongest) {
            const Strongest s = FindStrongest(w, &wk, from, to, false);
            bestX = s.x;
            if (started) offset = static_cast<int64_t>(s.x) - static_cast<int64_t>(at);
            const double share = (paper - s.mean) / contrast;
            if (started && (share < kPatternGone || share > kPatternClosed)) {
                out->end = IQ_PROFILE_SCALE_END;
                break;
            }
            ValueBounds(s, contrast, &mLow, &mHigh, &exact);
        } else if (needValue) {
            // A lower bound from one window, enough when the row lies clearly above what
            // is asked of it.
            int64_t x = static_cast<int64_t>(at) + offset;
            if (x < from) x = from;
            if (x > to) x = to;
            const uint32_t xw = static_cast<uint32_t>(x);
            double pp = 0.0, slack = 0.0;
            Ramp(&wk, count);
            ApproxAt(w, &wk, wk.columns + (xw - from), xw, &pp, &slack);
            const Strongest one = {pp - slack, 1e300, xw, false, 0.0};
            ValueBounds(one, contrast, &mLow, &mHigh, &exact);
            mHigh = 1.0;
        }
        // What this row must decide: whether it falls below the following threshold (while
        // followed) and below the limit threshold (until the limit is settled).
        auto open = [&](double t) { return !exact && !(mLow >= t) && !(mHigh < t); };
        if (needValue && !needStrongest && (following ? open(kFollowModulation) : false)) {
            const Strongest s = FindStrongest(w, &wk, from, to, false);
            offset = static_cast<int64_t>(s.x) - static_cast<int64_t>(at);
            ValueBounds(s, contrast, &mLow, &mHigh, &exact);
        } else if (needValue && !needStrongest && !settled && open(threshold)) {
            const Strongest s = FindStrongest(w, &wk, from, to, false);
            offset = static_cast<int64_t>(s.x) - static_cast<int64_t>(at);
            ValueBounds(s, contrast, &mLow, &mHigh, &exact);
        }
        if ((following && open(kFollowModulation)) || (!settled && open(threshold))) {
            const Strongest s = FindStrongest(w, &wk, from, to, true);
            bestX = s.x;
            ValueBounds(s, contrast, &mLow, &mHigh, &exact);
        }
        started = true;
        centre = IQ_Dbl(bestX) + 0.5 * IQ_Dbl(count) - 0.5;
        if (inkAt >= 0.0) {
            centre = inkAt;
        } else {
            const uint8_t* line = wedge->pixels + static_cast<size_t>(r) * wedge->width;
            const double c =
                InkCentreWhole(line, wedge->width, centre, IQ_Dbl(count) + 0.5 / f, 1.0 / f, paper);
            if (c >= 0.0) centre = c;
        }
        if (following) {
            fitRows[fitNext] = IQ_Dbl(r);
            fitCols[fitNext] = centre;
            fitNext = (fitNext + 1u) % kFitRows;
            if (fitted < kFitRows) ++fitted;
            if (mHigh < kFollowModulation) {
                following = false;
                FitLine(fitRows, fitCols, fitted, &lineA, &lineB);
            }
        }
        // A value on the right side of the threshold where it is not known exactly; none
        // (NaN) where nothing reads it.
        double m = mLow;
        if (!exact && !settled && mHigh < threshold) m = mHigh;
        if (!exact && !needValue) m = NAN;
        out->reading[n] = reading;
        out->modulation[n] = m;
        out->centre[n] = centre;
        out->low[n] = mLow;
        out->high[n] = mHigh;
        notes[n] = {from, to};
        ++n;
        if (!settled) settled = LimitSettled(out->modulation, out->reading, n, threshold, &scan);
    }
    out->count = n;
    // The values the caller reads, exactly: the thinned points and the two rows the limit
    // lies between.
    if (n > 0) {
        const ModulationLimit lim = IQ_FindModulationLimit(out, threshold);
        const uint32_t points = use->points < n ? use->points : n;
        for (uint32_t k = 0; k < points + 2u; ++k) {
            uint32_t i = 0;
            if (k < points) {
                i = IQ_ProfilePoint(k, points, n);
            } else {
                if (lim.kind != IQ_LIMIT_FELL) break;
                i = lim.row - first - (k == points ? 1u : 0u);
            }
            if (out->low[i] == out->high[i]) continue;
            const bool rounded = use->rounded && k < points;
            if (rounded &&
                IQ_RoundedModulation(out->low[i]) == IQ_RoundedModulation(out->high[i])) {
                continue;
            }
            const uint32_t r = first + i;
            const double f = out->reading[i] * cyclesPerReading;
            double span = floor(IQ_Dbl(lines - 1u) / f + 0.5);
            if (span < 3.0) span = 3.0;
            if (span > IQ_Dbl(wedge->width)) span = IQ_Dbl(wedge->width);
            const uint32_t count = IQ_Trunc32(span);
            const uint32_t lo = r >= first + kHalfRows ? r - kHalfRows : first;
            const uint32_t hi = r + kHalfRows <= last ? r + kHalfRows : last;
            const Window w = {wedge->pixels + static_cast<size_t>(lo) * wedge->width, wedge->width,
                              hi - lo + 1u, count, f};
            if (rounded) {
                // Read as shown: the bounds of the row's strongest window settle that nearly
                // always; the exact reading below only where they straddle a step.
                Strongest s = {0.0, 0.0, 0u, false, 0.0};
                StrongestBounds(w, &wk, notes[i].from, notes[i].to, &s.low, &s.high);
                double mLow = 0.0, mHigh = 1.0;
                bool exact = false;
                ValueBounds(s, contrast, &mLow, &mHigh, &exact);
                const double low = mLow > out->low[i] ? mLow : out->low[i];
                const double high = mHigh < out->high[i] ? mHigh : out->high[i];
                if (IQ_RoundedModulation(low) == IQ_RoundedModulation(high)) {
                    out->low[i] = low;
                    out->high[i] = high;
                    // Bounds that meet pin the value itself.
                    if (low == high) out->modulation[i] = low;
                    continue;
                }
            }
            const Strongest s = FindStrongest(w, &wk, notes[i].from, notes[i].to, true);
            double m = s.low / contrast;
            if (m > 1.0) m = 1.0;
            out->modulation[i] = m;
            out->low[i] = m;
            out->high[i] = m;
        }
    }
    IQ_Free(notes);
    IQ_Free(fitRows);
    IQ_Free(fitCols);
    FreeWork(&wk);
    if (n == 0) {
        const int32_t end = out->end;
        IQ_FreeModulation(out);
        out->end = end;
        return IQ_FAIL;
    }
    return IQ_OK;
}

ModulationLimit IQ_FindModulationLimit(const ModulationProfile* p, double threshold) {
    ModulationLimit lim = {IQ_LIMIT_NONE, 0.0, 0};
    if (p == nullptr || p->count == 0 || p->modulation == nullptr || p->reading == nullptr) {
        return lim;
    }
    const uint32_t n = p->count;
    for (uint32_t i = 0; i < n; ++i) {
        if (!(p->modulation[i] < threshold)) continue;
        // It must stay below up to a reading 3 % higher, and over at least 3 rows.
        const double until = p->reading[i] * (1.0 + IQ_STAY_BELOW_FRACTION);
        bool stays = true;
        for (uint32_t j = i + 1u; j < n; ++j) {
            if (p->reading[j] > until && j - i > IQ_STAY_BELOW_ROWS) break;
            if (!(p->modulation[j] < threshold)) {
                stays = false;
                break;
            }
        }
        if (!stays) continue;
        if (i == 0) {
            lim = {IQ_LIMIT_BELOW_AT_START, p->reading[0], p->firstRow};
            return lim;
        }
        // Between the last row above and this one, where the modulation crosses.
        const double m0 = p->modulation[i - 1u], m1 = p->modulation[i];
        const double t = m0 > m1 ? (m0 - threshold) / (m0 - m1) : 1.0;
        const double reading = p->reading[i - 1u] + t * (p->reading[i] - p->reading[i - 1u]);
        lim = {IQ_LIMIT_FELL, reading, p->firstRow + i};
        return lim;
    }
    lim = {IQ_LIMIT_NEVER_FELL, p->reading[n - 1u], p->firstRow + n - 1u};
    return lim;
}

// ---- Verdicts ----

namespace {

const char* const kVerdictReasons[] = {
    "fades_at_reading",              // confirmed: the lines fade where the reading says
    "resolved_to_scale_end",         // lower bound: modulated to the end of the wedge's scale
    "resolved_to_image_end",         // lower bound: modulated to the wedge image's end
    "resolved_to_sampling_limit",    // lower bound: modulated up to two pixels a period
    "lost_while_modulated",          // disputed: the reading comes before the lines fade
    "modulation_fell_earlier",       // disputed: the lines had faded before the reading
    "first_row_failed",              // disputed: the tracker failed at its first row, yet the
                                     // lines are modulated there
    "no_reading_while_modulated",    // disputed: no reading, yet the lines are modulated
    "faded_before_start",            // the lines are below the threshold at the wedge's start
    "no_modulation_profile",         // not measured: the lines could not be measured
    "no_reading",                    // not measured: neither a reading nor a profile
    "beyond_sampling_limit",         // not measured: the lines are finer than the samples hold
    "other_wedge_resolves_further",  // group: the other wedge is modulated well past the value
    "not_measured_by_text",          // group: no wedge of the group gave a reading
    nullptr,
};

Verdict Make(int32_t v, const char* reason) { return {v, reason}; }

bool Agree(double a, double b) {
    const double hi = a > b ? a : b;
    return hi > 0.0 && fabs(a - b) <= IQ_AGREE_FRACTION * hi;
}

const char* LowerBoundReason(int32_t end) {
    if (end == IQ_PROFILE_IMAGE_END) return "resolved_to_image_end";
    if (end == IQ_PROFILE_SAMPLING_LIMIT) return "resolved_to_sampling_limit";
    return "resolved_to_scale_end";
}

// How far a wedge resolves by its modulation: its limit, or its profile's end when it
// never fell; -1 when it tells nothing.
double Reach(const WedgeEvidence& e) {
    if (e.limit.kind == IQ_LIMIT_FELL || e.limit.kind == IQ_LIMIT_NEVER_FELL) {
        return e.limit.reading;
    }
    return -1.0;
}

}  // namespace

Verdict IQ_JudgeWedge(const WedgeEvidence* e) {
    if (e == nullptr) return Make(IQ_VERDICT_NOT_MEASURED, "no_reading");
    const bool value = e->hasValue != 0;
    switch (e->limit.kind) {
        case IQ_LIMIT_NONE:
            if (e->profileEnd == IQ_PROFILE_SAMPLING_LIMIT) {
                return Make(IQ_VERDICT_NOT_MEASURED, "beyond_sampling_limit");
            }
            return Make(IQ_VERDICT_NOT_MEASURED, value ? "no_modulation_profile" : "no_reading");
        case IQ_LIMIT_BELOW_AT_START:
            return Make(value ? IQ_VERDICT_DISPUTED : IQ_VERDICT_NOT_MEASURED,
                        "faded_before_start");
        case IQ_LIMIT_FELL:
            if (!value) {
                return Make(IQ_VERDICT_DISPUTED, e->firstRowFailed != 0
                                                     ? "first_row_failed"
                                                     : "no_reading_while_modulated");
            }
            if (Agree(e->value, e->limit.reading)) {
                return Make(IQ_VERDICT_CONFIRMED, "fades_at_reading");
            }
            return Make(IQ_VERDICT_DISPUTED, e->value < e->limit.reading
                                                 ? "lost_while_modulated"
                                                 : "modulation_fell_earlier");
        default:  // never fell: modulated to the profile's end
            if (value && e->textLowerBound == 0 &&
                !(e->value >= e->limit.reading * (1.0 - IQ_AGREE_FRACTION))) {
                return Make(IQ_VERDICT_DISPUTED, "lost_while_modulated");
            }
            if (!value && e->unfinished == 0) {
                return Make(IQ_VERDICT_DISPUTED, e->firstRowFailed != 0
                                                     ? "first_row_failed"
                                                     : "no_reading_while_modulated");
            }
            return Make(IQ_VERDICT_LOWER_BOUND, LowerBoundReason(e->profileEnd));
    }
}

Verdict IQ_JudgeGroup(uint32_t value, uint32_t giver, const WedgeEvidence e[2], const Verdict v[2],
                      double* limit, int32_t* hasLimit) {
    // The group's modulation limit: that of the wedge that resolves furthest.
    const double r0 = Reach(e[0]), r1 = Reach(e[1]);
    const uint32_t far = r1 > r0 ? 1u : 0u;
    const double reach = far == 1u ? r1 : r0;
    if (limit != nullptr) *limit = 0.0;
    if (hasLimit != nullptr) *hasLimit = 0;
    if (reach >= 0.0 && e[far].limit.kind == IQ_LIMIT_FELL) {
        if (limit != nullptr) *limit = e[far].limit.reading;
        if (hasLimit != nullptr) *hasLimit = 1;
    }
    if (value == 0 || giver > 1u) return Make(IQ_VERDICT_NOT_MEASURED, "not_measured_by_text");
    const Verdict own = v[giver];
    // The other wedge is modulated clearly beyond the value: the value is not the camera's.
    if (far != giver && reach > IQ_Dbl(value) * (1.0 + IQ_AGREE_FRACTION) &&
        (own.verdict == IQ_VERDICT_CONFIRMED || own.verdict == IQ_VERDICT_LOWER_BOUND)) {
        return Make(IQ_VERDICT_DISPUTED, "other_wedge_resolves_further");
    }
    return own;
}

const char* const* IQ_VerdictReasons() { return kVerdictReasons; }
