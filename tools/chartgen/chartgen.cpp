// chartgen.cpp - lays out and draws synthetic photographs of the resolution chart.
//
// Drawing model: every shape gives the ink coverage of a subsample cell; each shape is
// rendered only over its own bounds at kSuper x kSuper subsamples per pixel, blurred in
// linear light by a separable Gaussian at that resolution and averaged over the pixel
// aperture in the same pass, and added to a frame of ink coverage. The paper is an
// axis-aligned rectangle whose blurred coverage is separable. Then reflectance, colour cast,
// an sRGB-like encoding, additive gray noise and rounding give the 8-bit picture.
#include "chartgen.h"

#include <math.h>
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "printed_chart.h"
#include "zr_sdk_iq_report.h"

namespace chartgen {
namespace {

// ---- Constants ----

constexpr double kDesignRows = 1080.0;  // rows of a picture the chart fills at its design size

// Reflectances in linear light.
constexpr double kPaper = 0.70;
constexpr double kInk = 0.025;
constexpr double kWall = 0.20;

// Ink coverage of the gray mat around the bar: reflectance 0.33.
constexpr double kMatInk = (kPaper - 0.33) / (kPaper - kInk);
// Stored as linear light, reflectance 0.33 would be dark to the bar scan (84 of 255): the mat
// of a linear rendering reflects 0.45 (115).
constexpr double kMatInkLinear = (kPaper - 0.45) / (kPaper - kInk);

// Subsamples per pixel along each axis.
constexpr int kSuper = 4;

// Wedge lines, in wedge-image columns: at most this wide, and the first line at least this
// far (bright columns) from the second, so the tracker's left window limit stays outside
// the first line and does not creep into the merged band.
constexpr double kMaxLineWidth = 2.4;
constexpr double kGuardGap = 4.0;

constexpr double kSqrt2 = 1.4142135623730951;

// Rows left blank at the end of the readout's scale, so a blurred end stays within it.
constexpr double kEndRows = 4.0;

// Length of the closing ramp at the end of every wedge, in chart units.
constexpr double kRampUnits = 8.0;

// Every wedge starts with a few rows of its lines drawn at kLeadInk of full ink: a step of
// about 30 levels, twice the start threshold of a blank-row wedge, so that the start row
// is where the blurred step is more than half up. Blur can only move that row down, and
// the lines' full-contrast top lies far enough below for moderate blur not to reach it.
// The tracker's first row (four below the start) lies wholly in the full-contrast lines:
// three lead rows for the upright groups, two for the diagonal one, whose pixels reach a
// row up and down and whose start is seen a row early.
constexpr double kLeadRows = 3.0;
constexpr double kLeadRowsDiagonal = 2.0;
constexpr double kLeadInk = 0.3;

// Decorations keep this many chart units (plus two pixels) away from what the analysis
// reads.
constexpr double kKeepOutUnits = 6.0;

// ---- Small helpers ----

double Dbl(uint32_t v) { return static_cast<double>(v); }
double Dbl(int64_t v) { return static_cast<double>(v); }

// Nearest whole number of a value from 0 to 2^32 - 1.
uint32_t RoundU(double v) { return static_cast<uint32_t>(floor(v + 0.5)); }

struct Box {
    double x0, y0, x1, y1;  // [x0, x1) x [y0, y1), image coordinates
};

using WedgeMap = WedgeFrame;

// Everything needed to draw one wedge.
struct WedgeDraw {
    WedgeLayout pub;
    double periodTerm;  // 2 * H * chartScale * columnsPerPixel: period = periodTerm / reading
    // Slot 5 only: the lines do not draw together about a column but toward the last line,
    // which runs straight once the first line's slope allows it (see LinesAt).
    bool straightLast;
    double straightFrom;  // reading distance from which the last line is straight
    // Over the last rampRows rows of the pattern (from reading distance rampFrom on) lines 2
    // to n widen until they close their gaps: a wedge still resolved there is lost where the
    // gaps close, before its end, which blur spreads downward but blur cannot reopen.
    double rampFrom, rampRows;
    double footprint;  // width of a subsample cell across the lines, in wedge columns
    // Slot 5 only: the last line starts with a thick head, the anchor's dark mark, whose
    // right end is the straight outer edge at image column clipRight.
    bool hasMark;
    double headLeft;   // the head reaches this many wedge columns left of the line's centre
    double headRight;  // and this many right of it,
    double headRow;    // down to this row; below it the head narrows to a plain line
    double clipRight;  // nothing of this wedge at x >= clipRight
};

// Line centres and width at reading distance D (frame rows from the lines' first row).
struct LineRow {
    double period;
    double guardWidth;  // line 1
    double width;       // lines 2 to n
    double x[9];
};

// In the diagonal wedge image a row takes every other pixel from the row below, so a line
// edge that moves more than a column per row shows a pixel of the wrong side between two of
// its own. A wedge whose outer lines draw together that fast at its start lets its first
// line take at most this slope and moves the rest, the last line least.
constexpr double kFirstLineSlope = 1.4;

void LinesAt(const WedgeDraw& w, double d, LineRow* row) {
    const WedgeLayout& p = w.pub;
    const double reading = p.startValue + p.spanValue * d / p.scaleRows;
    const double period = w.periodTerm / reading;
    const double plain = std::min(kMaxLineWidth, 0.5 * period);
    double width = plain;
    if (d > w.rampFrom && w.rampRows > 0.0) {
        width += (period - plain) * std::min(1.0, (d - w.rampFrom) / w.rampRows);
    }
    const uint32_t n = p.lines;
    if (w.straightLast) {
        // The last line moves by kFirstLineSlope + (n - 1) * dP/dD per row until that is 0,
        // then stands still; convergeColumn is its column at distance 0.
        const double dd = std::min(d, w.straightFrom);
        const double p0 = w.periodTerm / p.startValue;
        const double pd = w.periodTerm / (p.startValue + p.spanValue * dd / p.scaleRows);
        const double last = p.convergeColumn + kFirstLineSlope * dd + Dbl(n - 1u) * (pd - p0);
        for (uint32_t i = 1; i <= n; ++i) row->x[i - 1] = last - Dbl(n - i) * period;
    } else {
        const double mid = 0.5 * Dbl(n + 1u);
        for (uint32_t i = 1; i <= n; ++i) {
            row->x[i - 1] = p.convergeColumn + (Dbl(i) - mid) * period;
        }
    }
    // The first line keeps its full width where the others thin out: the tracker's left
    // window limit is taken from it after the loss.
    row->x[0] = std::min(row->x[0], row->x[1] - 0.5 * (kMaxLineWidth + width) - kGuardGap);
    row->period = period;
    row->guardWidth = kMaxLineWidth;
    row->width = width;
}

// Fraction of the cell [c - f/2, c + f/2] covered by the line [x - lw/2, x + lw/2].
double Overlap(double c, double f, double x, double lw) {
    const double lo = std::max(c - 0.5 * f, x - 0.5 * lw);
    const double hi = std::min(c + 0.5 * f, x + 0.5 * lw);
    return hi > lo ? (hi - lo) / f : 0.0;
}

// The same for a line reaching `left` columns left and `right` columns right of x.
double Overlap(double c, double f, double x, double left, double right) {
    const double lo = std::max(c - 0.5 * f, x - left);
    const double hi = std::min(c + 0.5 * f, x + right);
    return hi > lo ? (hi - lo) / f : 0.0;
}

// Reach of slot 5's last line at wedge-image row r on one side: the head's reach down to
// headRow, then narrowing by kHeadTaper columns per row to the other lines' half width. Its
// sides stay steep in the wedge image, so the resampling's row-to-row shift of odd columns
// cannot break them into separate dark pixels.
constexpr double kHeadTaper = 0.2;

double HeadReach(const WedgeDraw& w, double reach, double r, double lineWidth) {
    if (r <= w.headRow) return reach;
    return std::max(0.5 * lineWidth, reach - kHeadTaper * (r - w.headRow));
}

// ---- Shapes ----

class Shape {
public:
    explicit Shape(const Box& b) : box(b) {}
    virtual ~Shape() = default;
    // Ink coverage, 0 to 1, of the subsample cell centred at (x, y).
    virtual double Cover(double x, double y) const = 0;
    Box box;
};

class RectShape : public Shape {
public:
    explicit RectShape(const Box& b) : Shape(b) {}
    double Cover(double x, double y) const override {
        return (x >= box.x0 && x < box.x1 && y >= box.y0 && y < box.y1) ? 1.0 : 0.0;
    }
};

// The reference bar: horizontal top and bottom edges, sides leaning so that the top lies
// to the right. The left side passes through (leftX, refY) with `slope` pixels of x per
// pixel of y upward.
//
// The bar sits on a gray mat `mat` pixels wide: next to the mat's gray a blurred pixel just
// inside the bar stays dark (100 or below) for much more blur than next to white paper, so
// the scan measures the same bar until the blur is about 2 pixels, while a half-covered
// pixel on the bar's edge stays bright.
class BarShape : public Shape {
public:
    BarShape(double top, double bottom, double leftX, double refY, double slope, double run,
             double mat, double matInk)
        : Shape(Box{leftX - mat - 1.0, top - mat,
                    leftX + slope * (refY - top + mat) + run + mat + 1.0, bottom + mat}),
          top_(top),
          bottom_(bottom),
          leftX_(leftX),
          refY_(refY),
          slope_(slope),
          run_(run),
          mat_(mat),
          matInk_(matInk) {}
    double Cover(double x, double y) const override {
        if (y < top_ - mat_ || y >= bottom_ + mat_) return 0.0;
        const double left = leftX_ + slope_ * (refY_ - y);
        if (y >= top_ && y < bottom_ && x >= left && x < left + run_) return 1.0;
        return (x >= left - mat_ && x < left + run_ + mat_) ? matInk_ : 0.0;
    }

private:
    double top_, bottom_, leftX_, refY_, slope_, run_, mat_, matInk_;
};

// A rectangle turned by `angle` about its centre.
class TurnedRect : public Shape {
public:
    TurnedRect(double cx, double cy, double halfLength, double halfWidth, double angle)
        : Shape(Box{cx - Reach(halfLength, halfWidth, cos(angle), sin(angle)),
                    cy - Reach(halfLength, halfWidth, sin(angle), cos(angle)),
                    cx + Reach(halfLength, halfWidth, cos(angle), sin(angle)),
                    cy + Reach(halfLength, halfWidth, sin(angle), cos(angle))}),
          cx_(cx),
          cy_(cy),
          hl_(halfLength),
          hw_(halfWidth),
          cos_(cos(angle)),
          sin_(sin(angle)) {}
    double Cover(double x, double y) const override {
        const double dx = x - cx_, dy = y - cy_;
        const double along = dx * cos_ + dy * sin_;
        const double across = -dx * sin_ + dy * cos_;
        return (fabs(along) <= hl_ && fabs(across) <= hw_) ? 1.0 : 0.0;
    }

private:
    // Half the extent along one axis of a rectangle turned by the angle with these cos, sin.
    static double Reach(double halfLength, double halfWidth, double a, double b) {
        return fabs(halfLength * a) + fabs(halfWidth * b);
    }
    double cx_, cy_, hl_, hw_, cos_, sin_;
};

class DiamondShape : public Shape {
public:
    DiamondShape(double cx, double cy, double half)
        : Shape(Box{cx - half, cy - half, cx + half, cy + half}), cx_(cx), cy_(cy), half_(half) {}
    double Cover(double x, double y) const override {
        return (fabs(x - cx_) + fabs(y - cy_) <= half_) ? 1.0 : 0.0;
    }

private:
    double cx_, cy_, half_;
};

// A ring with spokes.
class WheelShape : public Shape {
public:
    WheelShape(double cx, double cy, double radius, double thick)
        : Shape(Box{cx - radius - thick, cy - radius - thick, cx + radius + thick,
                    cy + radius + thick}),
          cx_(cx),
          cy_(cy),
          r_(radius),
          t_(thick) {}
    double Cover(double x, double y) const override {
        const double dx = x - cx_, dy = y - cy_;
        const double d = sqrt(dx * dx + dy * dy);
        if (fabs(d - r_) <= 0.5 * t_) return 1.0;
        if (d > r_) return 0.0;
        // Four spokes through the centre: horizontal, vertical and the two diagonals.
        const double h = 0.5 * t_;
        if (fabs(dx) <= h || fabs(dy) <= h) return 1.0;
        if (fabs(dx - dy) <= h * kSqrt2 || fabs(dx + dy) <= h * kSqrt2) return 1.0;
        return 0.0;
    }

private:
    double cx_, cy_, r_, t_;
};

// A dark square with a bright ring and a dark centre, as at the chart's middle.
class TargetShape : public Shape {
public:
    TargetShape(const Box& b, double ringRadius, double ringThick)
        : Shape(b), rr_(ringRadius), rt_(ringThick) {}
    double Cover(double x, double y) const override {
        if (x < box.x0 || x >= box.x1 || y < box.y0 || y >= box.y1) return 0.0;
        const double dx = x - 0.5 * (box.x0 + box.x1), dy = y - 0.5 * (box.y0 + box.y1);
        const double d = sqrt(dx * dx + dy * dy);
        return fabs(d - rr_) <= 0.5 * rt_ ? 0.0 : 1.0;
    }

private:
    double rr_, rt_;
};

// Horizontal dark bars in a rectangle, their period going linearly from `p0` at the top to
// `p1` at the bottom; half of each period is dark, starting with a dark bar at the top.
class StripesShape : public Shape {
public:
    StripesShape(const Box& b, double p0, double p1) : Shape(b), p0_(p0), p1_(p1) {}
    double Cover(double x, double y) const override {
        if (x < box.x0 || x >= box.x1 || y < box.y0 || y >= box.y1) return 0.0;
        const double t = (y - box.y0) / (box.y1 - box.y0);
        const double g = (p1_ - p0_) / (box.y1 - box.y0);  // change of period per pixel
        // Number of periods from the top: the integral of dy / period(y).
        const double phase =
            fabs(g) < 1e-12 ? (y - box.y0) / p0_ : log((p0_ + (p1_ - p0_) * t) / p0_) / g;
        return (phase - floor(phase)) < 0.5 ? 1.0 : 0.0;
    }

private:
    double p0_, p1_;
};

// A straight stroke of half width `hw` from (x0, y0) to (x1, y1), in image coordinates.
class StrokeShape : public Shape {
public:
    StrokeShape(double x0, double y0, double x1, double y1, double hw)
        : Shape(Box{std::min(x0, x1) - hw, std::min(y0, y1) - hw, std::max(x0, x1) + hw,
                    std::max(y0, y1) + hw}),
          x0_(x0),
          y0_(y0),
          dx_(x1 - x0),
          dy_(y1 - y0),
          hw_(hw) {}
    double Cover(double x, double y) const override {
        const double len2 = dx_ * dx_ + dy_ * dy_;
        double t = len2 > 0.0 ? ((x - x0_) * dx_ + (y - y0_) * dy_) / len2 : 0.0;
        t = std::min(1.0, std::max(0.0, t));
        const double ex = x - (x0_ + t * dx_), ey = y - (y0_ + t * dy_);
        return ex * ex + ey * ey <= hw_ * hw_ ? 1.0 : 0.0;
    }

private:
    double x0_, y0_, dx_, dy_, hw_;
};

class WedgeShape : public Shape {
public:
    WedgeShape(const Box& b, const WedgeDraw& w) : Shape(b), w_(w) {}
    double Cover(double x, double y) const override {
        const WedgeLayout& p = w_.pub;
        const WedgeMap& m = p.frame;
        const double r = m.r0 + m.rx * x + m.ry * y;
        const double c = m.c0 + m.cx * x + m.cy * y;
        if (w_.hasMark && x >= w_.clipRight) return 0.0;
        if (c < 0.0 || c >= p.frameColumns || r >= p.patternTop + p.drawnRows) return 0.0;
        const double f = w_.footprint;
        const uint32_t n = p.lines;
        LineRow row;
        LinesAt(w_, r - p.patternTop, &row);
        // Slot 5's head: full ink from its own top corner, where its upper side meets the
        // outer edge, whatever the pattern's first rows are; no row of the wedge image cuts
        // it across.
        double head = 0.0;
        if (w_.hasMark) {
            head = Overlap(c, f, row.x[n - 1u], HeadReach(w_, w_.headLeft, r, row.width),
                           HeadReach(w_, w_.headRight, r, row.width));
        }
        if (r < p.patternTop) return std::min(head, 1.0);
        const double ink = r < p.patternTop + p.leadRows ? kLeadInk : 1.0;
        double cover = Overlap(c, f, row.x[0], row.guardWidth);
        const double t = (c - row.x[1]) / row.period + 2.0;  // lines 2 to n: evenly spaced
        const double nearest = floor(t + 0.5);
        for (double i = nearest - 1.0; i <= nearest + 1.0; i += 1.0) {
            if (i < 2.0 || i > Dbl(n)) continue;
            cover += Overlap(c, f, row.x[static_cast<size_t>(i) - 1u], row.width);
        }
        return std::min(std::max(head, ink * cover), 1.0);
    }

private:
    WedgeDraw w_;
};

// ---- Filter ----

// Weights of one output pixel over subsamples: the Gaussian (integrated over each
// subsample) convolved with the pixel's box aperture. weights[m - lo] applies to the
// subsample m places after the pixel's first subsample.
struct Filter {
    int lo = 0, hi = 0;  // subsample offsets covered
    int radius = 0;      // pixels an output pixel can lie outside a shape's bounds
    std::vector<double> weights;
};

double Phi(double z) { return 0.5 * erfc(-z / kSqrt2); }

Filter MakeFilter(double sigma) {
    Filter f;
    const double s = sigma * kSuper;  // in subsamples
    const int rg = s > 0.0 ? static_cast<int>(ceil(4.0 * s)) : 0;
    std::vector<double> g(static_cast<size_t>(2 * rg + 1), 0.0);
    if (rg == 0) {
        g[0] = 1.0;
    } else {
        double sum = 0.0;
        for (int d = -rg; d <= rg; ++d) {
            const double v = Phi((d + 0.5) / s) - Phi((d - 0.5) / s);
            g[static_cast<size_t>(d + rg)] = v;
            sum += v;
        }
        for (double& v : g) v /= sum;
    }
    f.lo = -rg;
    f.hi = kSuper - 1 + rg;
    f.weights.assign(static_cast<size_t>(f.hi - f.lo + 1), 0.0);
    for (int m = f.lo; m <= f.hi; ++m) {
        double w = 0.0;
        for (int j = 0; j < kSuper; ++j) {
            const int d = m - j;
            if (d >= -rg && d <= rg) w += g[static_cast<size_t>(d + rg)];
        }
        f.weights[static_cast<size_t>(m - f.lo)] = w / kSuper;
    }
    f.radius = (rg + kSuper - 1) / kSuper + 1;
    return f;
}

// A shape drawn turned clockwise by an angle about a centre: its coverage at a point is the
// level shape's at the point turned back; its box the turned box's bounds.
class TurnedShape : public Shape {
public:
    TurnedShape(const Shape& inner, double cx, double cy, double c, double s)
        : Shape(Bounds(inner.box, cx, cy, c, s)), inner_(inner), cx_(cx), cy_(cy), c_(c), s_(s) {}
    double Cover(double x, double y) const override {
        const double dx = x - cx_, dy = y - cy_;
        return inner_.Cover(dx * c_ + dy * s_ + cx_, -dx * s_ + dy * c_ + cy_);
    }

private:
    static Box Bounds(const Box& b, double cx, double cy, double c, double s) {
        const double xs[2] = {b.x0, b.x1}, ys[2] = {b.y0, b.y1};
        Box out = {1e300, 1e300, -1e300, -1e300};
        for (double x : xs) {
            for (double y : ys) {
                const double dx = x - cx, dy = y - cy;
                const double tx = dx * c - dy * s + cx, ty = dx * s + dy * c + cy;
                out = {std::min(out.x0, tx), std::min(out.y0, ty), std::max(out.x1, tx),
                       std::max(out.y1, ty)};
            }
        }
        return out;
    }
    const Shape& inner_;
    double cx_, cy_, c_, s_;
};

// Renders one shape, blurred and averaged over pixels, into the frame's ink coverage.
void RenderShape(const Shape& shape, const Filter& f, uint32_t W, uint32_t H,
                 std::vector<float>* ink) {
    const int64_t w = W, h = H, S = kSuper;
    // Subsamples where the shape can be nonzero, kept within reach of the frame.
    const int64_t bx0 = std::max<int64_t>(static_cast<int64_t>(floor(shape.box.x0)), -f.radius);
    const int64_t by0 = std::max<int64_t>(static_cast<int64_t>(floor(shape.box.y0)), -f.radius);
    const int64_t bx1 = std::min<int64_t>(static_cast<int64_t>(ceil(shape.box.x1)), w + f.radius);
    const int64_t by1 = std::min<int64_t>(static_cast<int64_t>(ceil(shape.box.y1)), h + f.radius);
    if (bx0 >= bx1 || by0 >= by1) return;
    // Output pixels the shape reaches.
    const int64_t qx0 = std::max<int64_t>(bx0 - f.radius, 0);
    const int64_t qx1 = std::min<int64_t>(bx1 + f.radius, w);
    const int64_t qy0 = std::max<int64_t>(by0 - f.radius, 0);
    const int64_t qy1 = std::min<int64_t>(by1 + f.radius, h);
    if (qx0 >= qx1 || qy0 >= qy1) return;

    const int64_t sx0 = bx0 * S, sx1 = bx1 * S, sy0 = by0 * S, sy1 = by1 * S;
    const int64_t cols = qx1 - qx0;
    const size_t rows = static_cast<size_t>(sy1 - sy0);
    // Horizontally filtered subsample rows: one value per output column.
    std::vector<float> across(rows * static_cast<size_t>(cols), 0.0f);
    std::vector<double> cover(static_cast<size_t>(sx1 - sx0), 0.0);
    for (int64_t sy = sy0; sy < sy1; ++sy) {
        const double y = (Dbl(sy) + 0.5) / kSuper;
        bool any = false;
        for (int64_t sx = sx0; sx < sx1; ++sx) {
            const double v = shape.Cover((Dbl(sx) + 0.5) / kSuper, y);
            cover[static_cast<size_t>(sx - sx0)] = v;
            any = any || v > 0.0;
        }
        if (!any) continue;
        float* out = &across[static_cast<size_t>(sy - sy0) * static_cast<size_t>(cols)];
        for (int64_t q = qx0; q < qx1; ++q) {
            const int64_t first = std::max(q * S + f.lo, sx0);
            const int64_t last = std::min(q * S + f.hi, sx1 - 1);
            double sum = 0.0;
            for (int64_t sx = first; sx <= last; ++sx) {
                sum += cover[static_cast<size_t>(sx - sx0)] *
                       f.weights[static_cast<size_t>(sx - q * S - f.lo)];
            }
            out[q - qx0] = static_cast<float>(sum);
        }
    }
    std::vector<double> acc(static_cast<size_t>(cols));
    for (int64_t q = qy0; q < qy1; ++q) {
        std::fill(acc.begin(), acc.end(), 0.0);
        const int64_t first = std::max(q * S + f.lo, sy0);
        const int64_t last = std::min(q * S + f.hi, sy1 - 1);
        for (int64_t sy = first; sy <= last; ++sy) {
            const double wt = f.weights[static_cast<size_t>(sy - q * S - f.lo)];
            const float* in = &across[static_cast<size_t>(sy - sy0) * static_cast<size_t>(cols)];
            for (int64_t i = 0; i < cols; ++i)
                acc[static_cast<size_t>(i)] += wt * static_cast<double>(in[i]);
        }
        float* dst = &(*ink)[static_cast<size_t>(q) * W + static_cast<size_t>(qx0)];
        for (int64_t i = 0; i < cols; ++i) {
            dst[i] += static_cast<float>(acc[static_cast<size_t>(i)]);
        }
    }
}

// Blurred, pixel-averaged coverage of [a, b) along one axis, for pixels 0 to n - 1.
std::vector<double> EdgeProfile(double a, double b, uint32_t n, double sigma) {
    std::vector<double> p(n, 0.0);
    constexpr int kSteps = 16;
    for (uint32_t i = 0; i < n; ++i) {
        double sum = 0.0;
        for (int k = 0; k < kSteps; ++k) {
            const double t = Dbl(i) + (k + 0.5) / kSteps;
            if (sigma > 0.0) {
                sum += Phi((b - t) / sigma) - Phi((a - t) / sigma);
            } else {
                sum += (t >= a && t < b) ? 1.0 : 0.0;
            }
        }
        p[i] = sum / kSteps;
    }
    return p;
}

// The paper's coverage at a point t between edges a and b, blurred by sigma.
double PaperAt(double t, double a, double b, double sigma) {
    if (sigma > 0.0) return Phi((b - t) / sigma) - Phi((a - t) / sigma);
    return (t >= a && t < b) ? 1.0 : 0.0;
}

// ---- Noise ----

// splitmix64: small, fast and the same everywhere.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in (0, 1).
    double Uniform() { return (static_cast<double>(Next() >> 11) + 0.5) / 9007199254740992.0; }
    double Gauss() {
        if (haveSpare_) {
            haveSpare_ = false;
            return spare_;
        }
        const double r = sqrt(-2.0 * log(Uniform()));
        const double a = 6.283185307179586 * Uniform();
        spare_ = r * sin(a);
        haveSpare_ = true;
        return r * cos(a);
    }

private:
    uint64_t state_;
    bool haveSpare_ = false;
    double spare_ = 0.0;
};

// ---- Layout ----

bool Fail(std::string* error, const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
}

std::string Num(double v) {
    char buf[64];
    snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// Internal layout: the public one plus what drawing needs.
struct Plan {
    ChartLayout pub;
    WedgeDraw wedges[kSlotCount];
    // The bar as drawn: its left side passes through (barLeftX, barRefY) with barSlope pixels
    // of x per pixel of y upward.
    double barTopEdge, barBottomEdge, barLeftX, barRefY, barSlope, barRun;
    double matInk = kMatInk;
    bool marks = false;
    // Chart origin (the bar's middle column, its top edge) in the picture.
    double originX, originY;
    bool slantedSquares = false;
    // The anchor's straight outer edge: stripes from this column to the right.
    double stripesLeft;
    // Kept clear of decorations: the paper around the bar and the anchor's box.
    Box barKeep, anchorKeep;
};

double ChartX(const Plan& p, double x) { return p.originX + x * p.pub.unit; }
double ChartY(const Plan& p, double y) { return p.originY + y * p.pub.unit; }

// A printed field in the picture: its corner in pixels, its sides in pixels (pixel steps for
// the diagonal fields).
struct PixelField {
    double x, y, width, height;
};

PixelField FieldInPixels(const Plan& plan, const printed::Field& f) {
    const double u = plan.pub.unit;
    return PixelField{ChartX(plan, f.x), ChartY(plan, f.y), f.width * u, f.height * u};
}

// The frame of slot `slot`'s field: frame rows run along the wedge from the field's starting
// edge, columns across it from its starting side.
WedgeMap MapFor(uint32_t slot, const PixelField& g) {
    const double x = g.x, y = g.y, w = g.width, h = g.height;
    switch (slot) {
        case 0:
        case 1:  // down the field, columns left to right
            return WedgeMap{-y, 0, 1, -x, 1, 0};
        case 2:  // from the right edge leftward, columns top to bottom
            return WedgeMap{x + w, -1, 0, -y, 0, 1};
        case 3:  // from the left edge rightward, columns bottom to top
            return WedgeMap{-x, 1, 0, y + h, 0, -1};
        case 4:  // down-right from the edge through the left corner, columns up-right
            return WedgeMap{-x - y, 1, 1, -x + y, 1, -1};
        default: {  // down-left from the edge through the top corner, columns down-right
            const double tx = x + w, ty = y - w;
            return WedgeMap{tx - ty, -1, 1, -tx - ty, 1, 1};
        }
    }
}

// The image point of frame point (r, c): the map's inverse.
void Unmap(const WedgeMap& m, double r, double c, double* x, double* y) {
    const double det = m.rx * m.cy - m.ry * m.cx;
    const double a = r - m.r0, b = c - m.c0;
    *x = (m.cy * a - m.ry * b) / det;
    *y = (m.rx * b - m.cx * a) / det;
}

// Image bounds of the frame box [r0, r1) x [c0, c1).
Box FrameBounds(const WedgeMap& m, double r0, double r1, double c0, double c1) {
    Box b = {1e300, 1e300, -1e300, -1e300};
    const double rs[2] = {r0, r1}, cs[2] = {c0, c1};
    for (double r : rs) {
        for (double c : cs) {
            double x, y;
            Unmap(m, r, c, &x, &y);
            b = Box{std::min(b.x0, x), std::min(b.y0, y), std::max(b.x1, x), std::max(b.y1, y)};
        }
    }
    return b;
}

// Lays out slot 5 around its anchor. The field's right-most corner lies at image column
// cornerX; the column k pixels left of it crosses the frame at row k, column width - k, the
// middle of the last line's head there, a pixels tall in that column. The head's right end is
// the straight outer edge `edge` pixels right of that column. The pattern's faint lead starts
// just above the head's top corner, so the lines begin there.
bool PlaceMark(double k, double a, double edge, double cornerX, double lead, double blankRows,
               WedgeDraw* d) {
    WedgeLayout& p = d->pub;
    const uint32_t n = p.lines;
    const double W = p.frameColumns;
    const double markRow = k, markColumn = W - k;
    const double half = 0.5 * a;
    d->clipRight = cornerX - k + edge;
    // Frame column of the outer edge in row r (image x = clipRight, mapped).
    auto EdgeColumn = [&](double r) { return r + W + 2.0 * (d->clipRight - cornerX); };
    auto LastLine = [&](double r) {
        LineRow row;
        LinesAt(*d, r - p.patternTop, &row);
        return row.x[n - 1u];
    };
    p.leadRows = lead;
    p.patternTop = std::max(0.0, k - a);
    for (int pass = 0; pass < 60; ++pass) {
        // The last line through the mark's point.
        p.convergeColumn = 0.0;
        p.convergeColumn = markColumn - LastLine(markRow);
        // The mark column crosses the head's upper side half the mark above that point and
        // its lower side half the mark below it: there (a pixel up or down in the image is a
        // row and a column back or on in the frame) the head's reach is measured.
        d->headLeft = LastLine(markRow - half) - (markColumn - half);
        d->headRight = (markColumn + half) - LastLine(markRow + half);
        d->headRow = markRow + half + 1.0;
        // The head's top corner.
        double lo = 0.0, hi = markRow;
        for (int it = 0; it < 60; ++it) {
            const double mid = 0.5 * (lo + hi);
            if (LastLine(mid) - d->headLeft > EdgeColumn(mid)) {
                lo = mid;
            } else {
                hi = mid;
            }
        }
        const double top = hi - 0.75;
        if (top < blankRows + 1.0) return false;
        if (fabs(top - p.patternTop) < 1e-7) {
            // The head stays off the frame's last two columns (on the smallest charts, with
            // half a row above the lines, off the last half column).
            const double clear = blankRows < 0.0 ? 0.5 : 2.0;
            for (double r = hi; r < d->headRow + 100.0; r += 0.25) {
                const double right = LastLine(r) + HeadReach(*d, d->headRight, r, kMaxLineWidth);
                if (std::min(right, EdgeColumn(r)) > W - clear) return false;
            }
            return true;
        }
        p.patternTop = top;
    }
    return false;
}

// The options a chart can be drawn with; false with the reason otherwise.
bool CheckOptions(const ChartOptions& o, std::string* error) {
    if (o.width < 640 || o.height < 480 || o.width > 6000 || o.height > 4000) {
        return Fail(error, "frame " + std::to_string(o.width) + "x" + std::to_string(o.height) +
                               " outside 640x480 to 6000x4000");
    }
    if (!isfinite(o.scale) || o.scale <= 0.0) return Fail(error, "chart scale must be positive");
    if (o.scale < printed::kMinScale || o.scale > printed::kMaxScale) {
        return Fail(error, "chart scale " + Num(o.scale) + " outside " + Num(printed::kMinScale) +
                               " to " + Num(printed::kMaxScale));
    }
    if (!isfinite(o.blur) || o.blur < 0.0 || o.blur > 20.0) {
        return Fail(error, "blur sigma must lie in 0 to 20 pixels");
    }
    if (!isfinite(o.rotate) || o.rotate < -10.0 || o.rotate > 10.0) {
        return Fail(error, "the turn must lie in -10 to 10 degrees");
    }
    if (!isfinite(o.noise) || o.noise < 0.0 || o.noise > 128.0) {
        return Fail(error, "noise must lie in 0 to 128 levels");
    }
    const double casts[3] = {o.castR, o.castG, o.castB};
    for (double c : casts) {
        if (!isfinite(c) || c <= 0.0 || c > 4.0) {
            return Fail(error, "colour cast gains must lie in (0, 4]");
        }
    }

    return true;
}

// The chart's size and place in the frame, and the bar as printed.
void PlaceBar(const ChartOptions& o, Plan* plan) {
    ChartLayout& L = plan->pub;
    L.chartScale = o.scale;
    L.unit = o.scale * Dbl(o.height) / kDesignRows;
    // The bar's middle on the middle of the frame's middle column (pixel W / 2).
    plan->originX = 0.5 * Dbl(o.width) + 0.5;
    plan->originY = 0.5 * Dbl(o.height) - printed::kBarTopAboveMiddle * L.unit;
    plan->barTopEdge = ChartY(*plan, 0.0);
    plan->barBottomEdge = ChartY(*plan, printed::kBarBottom);
    plan->barRefY = plan->barBottomEdge;
    plan->barLeftX = ChartX(*plan, printed::kBarLeft);
    plan->barSlope = printed::kBarLean / printed::kBarHeight;
    plan->barRun = printed::kBarRun * L.unit;
    L.barTopEdge = plan->barTopEdge;
    L.barBottomEdge = plan->barBottomEdge;
    L.barLeftX = plan->barLeftX;
    L.barRightX = ChartX(*plan, printed::kBarRight);
    L.barRun = plan->barRun;
    // No decoration within 134 units of the bar's middle column, from 88 units above its top
    // down to just below it, nor in the anchor's box.
    plan->barKeep = Box{ChartX(*plan, -134.0), ChartY(*plan, -88.0), ChartX(*plan, 134.0),
                        plan->barBottomEdge + 2.0};
    plan->anchorKeep = Box{ChartX(*plan, printed::kAnchorBoxX), ChartY(*plan, printed::kAnchorBoxY),
                           ChartX(*plan, printed::kAnchorBoxX + printed::kAnchorBoxSide),
                           ChartY(*plan, printed::kAnchorBoxY + printed::kAnchorBoxSide)};
    L.anchorLeft = plan->anchorKeep.x0;
    L.anchorTop = plan->anchorKeep.y0;
    L.anchorSide = printed::kAnchorBoxSide * L.unit;
}

// The anchor's mark: the right-most corner's column of slot 5's field, the distance k of the
// mark's column left of it and the mark's height a, in pixels.
struct AnchorMark {
    double cornerX;
    double k;
    double a;
    double edge;  // the least reach of the head's right end beyond the mark's column
};

// Places slot 5's mark as tall as the chart allows, its outer edge two and a half pixels
// right of the mark's column; on small charts nearer, then smaller. False when no size fits.
bool FitMark(const AnchorMark& mark, WedgeDraw* d, Plan* plan) {
    const double lead = d->pub.leadRows;
    bool placed = false;
    // Rows kept clear above the lines in the field's frame: three, two, then on the smallest
    // charts half a row or none (the head's top corner on the field's edge).
    for (const double blank : {2.0, 1.0, -0.5, -1.0}) {
        if (placed) break;
        for (double size = mark.a; size >= 1.0 && !placed; size -= 0.25) {
            for (double edge = mark.edge + 1.0; edge >= mark.edge && !placed; edge -= 0.5) {
                placed = PlaceMark(mark.k, size, edge, mark.cornerX, lead, blank, d);
            }
        }
    }
    if (!placed) return false;
    // The straight outer edge of the stripes mirrors the mark's about the corner's column,
    // the middle of the band of bare paper between them.
    plan->stripesLeft = 2.0 * mark.cornerX - d->clipRight;
    return true;
}

// The frame of slot s from its printed field: the map and the field's extent in frame rows
// and columns.
void FrameWedge(uint32_t s, Plan* plan) {
    const PixelField g = FieldInPixels(*plan, printed::kWedges[s].field);
    WedgeLayout& p = plan->wedges[s].pub;
    p.frame = MapFor(s, g);
    if (s < 2u) {
        p.frameColumns = g.width;
        p.frameRows = g.height;
    } else if (s < 4u) {
        p.frameColumns = g.height;
        p.frameRows = g.width;
    } else if (s == 4u) {
        p.frameColumns = 2.0 * g.width;
        p.frameRows = 2.0 * g.height;
    } else {
        p.frameColumns = 2.0 * g.height;
        p.frameRows = 2.0 * g.width;
    }
}

// The drawing of the wedge of slot s in its frame (set by FrameWedge), from its printed field and
// scale, and (slot 5) the mark placed by the anchor.
bool PlanWedge(uint32_t s, const AnchorMark& mark, Plan* plan, std::string* error) {
    ChartLayout& L = plan->pub;
    const double u = L.unit;
    const printed::Wedge& pw = printed::kWedges[s];
    WedgeDraw& d = plan->wedges[s];
    WedgeLayout& p = d.pub;
    p.group = pw.group;
    p.wedge = pw.wedge;
    p.lines = pw.lines;
    p.startValue = pw.start;
    p.spanValue = pw.span;
    p.columnsPerPixel = p.group == 2 ? kSqrt2 : 1.0;
    const double rowsPerUnit = u * p.columnsPerPixel;
    p.scaleRows = pw.length * rowsPerUnit;
    p.drawnRows = p.scaleRows - kEndRows;
    if (pw.linesEnd > 0.0) p.drawnRows = std::min(p.drawnRows, pw.linesEnd * rowsPerUnit);
    p.leadRows = p.group == 2 ? kLeadRowsDiagonal : kLeadRows;
    p.patternTop = pw.top * rowsPerUnit;  // slot 5: follows from the mark, below
    d.periodTerm = 2.0 * Dbl(L.height) * L.chartScale * p.columnsPerPixel;
    d.rampRows = 0;  // set once the lines' first row is known
    d.rampFrom = 0;
    d.footprint = p.columnsPerPixel / kSuper;
    d.hasMark = s == 5;
    d.straightLast = s == 5;
    // dP/dD = -periodTerm * (K / L) / reading^2: the last line stops where
    // (n - 1) * dP/dD = -kFirstLineSlope.
    const double still =
        sqrt(Dbl(p.lines - 1u) * d.periodTerm * p.spanValue / (kFirstLineSlope * p.scaleRows));
    d.straightFrom = std::max(0.0, (still - p.startValue) * p.scaleRows / p.spanValue);
    d.headLeft = 0;
    d.headRight = 0;
    d.headRow = 0;
    d.clipRight = 0;

    LineRow first;
    if (s == 5) {
        if (!FitMark(mark, &d, plan)) return Fail(error, "chart too small for the anchor mark");
    } else {
        p.convergeColumn = 0.0;
        LinesAt(d, 0.0, &first);
        const double lo = first.x[0] - 0.5 * first.guardWidth;
        const double hi = first.x[p.lines - 1u] + 0.5 * first.width;
        p.convergeColumn = 0.5 * p.frameColumns - 0.5 * (lo + hi);
    }
    d.rampRows = kRampUnits * rowsPerUnit;
    p.closingRows = d.rampRows;
    d.rampFrom = p.drawnRows - d.rampRows;
    // Where the lines lie across the frame, at their widest.
    p.lineLeft = 1e300;
    p.lineRight = -1e300;
    for (double r = 0.0; r <= p.drawnRows; r += 0.25) {
        LineRow row;
        LinesAt(d, r, &row);
        // (Slot 5's head beyond its last line lies at the field's corner, cut by the outer
        // edge.)
        const double right = row.x[p.lines - 1u] + 0.5 * row.width;
        p.lineLeft = std::min(p.lineLeft, row.x[0] - 0.5 * row.guardWidth);
        p.lineRight = std::max(p.lineRight, std::min(right, p.frameColumns));
    }
    LinesAt(d, 0.0, &first);
    const double lo = first.x[0] - 0.5 * first.guardWidth;
    const double hi = first.x[p.lines - 1u] + 0.5 * first.width;
    // Slot 5's last line is cut by the outer edge there; its head was checked above.
    if (lo < 1.5 || (s != 5 && hi > p.frameColumns - 1.5) ||
        p.patternTop + p.drawnRows > p.frameRows - 3.0 || p.patternTop < (s == 5 ? 0.0 : 2.0)) {
        return Fail(error, "wedge of slot " + std::to_string(s) + " does not fit its field");
    }
    L.wedges[s] = p;
    return true;
}

// Every printed field and the anchor's box lie inside the frame, a pixel clear of its edges.
bool CheckFrame(const Plan& plan, std::string* error) {
    const ChartLayout& L = plan.pub;
    const double W = Dbl(L.width), H = Dbl(L.height);
    auto Inside = [&](const Box& b) {
        return b.x0 >= 1.0 && b.y0 >= 1.0 && b.x1 <= W - 1.0 && b.y1 <= H - 1.0;
    };
    for (uint32_t s = 0; s < kSlotCount; ++s) {
        const WedgeLayout& p = plan.wedges[s].pub;
        if (!Inside(FrameBounds(p.frame, 0.0, p.frameRows, 0.0, p.frameColumns))) {
            return Fail(error, "wedge field of slot " + std::to_string(s) +
                                   " leaves the frame (frame too narrow or chart too large)");
        }
    }
    if (!Inside(plan.anchorKeep)) return Fail(error, "anchor leaves the frame");
    return true;
}

bool MakePlan(const ChartOptions& o, Plan* plan, std::string* error) {
    plan->slantedSquares = o.slantedSquares;
    if (!CheckOptions(o, error)) return false;
    plan->matInk = o.linear ? kMatInkLinear : kMatInk;
    plan->marks = o.marks;
    ChartLayout& L = plan->pub;
    L.width = o.width;
    L.height = o.height;
    PlaceBar(o, plan);
    const double u = L.unit;
    // The mark's column 9 units left of the corner; the mark a little over half that tall.
    const double k = printed::kAnchorMark * u;
    const AnchorMark mark = {ChartX(*plan, printed::kAnchorX), k, 0.55 * k, u + 1.5};
    // Frames first, so that a frame too small is named before a wedge that does not fit.
    for (uint32_t s = 0; s < kSlotCount; ++s) FrameWedge(s, plan);
    if (!CheckFrame(*plan, error)) return false;
    for (uint32_t s = 0; s < kSlotCount; ++s) {
        if (!PlanWedge(s, mark, plan, error)) return false;
    }
    return true;
}

// ---- Keep-out test for decorations ----

bool InBox(const Box& b, double x, double y, double margin) {
    return x >= b.x0 - margin && x < b.x1 + margin && y >= b.y0 - margin && y < b.y1 + margin;
}

// True when the point lies near something the analysis reads.
bool NearAnalysed(const Plan& plan, double x, double y, double margin) {
    if (InBox(plan.barKeep, x, y, margin)) return true;
    if (InBox(plan.anchorKeep, x, y, margin)) return true;
    for (const WedgeDraw& w : plan.wedges) {
        const WedgeMap& f = w.pub.frame;
        const double r = f.r0 + f.rx * x + f.ry * y;
        const double c = f.c0 + f.cx * x + f.cy * y;
        const double m = margin * w.pub.columnsPerPixel;
        if (r >= -m && r < w.pub.frameRows + m && c >= -m && c < w.pub.frameColumns + m) {
            return true;
        }
    }
    return false;
}

bool Disturbs(const Plan& plan, const Shape& s, double margin) {
    for (double y = floor(s.box.y0) + 0.5; y < s.box.y1; y += 1.0) {
        for (double x = floor(s.box.x0) + 0.5; x < s.box.x1; x += 1.0) {
            if (s.Cover(x, y) > 0.0 && NearAnalysed(plan, x, y, margin)) return true;
        }
    }
    return false;
}

// ---- Scene ----

// The printed scale beside wedge s: a tick every 100 of its reading, beside the outermost
// line on the side the printed chart has them, and the reading in hundreds beyond the tick
// in upright seven-segment digits.
void AddScaleMarks(const Plan& plan, uint32_t s, std::vector<std::unique_ptr<Shape>>* shapes) {
    const WedgeDraw& w = plan.wedges[s];
    const WedgeLayout& p = w.pub;
    const double u = plan.pub.unit;
    auto ToImage = [&](double r, double c, double* x, double* y) { Unmap(p.frame, r, c, x, y); };
    // +1: beyond the last line (larger columns); -1: before the first.
    static const int kSide[kSlotCount] = {+1, -1, +1, -1, -1, -1};
    const int side = kSide[s];
    static const uint8_t kDigits[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66,
                                        0x6D, 0x7D, 0x07, 0x7F, 0x6F};  // segments a..g
    const double hw = 0.6 * u;
    for (double v = p.startValue; v <= p.startValue + p.spanValue + 0.5; v += 100.0) {
        const double d = (v - p.startValue) * p.scaleRows / p.spanValue;
        const double r = p.patternTop + d;
        if (r < p.patternTop + 2.0 || r > p.patternTop + p.drawnRows - 2.0) continue;
        LineRow row;
        LinesAt(w, d, &row);
        const double outer =
            side > 0 ? row.x[p.lines - 1u] + 0.5 * row.width : row.x[0] - 0.5 * row.guardWidth;
        const double gap = std::max(3.0, 0.5 * row.period) * p.columnsPerPixel;
        const double c0 = outer + side * gap;
        const double c1 = c0 + side * 6.0 * u * p.columnsPerPixel;
        double x0, y0, x1, y1;
        ToImage(r + 0.5, c0, &x0, &y0);
        ToImage(r + 0.5, c1, &x1, &y1);
        shapes->push_back(std::make_unique<StrokeShape>(x0, y0, x1, y1, hw));
        const uint32_t hundreds = RoundU(v / 100.0);
        const bool fine = p.group < 2 && p.wedge == 0;
        if (fine && hundreds % 2u != 0) continue;
        // The numeral beyond the tick, centred on the tick's line.
        const std::string text = std::to_string(hundreds);
        const double cw = 7.0 * u, ch = 12.0 * u, step = 9.5 * u;
        const double tw = step * Dbl(static_cast<uint32_t>(text.size())) - 2.5 * u;
        double ex, ey;
        ToImage(r + 0.5, c1 + side * (3.0 * u + 0.5 * tw) * p.columnsPerPixel, &ex, &ey);
        // Away from the tick along the tick's own direction in the image.
        const double left = ex - 0.5 * tw, top = ey - 0.5 * ch;
        for (size_t k = 0; k < text.size(); ++k) {
            const uint8_t seg = kDigits[text[k] - '0'];
            const double ox = left + step * Dbl(static_cast<uint32_t>(k));
            const double pts[7][4] = {
                {0, 0, cw, 0},      {cw, 0, cw, ch / 2}, {cw, ch / 2, cw, ch},   {0, ch, cw, ch},
                {0, ch / 2, 0, ch}, {0, 0, 0, ch / 2},   {0, ch / 2, cw, ch / 2}};
            for (int g = 0; g < 7; ++g) {
                if ((seg & (1u << g)) == 0) continue;
                shapes->push_back(std::make_unique<StrokeShape>(
                    ox + pts[g][0], top + pts[g][1], ox + pts[g][2], top + pts[g][3], hw));
            }
        }
    }
}

std::vector<std::unique_ptr<Shape>> BuildScene(const Plan& plan) {
    std::vector<std::unique_ptr<Shape>> shapes;
    const double u = plan.pub.unit;
    const double ox = plan.originX, oy = plan.originY;
    auto X = [&](double cx) { return ox + cx * u; };
    auto Y = [&](double cy) { return oy + cy * u; };
    auto ChartBox = [&](double x0, double y0, double x1, double y1) {
        return Box{X(x0), Y(y0), X(x1), Y(y1)};
    };

    // What the analysis reads.
    shapes.push_back(std::make_unique<BarShape>(plan.barTopEdge, plan.barBottomEdge, plan.barLeftX,
                                                plan.barRefY, plan.barSlope, plan.barRun,
                                                printed::kBarMat * u, plan.matInk));
    for (uint32_t s = 0; s < kSlotCount; ++s) {
        const WedgeDraw& w = plan.wedges[s];
        const Box b = FrameBounds(w.pub.frame, 0.0, w.pub.frameRows, 0.0, w.pub.frameColumns);
        shapes.push_back(
            std::make_unique<WedgeShape>(Box{b.x0 - 1.0, b.y0 - 1.0, b.x1 + 1.0, b.y1 + 1.0}, w));
    }
    // The anchor's straight outer edge: a column of bars beside the diagonal wedge, with a
    // solid cap above it.
    const double stripeRight = plan.stripesLeft + 52.0 * u;
    shapes.push_back(std::make_unique<StripesShape>(
        Box{plan.stripesLeft, Y(20), stripeRight, Y(780)}, 10.0 * u, 4.0 * u));
    shapes.push_back(
        std::make_unique<RectShape>(Box{plan.stripesLeft, Y(-25), stripeRight, Y(10)}));

    // Decorations modelled on the printed chart, each kept only where it cannot disturb the
    // analysis.
    std::vector<std::unique_ptr<Shape>> extras;
    extras.push_back(std::make_unique<StripesShape>(ChartBox(-494, 27, -440, 805), 12 * u, 4 * u));
    extras.push_back(std::make_unique<WheelShape>(X(-356), Y(262), 62 * u, 3.5 * u));
    if (plan.slantedSquares) {
        // Turned about their centres, 80 units a side.
        const double turn = kSlantDegrees * 3.14159265358979323846 / 180.0;
        for (const double cx : {-627.0, 627.0}) {
            for (const double cy : {58.5, 783.0}) {
                extras.push_back(std::make_unique<TurnedRect>(X(cx), Y(cy), 40 * u, 40 * u, turn));
            }
        }
    } else {
        extras.push_back(std::make_unique<RectShape>(ChartBox(-668, 19, -586, 98)));
        extras.push_back(std::make_unique<RectShape>(ChartBox(-668, 741, -586, 825)));
        extras.push_back(std::make_unique<RectShape>(ChartBox(586, 19, 668, 98)));
        extras.push_back(std::make_unique<RectShape>(ChartBox(586, 741, 668, 825)));
    }
    extras.push_back(std::make_unique<DiamondShape>(X(330), Y(320), 45 * u));
    extras.push_back(std::make_unique<TargetShape>(ChartBox(-31, 380, 19, 430), 15 * u, 5 * u));
    extras.push_back(std::make_unique<TurnedRect>(X(0), Y(600), 160 * u, 22 * u, 0.07));
    extras.push_back(std::make_unique<RectShape>(ChartBox(-542.5, -29, -539.5, 890)));
    extras.push_back(std::make_unique<RectShape>(ChartBox(539.5, -29, 542.5, 890)));
    extras.push_back(std::make_unique<RectShape>(ChartBox(-542.5, -53.5, -150, -50.5)));
    extras.push_back(std::make_unique<RectShape>(ChartBox(150, -53.5, 542.5, -50.5)));
    extras.push_back(std::make_unique<RectShape>(ChartBox(-542.5, 888.5, 542.5, 891.5)));
    if (plan.marks) {
        for (uint32_t s = 0; s < kSlotCount; ++s) AddScaleMarks(plan, s, &shapes);
    }
    const double margin = kKeepOutUnits * u + 2.0;
    for (auto& e : extras) {
        if (!Disturbs(plan, *e, margin)) shapes.push_back(std::move(e));
    }
    return shapes;
}

// ---- Output ----

// sRGB-like encoding of linear light 0..1 to 0..255, tabulated.
class Encoder {
public:
    explicit Encoder(bool linear) : table_(static_cast<size_t>(kSize) + 1u) {
        for (int i = 0; i <= kSize; ++i) {
            const double v = static_cast<double>(i) / kSize;
            const double e = linear           ? v
                             : v <= 0.0031308 ? 12.92 * v
                                              : 1.055 * pow(v, 1.0 / 2.4) - 0.055;
            table_[static_cast<size_t>(i)] = 255.0 * e;
        }
    }
    double operator()(double v) const {
        if (!(v > 0.0)) return 0.0;
        if (v >= 1.0) return 255.0;
        const double t = v * kSize;
        const double f = floor(t);
        const size_t i = static_cast<size_t>(f);
        return table_[i] + (table_[i + 1] - table_[i]) * (t - f);
    }

private:
    static constexpr int kSize = 8192;
    std::vector<double> table_;
};

uint8_t ToByte(double v) {
    const double r = floor(v + 0.5);
    if (!(r > 0.0)) return 0;
    if (r >= 255.0) return 255;
    return static_cast<uint8_t>(r);
}

}  // namespace

// ---- Public functions ----

bool ComputeLayout(const ChartOptions& options, ChartLayout* layout, std::string* error) {
    Plan plan;
    if (!MakePlan(options, &plan, error)) return false;
    if (layout != nullptr) *layout = plan.pub;
    return true;
}

bool RenderChart(const ChartOptions& options, Picture* out, ChartLayout* layout,
                 std::string* error) {
    if (out == nullptr) return Fail(error, "no picture to draw into");
    Plan plan;
    if (!MakePlan(options, &plan, error)) return false;
    const uint32_t W = options.width, H = options.height;

    const Filter filter = MakeFilter(options.blur);
    std::vector<float> ink(static_cast<size_t>(W) * H, 0.0f);
    // A turned chart: every shape turned about the frame's centre.
    const double turn = options.rotate * 3.14159265358979323846 / 180.0;
    const double tc = cos(turn), ts = sin(turn);
    const double cx = 0.5 * W, cy = 0.5 * H;
    for (const auto& shape : BuildScene(plan)) {
        if (options.rotate == 0.0) {
            RenderShape(*shape, filter, W, H, &ink);
        } else {
            RenderShape(TurnedShape(*shape, cx, cy, tc, ts), filter, W, H, &ink);
        }
    }

    const double paperLeft = ChartX(plan, printed::kPaperLeft);
    const double paperRight = ChartX(plan, printed::kPaperRight);
    const double paperTop = ChartY(plan, printed::kPaperTop);
    const double paperBottom = ChartY(plan, printed::kPaperBottom);
    const std::vector<double> paperX = EdgeProfile(paperLeft, paperRight, W, options.blur);
    const std::vector<double> paperY = EdgeProfile(paperTop, paperBottom, H, options.blur);

    const Encoder encode(options.linear);
    Random random(options.seed);
    const double gains[3] = {options.castB, options.castG, options.castR};
    out->width = W;
    out->height = H;
    out->bgr.assign(static_cast<size_t>(W) * H * 3u, 0);
    // Most pixels are bare paper or bare wall: their encoded values once.
    double bare[2][3];
    for (int c = 0; c < 3; ++c) {
        bare[0][c] = encode(kWall * gains[c]);
        bare[1][c] = encode(kPaper * gains[c]);
    }
    uint8_t* px = out->bgr.data();
    for (uint32_t y = 0; y < H; ++y) {
        const float* inkRow = &ink[static_cast<size_t>(y) * W];
        for (uint32_t x = 0; x < W; ++x) {
            double paper = paperX[x] * paperY[y];
            if (options.rotate != 0.0) {
                // The turned paper at the pixel's centre, its edges blurred as drawn level.
                const double dx = Dbl(x) + 0.5 - cx, dy = Dbl(y) + 0.5 - cy;
                const double lx = dx * tc + dy * ts + cx, ly = -dx * ts + dy * tc + cy;
                paper = PaperAt(lx, paperLeft, paperRight, options.blur) *
                        PaperAt(ly, paperTop, paperBottom, options.blur);
            }
            const double inked = static_cast<double>(inkRow[x]);
            const double grain = options.noise > 0.0 ? options.noise * random.Gauss() : 0.0;
            if (inked == 0.0 && (paper == 0.0 || paper == 1.0)) {
                const double* b = bare[paper == 1.0 ? 1 : 0];
                for (int c = 0; c < 3; ++c) *px++ = ToByte(b[c] + grain);
                continue;
            }
            double light = kWall + (kPaper - kWall) * paper - (kPaper - kInk) * inked;
            light = std::min(std::max(light, 0.0), 1.0);
            for (int c = 0; c < 3; ++c) *px++ = ToByte(encode(light * gains[c]) + grain);
        }
    }
    if (layout != nullptr) *layout = plan.pub;
    return true;
}

bool RenderChart(const ChartOptions& options, Picture* out, std::string* error) {
    return RenderChart(options, out, nullptr, error);
}

double DrawnResolution(const ChartLayout& layout, uint32_t slot, double row) {
    if (slot >= kSlotCount) return 0.0;
    const WedgeLayout& w = layout.wedges[slot];
    const double d = row - w.patternTop;
    return (w.startValue + w.spanValue * d / w.scaleRows) / layout.chartScale;
}

double PrintedResolutionAt(const ChartLayout& layout, uint32_t slot, double x, double y) {
    if (slot >= kSlotCount) return 0.0;
    const WedgeFrame& f = layout.wedges[slot].frame;
    return DrawnResolution(layout, slot, f.r0 + f.rx * x + f.ry * y);
}

void FrameToImage(const ChartLayout& layout, uint32_t slot, double row, double column, double* x,
                  double* y) {
    if (slot >= kSlotCount) {
        *x = *y = 0.0;
        return;
    }
    Unmap(layout.wedges[slot].frame, row, column, x, y);
}

void DrawnCorners(const ChartLayout& layout, uint32_t slot, double corners[4][2]) {
    if (slot >= kSlotCount) slot = 0;
    const WedgeLayout& w = layout.wedges[slot];
    const double r0 = w.patternTop, r1 = w.patternTop + w.drawnRows;
    const double rc[4][2] = {
        {r0, w.lineLeft}, {r0, w.lineRight}, {r1, w.lineRight}, {r1, w.lineLeft}};
    for (int i = 0; i < 4; ++i) Unmap(w.frame, rc[i][0], rc[i][1], &corners[i][0], &corners[i][1]);
}

double PatternModulation(double f, double sigma, double duty, bool diagonal) {
    constexpr double kPi = 3.14159265358979323846;
    auto sinc = [](double x) { return x == 0.0 ? 1.0 : sin(kPi * x) / (kPi * x); };
    double m = 0.0;
    for (int k = 1; k < 400; k += 2) {
        const double kf = k * f;
        const double aperture = diagonal ? sinc(kf / kSqrt2) * sinc(kf / kSqrt2) : sinc(kf);
        const double mtf = exp(-2.0 * kPi * kPi * sigma * sigma * kf * kf) * aperture;
        m += sin(k * kPi * duty) / k * mtf;
        if (exp(-2.0 * kPi * kPi * sigma * sigma * kf * kf) < 1e-12 && k > 50) break;
    }
    return 4.0 / kPi * m;
}

double AnalyticLimit(const ChartOptions& options, const ChartLayout& layout, uint32_t slot,
                     double threshold, bool asDrawn) {
    if (slot >= kSlotCount) return 0.0;
    const WedgeLayout& w = layout.wedges[slot];
    const double H = Dbl(layout.height);
    const double from = w.startValue / layout.chartScale;
    const double to = (w.startValue + w.spanValue) / layout.chartScale;
    const bool diagonal = w.group == 2;
    double last = 0.0, lastM = 0.0;
    for (int i = 0; i <= 4000; ++i) {
        const double v = from + (to - from) * i / 4000.0;
        const double f = v / (2.0 * H);
        // The lines as drawn: at most kMaxLineWidth wedge columns of a period of
        // 2 H columnsPerPixel / v columns.
        const double period = 2.0 * H * w.columnsPerPixel / v;
        const double duty = asDrawn ? std::min(0.5, kMaxLineWidth / period) : 0.5;
        const double m = PatternModulation(f, options.blur, duty, diagonal);
        if (m < threshold) {
            if (i == 0) return from;
            return last + (v - last) * (lastM - threshold) / (lastM - m);
        }
        last = v;
        lastM = m;
    }
    return 0.0;
}

double LineDepth(const ChartOptions& options, uint32_t slot, uint32_t line, double row,
                 double off) {
    Plan plan;
    if (slot >= kSlotCount || !MakePlan(options, &plan, nullptr)) return 0.0;
    const WedgeDraw& w = plan.wedges[slot];
    const WedgeLayout& p = w.pub;
    const double d = row - p.patternTop;
    if (line < 1u || line > p.lines || d < 0.0 || d > p.drawnRows) return 0.0;
    LineRow here, before, after;
    LinesAt(w, d, &here);
    LinesAt(w, std::max(0.0, d - 0.5), &before);
    LinesAt(w, std::min(p.drawnRows, d + 0.5), &after);
    const size_t i = line - 1u;
    const double slope =
        (after.x[i] - before.x[i]) / (std::min(p.drawnRows, d + 0.5) - std::max(0.0, d - 0.5));
    const double along = line == 1u ? here.guardWidth : here.width;
    // Frame rows and columns are the same size: a pixel, or a diagonal wedge's 0.707 pixels.
    const double half = 0.5 * along / sqrt(1.0 + slope * slope) / p.columnsPerPixel;
    const double s = sqrt(options.blur * options.blur + 1.0 / 12.0) * kSqrt2;
    const double cover = 0.5 * (erf((half + off) / s) + erf((half - off) / s));
    const double ink = d < p.leadRows ? kLeadInk * cover : cover;
    const Encoder encode(options.linear);
    return encode(kPaper) - encode(kPaper - (kPaper - kInk) * ink);
}

double InkStep(const ChartOptions& options) {
    const Encoder encode(options.linear);
    return encode(kPaper) - encode(kInk);
}

bool PastePicture(const Picture& chart, uint32_t width, uint32_t height, uint32_t x, uint32_t y,
                  const uint8_t background[3], Picture* out, std::string* error) {
    if (out == nullptr || background == nullptr) return Fail(error, "no picture to paste into");
    if (chart.bgr.size() != size_t{chart.width} * chart.height * 3u) {
        return Fail(error, "chart picture has the wrong number of bytes");
    }
    if (uint64_t{x} + chart.width > width || uint64_t{y} + chart.height > height) {
        return Fail(error, "chart " + std::to_string(chart.width) + "x" +
                               std::to_string(chart.height) + " at " + std::to_string(x) + "," +
                               std::to_string(y) + " leaves the " + std::to_string(width) + "x" +
                               std::to_string(height) + " canvas");
    }
    Picture canvas;
    canvas.width = width;
    canvas.height = height;
    canvas.bgr.resize(size_t{width} * height * 3u);
    for (size_t i = 0; i < canvas.bgr.size(); i += 3) {
        canvas.bgr[i] = background[0];
        canvas.bgr[i + 1] = background[1];
        canvas.bgr[i + 2] = background[2];
    }
    for (uint32_t r = 0; r < chart.height; ++r) {
        std::copy_n(
            chart.bgr.begin() + static_cast<std::ptrdiff_t>(size_t{r} * chart.width * 3u),
            size_t{chart.width} * 3u,
            canvas.bgr.begin() + static_cast<std::ptrdiff_t>((size_t{y + r} * width + x) * 3u));
    }
    *out = std::move(canvas);
    return true;
}

void TurnPicture(Picture* picture, uint32_t quarterTurns) {
    if (picture == nullptr) return;
    for (uint32_t t = 0; t < quarterTurns % 4u; ++t) {
        const uint32_t W = picture->width, H = picture->height;
        std::vector<uint8_t> turned(picture->bgr.size());
        // Pixel (x, y) goes to (H - 1 - y, x) of the H x W result.
        for (uint32_t y = 0; y < H; ++y) {
            for (uint32_t x = 0; x < W; ++x) {
                const size_t from = (size_t{y} * W + x) * 3u;
                const size_t to = (size_t{x} * H + (H - 1u - y)) * 3u;
                turned[to] = picture->bgr[from];
                turned[to + 1] = picture->bgr[from + 1];
                turned[to + 2] = picture->bgr[from + 2];
            }
        }
        picture->bgr.swap(turned);
        picture->width = H;
        picture->height = W;
    }
}

int32_t SavePicture(const char* path, const Picture& picture) {
    if (path == nullptr) return ZR_SDK_IQ_REPORT_BAD_ARGUMENT;
    const uint64_t bytes = uint64_t{picture.width} * picture.height * 3u;
    if (bytes == 0 || picture.bgr.size() != bytes) return ZR_SDK_IQ_REPORT_FAILED;
    return ZR_SDK_IQ_WriteBmp(path, picture.bgr.data(), picture.width, picture.height,
                              size_t{picture.width} * 3u);
}

}  // namespace chartgen
