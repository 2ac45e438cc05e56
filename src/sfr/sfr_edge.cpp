// sfr_edge.cpp - the spatial frequency response of one slanted edge (see sfr.h).
#include <math.h>
#include <string.h>

#include "iq_alloc.h"
#include "iq_num.h"
#include "sfr/sfr.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Refinements of the edge fit under a window centred on the previous fit.
constexpr int kWindowedPasses = 2;

// Halvings of a frequency interval when a crossing is located.
constexpr int kBisections = 48;

// The buffers of one measurement, returned on every path.
struct Buffers {
    double* turned = nullptr;   // the region transposed, for an edge that runs horizontally
    double* centres = nullptr;  // per row, the edge's centroid
    uint8_t* valid = nullptr;   // per row, 1 when the centroid exists
    double* esf = nullptr;      // binned edge spread sums, then the edge spread itself
    uint32_t* counts = nullptr;
    double* lsf = nullptr;
    Buffers() = default;
    Buffers(const Buffers&) = delete;
    Buffers& operator=(const Buffers&) = delete;
    ~Buffers() {
        IQ_FreeNull(&turned);
        IQ_FreeNull(&centres);
        IQ_FreeNull(&valid);
        IQ_FreeNull(&esf);
        IQ_FreeNull(&counts);
        IQ_FreeNull(&lsf);
    }
};

double Sinc(double x) {
    if (x == 0.0) return 1.0;
    const double a = kPi * x;
    return sin(a) / a;
}

// A Hamming window `half` wide on either side of its centre, 0 beyond.
double Hamming(double offset, double half) {
    if (!(half > 0.0) || fabs(offset) > half) return 0.0;
    return 0.54 + 0.46 * cos(kPi * offset / half);
}

// Derivative across the edge at column x of a row (1 <= x <= w - 2), dark to bright positive.
double Slope(const double* row, uint32_t x, int32_t polarity) {
    const double d = (row[x + 1] - row[x - 1]) * 0.5;
    return polarity > 0 ? d : -d;
}

// Centroid of a row's derivative under a window `half` wide around `centre`. False when the
// weighted derivative has no positive mass.
bool RowCentroid(const double* row, uint32_t w, int32_t polarity, double centre, double half,
                 double* out) {
    double num = 0.0, den = 0.0;
    for (uint32_t x = 1; x + 1 < w; ++x) {
        const double d = Slope(row, x, polarity) * Hamming(IQ_Dbl(x) - centre, half);
        num += d * IQ_Dbl(x);
        den += d;
    }
    if (!(den > 0.0)) return false;
    *out = num / den;
    return true;
}

// Least-squares line x = a + b (y - mid) through the valid centroids. False with fewer than
// three of them.
bool FitLine(const double* centres, const uint8_t* valid, uint32_t h, double* a, double* b,
             double* residual) {
    const double mid = (IQ_Dbl(h) - 1.0) * 0.5;
    double n = 0.0, sy = 0.0, sx = 0.0, syy = 0.0, sxy = 0.0;
    for (uint32_t y = 0; y < h; ++y) {
        if (valid[y] == 0) continue;
        const double t = IQ_Dbl(y) - mid;
        n += 1.0;
        sy += t;
        sx += centres[y];
        syy += t * t;
        sxy += t * centres[y];
    }
    if (n < 3.0) return false;
    const double det = n * syy - sy * sy;
    if (!(det > 0.0)) return false;
    *b = (n * sxy - sy * sx) / det;
    *a = (sx - *b * sy) / n;
    double ss = 0.0;
    for (uint32_t y = 0; y < h; ++y) {
        if (valid[y] == 0) continue;
        const double r = centres[y] - (*a + *b * (IQ_Dbl(y) - mid));
        ss += r * r;
    }
    *residual = sqrt(ss / n);
    return true;
}

// The first frequency at or after `from` (cycles per pixel) where the response falls below
// `level`, searched on the curve's grid and then bisected; 0 when it does not within the grid.
double Crossing(const IqSfrEdge& e, const double* lsf, uint32_t n, double centre, double spacing,
                uint32_t from, double level) {
    for (uint32_t k = from + 1; k < IQ_SFR_POINTS; ++k) {
        if (e.sfr[k] < level && e.sfr[k - 1] >= level) {
            double lo = IQ_Dbl(k - 1) * IQ_SFR_STEP, hi = IQ_Dbl(k) * IQ_SFR_STEP;
            for (int i = 0; i < kBisections; ++i) {
                const double m = 0.5 * (lo + hi);
                if (IQ_SfrResponseAt(lsf, n, centre, spacing, m) >= level) {
                    lo = m;
                } else {
                    hi = m;
                }
            }
            return 0.5 * (lo + hi);
        }
    }
    return 0.0;
}

}  // namespace

double IQ_SfrResponseAt(const double* lsf, uint32_t n, double centre, double spacing, double f) {
    double re = 0.0, im = 0.0, dc = 0.0;
    const double w = 2.0 * kPi * f * spacing;
    for (uint32_t j = 0; j < n; ++j) {
        const double phase = w * (IQ_Dbl(j) - centre);
        re += lsf[j] * cos(phase);
        im -= lsf[j] * sin(phase);
        dc += lsf[j];
    }
    if (!(dc > 0.0)) return 0.0;
    const double transfer = Sinc(2.0 * f * spacing) * Sinc(f * spacing);
    return sqrt(re * re + im * im) / dc / transfer;
}

IqStatus IQ_MeasureEdge(const double* linear, uint32_t width, uint32_t height, IqSfrEdge* out) {
    if (linear == nullptr || out == nullptr) return IQ_BAD_PARAM;
    if (width < 3 || height < 3) return IQ_FAIL;

    // Which way the edge runs: the larger sum of gradients lies across it.
    double gx = 0.0, gy = 0.0;
    for (uint32_t y = 1; y + 1 < height; ++y) {
        for (uint32_t x = 1; x + 1 < width; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            gx += fabs(linear[i + 1] - linear[i - 1]);
            gy += fabs(linear[i + width] - linear[i - width]);
        }
    }
    IqSfrEdge e;
    memset(&e, 0, sizeof e);
    e.horizontal = gy > gx ? 1u : 0u;
    const uint32_t W = e.horizontal != 0 ? height : width;  // across the edge
    const uint32_t H = e.horizontal != 0 ? width : height;  // along it
    if (W < IQ_SFR_MIN_ACROSS || H < IQ_SFR_MIN_ALONG) return IQ_FAIL;

    Buffers buf;
    const double* img = linear;
    if (e.horizontal != 0) {
        buf.turned = static_cast<double*>(IQ_AllocArray(uint64_t{W} * H, sizeof(double)));
        if (buf.turned == nullptr) return IQ_NO_MEMORY;
        // Row r of the turned region is column r of the region.
        for (uint32_t r = 0; r < H; ++r) {
            for (uint32_t c = 0; c < W; ++c) {
                buf.turned[static_cast<size_t>(r) * W + c] =
                    linear[static_cast<size_t>(c) * width + r];
            }
        }
        img = buf.turned;
    }
    auto Row = [&](uint32_t y) { return img + static_cast<size_t>(y) * W; };

    // Polarity: the sign of the mean derivative across the region.
    double total = 0.0;
    for (uint32_t y = 0; y < H; ++y) total += Row(y)[W - 1] - Row(y)[0];
    if (total == 0.0) return IQ_FAIL;
    e.polarity = total > 0.0 ? 1 : -1;

    buf.centres = static_cast<double*>(IQ_AllocArray(H, sizeof(double)));
    buf.valid = static_cast<uint8_t*>(IQ_AllocArray(H, 1));
    if (buf.centres == nullptr || buf.valid == nullptr) return IQ_NO_MEMORY;

    // First pass: a window the region's width around each row's steepest point.
    const double half = IQ_Dbl(W) * 0.5;
    for (uint32_t y = 0; y < H; ++y) {
        const double* row = Row(y);
        uint32_t best = 1;
        double bestSlope = -1.0;
        for (uint32_t x = 1; x + 1 < W; ++x) {
            const double d = Slope(row, x, e.polarity);
            if (d > bestSlope) {
                bestSlope = d;
                best = x;
            }
        }
        buf.valid[y] = RowCentroid(row, W, e.polarity, IQ_Dbl(best), half, &buf.centres[y]) ? 1 : 0;
    }
    double a = 0.0, b = 0.0, residual = 0.0;
    if (!FitLine(buf.centres, buf.valid, H, &a, &b, &residual)) return IQ_FAIL;
    const double mid = (IQ_Dbl(H) - 1.0) * 0.5;
    // Then under a window centred on the fitted line.
    for (int pass = 0; pass < kWindowedPasses; ++pass) {
        for (uint32_t y = 0; y < H; ++y) {
            const double at = a + b * (IQ_Dbl(y) - mid);
            buf.valid[y] = RowCentroid(Row(y), W, e.polarity, at, half, &buf.centres[y]) ? 1 : 0;
        }
        if (!FitLine(buf.centres, buf.valid, H, &a, &b, &residual)) return IQ_FAIL;
    }
    e.position = a;
    e.fitResidual = residual;
    e.angleDegrees = atan(b) * 180.0 / kPi;

    // Rows over a whole number of phase cycles, centred in the region.
    const double shift = fabs(b) * IQ_Dbl(H);
    uint32_t first = 0, rows = H;
    if (shift >= 1.0 && shift < IQ_Dbl(H)) {
        e.phaseCycles = IQ_Trunc32(shift);
        rows = IQ_Trunc32(IQ_Dbl(e.phaseCycles) / fabs(b));
        if (rows > H) rows = H;
        first = (H - rows) / 2u;
    } else {
        e.warnings |= IQ_SFR_SHORT;
    }
    e.rowsUsed = rows;
    {
        const double top = a + b * (IQ_Dbl(first) - mid);
        const double bottom = a + b * (IQ_Dbl(first + rows - 1u) - mid);
        const double margin = IQ_Dbl(W) * 0.2;
        const double lo = top < bottom ? top : bottom, hi = top < bottom ? bottom : top;
        if (lo < margin || hi > IQ_Dbl(W) - 1.0 - margin) e.warnings |= IQ_SFR_EDGE_NEAR_END;
    }

    // Projection onto the normal, binned at a quarter pixel, bin n/2 on the edge.
    const uint32_t n = W * IQ_SFR_OVERSAMPLE;
    const double spacing = 1.0 / IQ_Dbl(IQ_SFR_OVERSAMPLE);
    const double cosine = 1.0 / sqrt(1.0 + b * b);
    const double sign = e.polarity > 0 ? 1.0 : -1.0;
    buf.esf = static_cast<double*>(IQ_AllocArray(n, sizeof(double)));
    buf.counts = static_cast<uint32_t*>(IQ_AllocArray(n, sizeof(uint32_t)));
    buf.lsf = static_cast<double*>(IQ_AllocArray(n, sizeof(double)));
    if (buf.esf == nullptr || buf.counts == nullptr || buf.lsf == nullptr) return IQ_NO_MEMORY;
    for (uint32_t j = 0; j < n; ++j) {
        buf.esf[j] = 0.0;
        buf.counts[j] = 0;
    }
    auto Bin = [&](uint32_t x, uint32_t y, uint32_t* j) {
        const double at = a + b * (IQ_Dbl(y) - mid);
        const double t = sign * (IQ_Dbl(x) - at) * cosine / spacing + IQ_Dbl(n / 2u) + 0.5;
        if (!(t >= 0.0) || !(t < IQ_Dbl(n))) return false;
        *j = IQ_Trunc32(t);
        return true;
    };
    for (uint32_t y = first; y < first + rows; ++y) {
        const double* row = Row(y);
        for (uint32_t x = 0; x < W; ++x) {
            uint32_t j = 0;
            if (!Bin(x, y, &j)) continue;
            buf.esf[j] += row[x];
            buf.counts[j] += 1u;
        }
    }
    // Means, and empty bins interpolated between their filled neighbours.
    uint32_t filled = 0, last = n;
    for (uint32_t j = 0; j < n; ++j) {
        if (buf.counts[j] == 0) continue;
        buf.esf[j] /= IQ_Dbl(buf.counts[j]);
        ++filled;
        if (last == n) {
            for (uint32_t k = 0; k < j; ++k) buf.esf[k] = buf.esf[j];
        } else {
            for (uint32_t k = last + 1; k < j; ++k) {
                const double t = IQ_Dbl(k - last) / IQ_Dbl(j - last);
                buf.esf[k] = buf.esf[last] + (buf.esf[j] - buf.esf[last]) * t;
            }
        }
        last = j;
    }
    if (filled < n / 4u) return IQ_FAIL;
    for (uint32_t k = last + 1; k < n; ++k) buf.esf[k] = buf.esf[last];

    // The two levels from the outer quarters, and the scatter of the pixels there.
    double darkSum = 0.0, brightSum = 0.0;
    for (uint32_t j = 0; j < n / 4u; ++j) darkSum += buf.esf[j];
    for (uint32_t j = n - n / 4u; j < n; ++j) brightSum += buf.esf[j];
    e.dark = darkSum / IQ_Dbl(n / 4u);
    e.bright = brightSum / IQ_Dbl(n / 4u);
    const double step = e.bright - e.dark;
    if (!(step > 0.0)) return IQ_FAIL;
    // No ratio (0) when the dark level is below a millionth of the bright one.
    e.contrast = e.dark > e.bright * 1e-6 ? e.bright / e.dark : 0.0;
    double ss = 0.0, count = 0.0;
    for (uint32_t y = first; y < first + rows; ++y) {
        const double* row = Row(y);
        for (uint32_t x = 0; x < W; ++x) {
            uint32_t j = 0;
            if (!Bin(x, y, &j) || (j >= n / 4u && j < n - n / 4u)) continue;
            const double r = row[x] - buf.esf[j];
            ss += r * r;
            count += 1.0;
        }
    }
    e.noise = count > 0.0 ? sqrt(ss / count) / step : 0.0;
    // Two levels: on each side the outermost eighth and the eighth inside it agree.
    {
        const uint32_t q = n / 8u;
        double m[4] = {0.0, 0.0, 0.0, 0.0};
        for (uint32_t j = 0; j < q; ++j) {
            m[0] += buf.esf[j];
            m[1] += buf.esf[q + j];
            m[2] += buf.esf[n - 2u * q + j];
            m[3] += buf.esf[n - q + j];
        }
        const double limit = IQ_SFR_MAX_SLOPE * step * IQ_Dbl(q);
        if (fabs(m[1] - m[0]) > limit || fabs(m[3] - m[2]) > limit) {
            e.warnings |= IQ_SFR_NOT_TWO_LEVEL;
        }
        // And it rises in one step: from a tenth to nine tenths of the step within a sixth
        // of the region (a plateau of a second level spreads it wider).
        uint32_t lo = n / 2u, hi = n / 2u;
        while (lo > 0 && buf.esf[lo] > e.dark + 0.1 * step) --lo;
        while (hi + 1 < n && buf.esf[hi] < e.dark + 0.9 * step) ++hi;
        // Nor does it pass either level by more than a quarter of the step (a sharpened edge
        // overshoots less; a region reaching into a third level more).
        for (uint32_t j = 0; j < n; ++j) {
            if (buf.esf[j] > e.bright + 0.25 * step || buf.esf[j] < e.dark - 0.25 * step) {
                e.warnings |= IQ_SFR_NOT_TWO_LEVEL;
            }
        }
        const double rise = IQ_Dbl(hi - lo) * spacing;
        if (rise > IQ_Dbl(W) / 6.0) e.warnings |= IQ_SFR_NOT_TWO_LEVEL;
        // A Gaussian rises from a tenth to nine tenths over 2.563 sigma.
        const double s = rise / 2.563, L = IQ_Dbl(W) * 0.5;
        if (2.27 * s * s / (L * L) >= 0.01) e.warnings |= IQ_SFR_NARROW;
    }

    // Line spread under a Hamming window centred on its centroid.
    buf.lsf[0] = 0.0;
    buf.lsf[n - 1] = 0.0;
    double num = 0.0, den = 0.0;
    for (uint32_t j = 1; j + 1 < n; ++j) {
        buf.lsf[j] = (buf.esf[j + 1] - buf.esf[j - 1]) * 0.5;
        num += buf.lsf[j] * IQ_Dbl(j);
        den += buf.lsf[j];
    }
    if (!(den > 0.0)) return IQ_FAIL;
    const double centre = num / den;
    for (uint32_t j = 0; j < n; ++j) buf.lsf[j] *= Hamming(IQ_Dbl(j) - centre, IQ_Dbl(n) * 0.5);

    for (uint32_t k = 0; k < IQ_SFR_POINTS; ++k) {
        e.sfr[k] = IQ_SfrResponseAt(buf.lsf, n, centre, spacing, IQ_Dbl(k) * IQ_SFR_STEP);
    }
    e.mtf50 = Crossing(e, buf.lsf, n, centre, spacing, 0, 0.5);
    e.mtf10 = Crossing(e, buf.lsf, n, centre, spacing, 0, 0.1);
    // The peak up to the fall below one half, and half of it after the peak.
    uint32_t peakAt = 0;
    for (uint32_t k = 0; k < IQ_SFR_POINTS; ++k) {
        if (e.sfr[k] > e.sfr[peakAt]) peakAt = k;
        if (e.sfr[k] < 0.5) break;
    }
    e.peak = e.sfr[peakAt];
    e.mtf50p = Crossing(e, buf.lsf, n, centre, spacing, peakAt, 0.5 * e.peak);

    const double tilt = fabs(e.angleDegrees);
    if (tilt < IQ_SFR_MIN_ANGLE || tilt > IQ_SFR_MAX_ANGLE) e.warnings |= IQ_SFR_ANGLE;
    if (step < IQ_SFR_MIN_STEP || (e.contrast > 0.0 && e.contrast < IQ_SFR_MIN_RATIO)) {
        e.warnings |= IQ_SFR_LOW_CONTRAST;
    }
    if (e.noise > IQ_SFR_MAX_NOISE) e.warnings |= IQ_SFR_NOISY;
    if (e.fitResidual > IQ_SFR_MAX_RESIDUAL) e.warnings |= IQ_SFR_POOR_FIT;
    if (e.mtf50 == 0.0) e.warnings |= IQ_SFR_NO_MTF50;
    *out = e;
    return IQ_OK;
}
