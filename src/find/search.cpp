// find_chart.cpp - finds the chart at any quarter turn and size, and re-frames it exactly.
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "chart/chart.h"
#include "context/context.h"
#include "find/find.h"
#include "find/level.h"
#include "image/gray.h"
#include "iq_alloc.h"
#include "iq_num.h"

namespace {

// The reduced copy keeps at least this many rows on the short side; at most 4 x 4 pixels
// are averaged, so the narrowest bar a readable chart can have (24 pixels across at 480
// rows) stays 6 pixels wide.
constexpr uint32_t kReducedShortSide = 500;
constexpr uint32_t kMaxReduction = 4;

// Shape of the bar in chart units: 324 tall, 55 across a row.
constexpr double kBarUnits = 324.0;
constexpr double kBarRunUnits = 55.0;

// What a dark blob of the reduced copy must look like to be taken for the bar: length over
// width near 324 / 55 (5.9), nearly solid, its long axis within 15 degrees of a side of
// the photograph.
constexpr double kMinAspect = 3.5;
constexpr double kMaxAspect = 9.0;
constexpr double kMinFill = 0.75;
constexpr double kMaxAxisDegrees = 15.0;

// Bars examined and re-framings tried per photograph: the bound on the search's work.
constexpr uint32_t kMaxBars = 6;
constexpr uint32_t kMaxTrials = 8;

constexpr double kDegreesPerRadian = 57.29577951308232;

void AddWork(ChartFind* found, uint64_t pixels) { found->work += pixels; }

// ---- Turned views ----

// A read-only view of a photograph (or its gray copy) turned by quarter turns clockwise:
// element (x, y) of the turned picture sits at origin + x * stepX + y * stepY.
struct View {
    const uint8_t* base;
    int64_t origin;
    int64_t stepX;
    int64_t stepY;
    uint32_t width;  // of the turned picture
    uint32_t height;

    const uint8_t* At(uint32_t x, uint32_t y) const {
        return base + (origin + static_cast<int64_t>(x) * stepX + static_cast<int64_t>(y) * stepY);
    }
};

// `pixel` bytes per pixel, `stride` bytes per row of the untouched width x height picture.
View TurnedView(const uint8_t* base, uint32_t width, uint32_t height, uint64_t stride,
                uint32_t pixel, uint32_t turn) {
    const int64_t s = static_cast<int64_t>(stride);
    const int64_t p = pixel;
    const int64_t lastRow = (static_cast<int64_t>(height) - 1) * s;
    const int64_t lastCol = (static_cast<int64_t>(width) - 1) * p;
    View v = {base, 0, p, s, width, height};
    switch (turn & 3u) {
        case 1:  // turned (x, y) is (y, height - 1 - x)
            v = {base, lastRow, -s, p, height, width};
            break;
        case 2:  // (width - 1 - x, height - 1 - y)
            v = {base, lastRow + lastCol, -p, -s, width, height};
            break;
        case 3:  // (width - 1 - y, x)
            v = {base, lastCol, s, -p, height, width};
            break;
        default:
            break;
    }
    return v;
}

// Where photograph pixel (x, y) lands in the turned picture.
void TurnPoint(uint32_t width, uint32_t height, uint32_t turn, uint32_t x, uint32_t y, uint32_t* tx,
               uint32_t* ty) {
    switch (turn & 3u) {
        case 1:
            *tx = height - 1u - y;
            *ty = x;
            break;
        case 2:
            *tx = width - 1u - x;
            *ty = height - 1u - y;
            break;
        case 3:
            *tx = y;
            *ty = width - 1u - x;
            break;
        default:
            *tx = x;
            *ty = y;
            break;
    }
}

// Copies `rect` of the turned gray view into a new gray image.
IqStatus CopyGray(const View& v, const Rect& rect, GrayImage* out, ChartFind* found) {
    out->pixels = static_cast<uint8_t*>(IQ_AllocArray(rect.width, rect.height));
    if (out->pixels == nullptr) return IQ_NO_MEMORY;
    out->width = rect.width;
    out->height = rect.height;
    for (uint32_t r = 0; r < rect.height; ++r) {
        uint8_t* line = out->pixels + static_cast<size_t>(r) * rect.width;
        const uint8_t* src = v.At(rect.x, rect.y + r);
        if (v.stepX == 1) {
            memcpy(line, src, rect.width);
        } else {
            for (uint32_t c = 0; c < rect.width; ++c) line[c] = src[c * v.stepX];
        }
    }
    AddWork(found, uint64_t{rect.width} * rect.height);
    return IQ_OK;
}

// ---- Gray copies ----

// The analysis's gray conversion (image/gray.h), row by row, so that a crop of this copy
// equals the gray image of the same crop of the colour pixels.
IqStatus MakeGray(const uint8_t* bgr, uint32_t width, uint32_t height, uint64_t stride,
                  GrayImage* gray) {
    gray->pixels = static_cast<uint8_t*>(IQ_AllocArray(width, height));
    if (gray->pixels == nullptr) return IQ_NO_MEMORY;
    gray->width = width;
    gray->height = height;
    for (uint32_t y = 0; y < height; ++y) {
        const IqStatus st = IQ_GrayPixels(bgr + static_cast<size_t>(y * stride),
                                          gray->pixels + static_cast<size_t>(y) * width, width);
        if (st != IQ_OK) return st;
    }
    return IQ_OK;
}

// Averages f x f blocks of the gray image; the right and bottom remainders are dropped.
IqStatus Reduce(const GrayImage& gray, uint32_t f, GrayImage* small) {
    const uint32_t w = gray.width / f;
    const uint32_t h = gray.height / f;
    small->pixels = static_cast<uint8_t*>(IQ_AllocArray(w, h));
    if (small->pixels == nullptr) return IQ_NO_MEMORY;
    small->width = w;
    small->height = h;
    uint32_t* sums = static_cast<uint32_t*>(IQ_AllocArray(w, sizeof(uint32_t)));
    if (sums == nullptr) return IQ_NO_MEMORY;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) sums[x] = 0;
        for (uint32_t k = 0; k < f; ++k) {
            const uint8_t* row = gray.pixels + static_cast<size_t>(y * f + k) * gray.width;
            for (uint32_t x = 0; x < w; ++x) {
                for (uint32_t j = 0; j < f; ++j) sums[x] += row[x * f + j];
            }
        }
        uint8_t* out = small->pixels + static_cast<size_t>(y) * w;
        for (uint32_t x = 0; x < w; ++x) out[x] = IQ_U8(sums[x] / (f * f));
    }
    IQ_Free(sums);
    return IQ_OK;
}

// ---- Dark blobs of the reduced copy ----

// Moments of one blob of dark pixels (8-connected), in reduced pixels.
struct Blob {
    uint64_t count;
    uint64_t sx, sy, sxx, syy, sxy;
    uint32_t x0, y0, x1, y1;  // bounding box, inclusive
};

// What the blob looks like as a bar: its long axis, and the turns it stands upright in.
struct BarShape {
    double length;     // reduced pixels along the long axis
    double thickness;  // across it
    bool upright;      // long axis nearer the photograph's columns than its rows
};

int32_t FindRoot(int32_t* parent, int32_t i) {
    int32_t r = i;
    while (parent[r] >= 0) r = parent[r];
    while (parent[i] >= 0) {
        const int32_t next = parent[i];
        parent[i] = r;
        i = next;
    }
    return r;
}

void Unite(int32_t* parent, int32_t a, int32_t b) {
    a = FindRoot(parent, a);
    b = FindRoot(parent, b);
    if (a == b) return;
    // Union by size: a root holds minus its size.
    if (parent[a] > parent[b]) std::swap(a, b);
    parent[a] += parent[b];
    parent[b] = a;
}

// Labels the dark pixels of `small` and gathers the moments of every blob of at least
// `minCount` pixels that does not touch the border, largest first, at most `capacity`.
IqStatus FindBlobs(const GrayImage& small, uint64_t minCount, Blob* blobs, uint32_t capacity,
                   uint32_t* count, ChartFind* found) {
    *count = 0;
    const uint32_t w = small.width;
    const uint32_t h = small.height;
    const uint64_t n = uint64_t{w} * h;
    if (n == 0 || n > 0x7FFFFFFFu) return IQ_OK;
    int32_t* parent = static_cast<int32_t*>(IQ_AllocArray(n, sizeof(int32_t)));
    if (parent == nullptr) return IQ_NO_MEMORY;
    // Bright pixels are marked with INT32_MIN and never joined.
    constexpr int32_t kBright = INT32_MIN;
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* row = small.pixels + static_cast<size_t>(y) * w;
        for (uint32_t x = 0; x < w; ++x) {
            const int32_t i = static_cast<int32_t>(y * w + x);
            if (row[x] > IQ_BAR_DARK_MAX) {
                parent[i] = kBright;
                continue;
            }
            parent[i] = -1;
            // Neighbours already labelled: left, and the three above.
            if (x > 0 && parent[i - 1] != kBright) Unite(parent, i, i - 1);
            if (y > 0) {
                const int32_t up = i - static_cast<int32_t>(w);
                if (x > 0 && parent[up - 1] != kBright) Unite(parent, i, up - 1);
                if (parent[up] != kBright) Unite(parent, i, up);
                if (x + 1 < w && parent[up + 1] != kBright) Unite(parent, i, up + 1);
            }
        }
    }
    AddWork(found, n);

    // Big roots get a slot in `blobs` (the largest `capacity` of them); their root entry is
    // replaced by -2 - slot, every other root by -1 (a blob without a slot).
    uint32_t kept = 0;
    for (uint64_t i = 0; i < n; ++i) {
        const int32_t v = parent[i];
        if (v >= 0 || v == kBright) continue;
        const uint64_t size = static_cast<uint64_t>(-static_cast<int64_t>(v));
        if (size < minCount) continue;
        // Insert in descending size; the smallest falls off a full table.
        uint32_t at = kept;
        while (at > 0 && blobs[at - 1].count < size) --at;
        if (at >= capacity) continue;
        const uint32_t last = kept < capacity ? kept : capacity - 1u;
        for (uint32_t k = last; k > at; --k) blobs[k] = blobs[k - 1];
        if (kept < capacity) ++kept;
        Blob& b = blobs[at];
        memset(&b, 0, sizeof b);
        b.count = size;
        b.x0 = static_cast<uint32_t>(i);  // the root's index until the moments are gathered
    }
    for (uint64_t i = 0; i < n; ++i) {
        const int32_t v = parent[i];
        if (v < 0 && v != kBright) parent[i] = -1;
    }
    for (uint32_t k = 0; k < kept; ++k) {
        const uint32_t root = blobs[k].x0;
        parent[root] = -2 - static_cast<int32_t>(k);
    }
    for (uint32_t k = 0; k < kept; ++k) {
        Blob& b = blobs[k];
        b.count = 0;
        b.x0 = w;
        b.y0 = h;
        b.x1 = 0;
        b.y1 = 0;
    }
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const int32_t i = static_cast<int32_t>(y * w + x);
            if (parent[i] == kBright) continue;
            int32_t r = i;
            while (parent[r] >= 0) r = parent[r];
            const int32_t tag = parent[r];
            if (tag > -2) continue;
            Blob& b = blobs[-2 - tag];
            b.count += 1u;
            b.sx += x;
            b.sy += y;
            b.sxx += uint64_t{x} * x;
            b.syy += uint64_t{y} * y;
            b.sxy += uint64_t{x} * y;
            b.x0 = std::min(b.x0, x);
            b.y0 = std::min(b.y0, y);
            b.x1 = std::max(b.x1, x);
            b.y1 = std::max(b.y1, y);
        }
    }
    AddWork(found, n);
    IQ_Free(parent);

    // A blob cut by the border is not a whole bar.
    uint32_t out = 0;
    for (uint32_t k = 0; k < kept; ++k) {
        const Blob& b = blobs[k];
        if (b.x0 == 0 || b.y0 == 0 || b.x1 + 1u >= w || b.y1 + 1u >= h) continue;
        blobs[out++] = b;
    }
    *count = out;
    return IQ_OK;
}

// The blob's shape from its second moments; false when it does not look like the bar: a
// solid rectangle about 5.9 times as long as wide, its long axis near a side, leaning so
// that once stood upright its top lies to the right of its bottom.
bool ShapeOfBar(const Blob& b, BarShape* shape) {
    const double n = static_cast<double>(b.count);
    const double mx = static_cast<double>(b.sx) / n;
    const double my = static_cast<double>(b.sy) / n;
    const double vxx = static_cast<double>(b.sxx) / n - mx * mx;
    const double vyy = static_cast<double>(b.syy) / n - my * my;
    const double vxy = static_cast<double>(b.sxy) / n - mx * my;
    const double mean = 0.5 * (vxx + vyy);
    const double diff = sqrt(0.25 * (vxx - vyy) * (vxx - vyy) + vxy * vxy);
    const double major = mean + diff;
    const double minor = mean - diff;
    if (!(minor > 0.0)) return false;
    // A solid rectangle of length L has variance L^2 / 12 along it.
    shape->length = sqrt(12.0 * major);
    shape->thickness = sqrt(12.0 * minor);
    const double aspect = shape->length / shape->thickness;
    if (aspect < kMinAspect || aspect > kMaxAspect) return false;
    if (n < kMinFill * shape->length * shape->thickness) return false;
    // Angle of the long axis from the x axis, 0 to 180 degrees.
    double angle = 0.5 * atan2(2.0 * vxy, vxx - vyy) * kDegreesPerRadian;
    if (angle < 0.0) angle += 180.0;
    const double fromUpright = fabs(angle - 90.0);
    const double fromLying = std::min(angle, 180.0 - angle);
    shape->upright = fromUpright < fromLying;
    if (std::min(fromUpright, fromLying) > kMaxAxisDegrees) return false;
    // Upright, a top to the right means x falls as y grows; lying, a bar that stands so
    // after a quarter turn either way has y growing with x.
    return shape->upright ? vxy < 0.0 : vxy > 0.0;
}

// ---- The bar at full resolution ----

// The bar as measured in a box of a turned gray view: first and last row, the first dark
// column of its last row, the first bright column after its first row's run, the lean.
struct BarMeasure {
    uint32_t top;
    uint32_t last;
    uint32_t lastLeft;
    uint32_t firstRight;
    double lean;              // degrees, top to the right positive
    double centreX, centreY;  // the fitted centre line's middle
};

// One row's longest dark stretch (gaps of up to three bright pixels bridged).
struct RowRun {
    uint32_t count;  // dark pixels
    uint32_t start;  // first dark column
    uint32_t end;    // last dark column
};

RowRun LongestRun(const View& v, uint32_t y, uint32_t x0, uint32_t x1) {
    RowRun best = {0, 0, 0};
    RowRun cur = {0, 0, 0};
    uint32_t bright = 0;
    const uint8_t* p = v.At(x0, y);
    for (uint32_t x = x0; x <= x1; ++x, p += v.stepX) {
        if (*p <= IQ_BAR_DARK_MAX) {
            if (cur.count == 0) cur.start = x;
            cur.count += 1u;
            cur.end = x;
            bright = 0;
        } else {
            bright += 1u;
            if (bright > IQ_BAR_BRIDGED_GAP && cur.count > 0) {
                if (cur.count > best.count) best = cur;
                cur.count = 0;
            }
        }
    }
    if (cur.count > best.count) best = cur;
    return best;
}

// Finds the bar in rows y0..y1 and columns x0..x1 (inclusive) of the view: the longest
// sequence of rows whose runs hold about the median run's count and overlap the row above.
IqStatus MeasureBar(const View& v, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                    BarMeasure* bar, bool* ok, ChartFind* found) {
    *ok = false;
    const uint32_t rows = y1 - y0 + 1u;
    RowRun* runs = static_cast<RowRun*>(IQ_AllocArray(rows, sizeof(RowRun)));
    uint32_t* counts = static_cast<uint32_t*>(IQ_AllocArray(rows, sizeof(uint32_t)));
    if (runs == nullptr || counts == nullptr) {
        IQ_Free(runs);
        IQ_Free(counts);
        return IQ_NO_MEMORY;
    }
    uint32_t nonzero = 0;
    for (uint32_t k = 0; k < rows; ++k) {
        runs[k] = LongestRun(v, y0 + k, x0, x1);
        if (runs[k].count > 0) counts[nonzero++] = runs[k].count;
    }
    AddWork(found, uint64_t{rows} * (x1 - x0 + 1u));
    uint32_t median = 0;
    if (nonzero > 0) {
        std::nth_element(counts, counts + nonzero / 2u, counts + nonzero);
        median = counts[nonzero / 2u];
    }
    IQ_Free(counts);

    // The longest chain of bar rows.
    const uint32_t lo = median - median * 2u / 5u;
    const uint32_t hi = median + median / 2u;
    uint32_t bestFirst = 0, bestLen = 0, first = 0, len = 0;
    for (uint32_t k = 0; k < rows; ++k) {
        const RowRun& r = runs[k];
        const bool barRow = median >= 3u && r.count >= lo && r.count <= hi;
        const bool joins =
            len > 0 && r.start <= runs[k - 1].end + 2u && runs[k - 1].start <= r.end + 2u;
        if (!barRow) {
            len = 0;
        } else if (joins) {
            ++len;
        } else {
            first = k;
            len = 1;
        }
        if (len > bestLen) {
            bestLen = len;
            bestFirst = first;
        }
    }
    if (bestLen >= 8u) {
        // Least squares: run centre against row, x per row downward.
        double sy = 0, sc = 0, syy = 0, syc = 0;
        for (uint32_t k = bestFirst; k < bestFirst + bestLen; ++k) {
            const double y = IQ_Dbl(k);
            const double c = 0.5 * (IQ_Dbl(runs[k].start) + IQ_Dbl(runs[k].end));
            sy += y;
            sc += c;
            syy += y * y;
            syc += y * c;
        }
        const double n = IQ_Dbl(bestLen);
        const double slope = (n * syc - sy * sc) / (n * syy - sy * sy);
        bar->top = y0 + bestFirst;
        bar->last = y0 + bestFirst + bestLen - 1u;
        bar->lastLeft = runs[bestFirst + bestLen - 1u].start;
        bar->firstRight = runs[bestFirst].end + 1u;
        bar->lean = atan(-slope) * kDegreesPerRadian;
        bar->centreX = sc / n;
        bar->centreY = IQ_Dbl(y0) + sy / n;
        *ok = true;
    }
    IQ_Free(runs);
    return IQ_OK;
}

// ---- Framing ----

// The rectangle that frames the chart of a measured bar the way the analysis expects it,
// in a turned picture of tw x th pixels. The bar is 324 of 1080 rows at chart scale 1, so
// the frame is 10 / 3 bar heights tall (rounded). Vertically the bar sits where a frame of
// that height centres it in the rows of the locator's scan: its top half row at
// scanRowOffset - 1 + (scanRows - (barHeight + 2)) / 2. Horizontally it is centred: the
// pixel before the last row's run lies barWidth / 2 left of the frame's middle column
// (width / 2). The frame is as wide as the chart (3 / 2 of its height) where the picture
// allows, and never wider than twice the room on the narrower side of the bar.
bool FrameForBar(const BarMeasure& bar, uint32_t tw, uint32_t th, Rect* rect) {
    const uint32_t bh = bar.last - bar.top + 1u;
    if (bar.firstRight <= bar.lastLeft) return false;
    const uint32_t bw = bar.firstRight - bar.lastLeft + 1u;
    const uint64_t hr = (uint64_t{bh} * 10u + 1u) / 3u;
    if (hr < IQ_CHART_MIN_HEIGHT || hr > th) return false;
    const uint32_t H = static_cast<uint32_t>(hr);
    const uint32_t scanRowOffset = H * 58u / 1080u;
    const uint32_t scanRows = H * 3u / 10u + 3u * scanRowOffset;
    if (scanRows < bh + 2u || scanRowOffset < 1u) return false;
    const uint32_t halfRow = scanRowOffset - 1u + (scanRows - (bh + 2u)) / 2u;
    // The bar's first full row is one below its top half row.
    if (bar.top < halfRow + 1u) return false;
    const uint32_t y = bar.top - 1u - halfRow;
    if (!IQ_FitsWithin(y, H, th)) return false;

    if (bar.lastLeft < 1u) return false;
    const uint32_t leftEdge = bar.lastLeft - 1u;  // the pixel before the last row's run
    const uint64_t middle = uint64_t{leftEdge} + bw / 2u;
    if (middle >= tw) return false;
    uint64_t half = std::min<uint64_t>(middle, tw - middle);
    half = std::min<uint64_t>(half, hr * 3u / 4u);
    const uint32_t W = static_cast<uint32_t>(2u * half);
    if (W < IQ_CHART_MIN_WIDTH) return false;
    *rect = {static_cast<uint32_t>(middle - half), y, W, H};
    return true;
}

// The locator's bounds on a bar's height in a frame of h rows, both strict.
bool HeightFits(uint32_t barHeight, uint32_t h) {
    return h * 300u / 1080u < barHeight && barHeight < h * 350u / 1080u;
}

// Whether the locator accepts `rect` of the turned gray view. IQ_OK with *accepted set or
// not; IQ_NO_MEMORY.
IqStatus LocatorAccepts(const View& v, const Rect& rect, bool* accepted, ChartFind* found) {
    *accepted = false;
    AnalysisContext ctx;
    memset(&ctx, 0, sizeof ctx);
    IqStatus st = CopyGray(v, rect, &ctx.gray, found);
    if (st == IQ_OK) {
        st = IQ_LocateChart(&ctx);
        if (st == IQ_OK) {
            *accepted = true;
        } else if (st == IQ_FAIL) {
            st = IQ_OK;
        }
    }
    IQ_FreeNull(&ctx.gray.pixels);
    return st;
}

bool SameFrame(const ChartFrame& a, uint32_t turn, const Rect& r) {
    return a.turn == turn && a.rect.x == r.x && a.rect.y == r.y && a.rect.width == r.width &&
           a.rect.height == r.height;
}

// Search state for one photograph.
struct Search {
    GrayImage gray;  // the whole photograph, untouched orientation
    uint32_t trials;
    uint32_t options;  // IQ_FIND_LEVEL, IQ_FIND_NORMALISE
    // While searching a normalised copy in `gray`: the photograph's own gray copy.
    const ChartFrame* levels;
    GrayImage original;
};

// Maps the levels of the chart around a bar measured in the normalised copy from the
// photograph's own gray pixels: the bar's box with a third of its height on either side and
// a tenth above and below.
void LevelsAround(const GrayImage& gray, uint32_t turn, const BarMeasure& bar, double* ink,
                  double* paper) {
    const View v = TurnedView(gray.pixels, gray.width, gray.height, gray.width, 1, turn);
    const uint32_t bh = bar.last - bar.top + 1u;
    const uint32_t left = std::min(bar.lastLeft, bar.firstRight);
    const uint32_t right = std::max(bar.lastLeft, bar.firstRight);
    const uint32_t x0 = left > bh / 3u ? left - bh / 3u : 0u;
    const uint32_t x1 = std::min(v.width - 1u, right + bh / 3u);
    const uint32_t y0 = bar.top > bh / 10u ? bar.top - bh / 10u : 0u;
    const uint32_t y1 = std::min(v.height - 1u, bar.last + bh / 10u);
    uint64_t hist[256];
    memset(hist, 0, sizeof hist);
    for (uint32_t y = y0; y <= y1; ++y) {
        const uint8_t* p = v.At(x0, y);
        for (uint32_t x = x0; x <= x1; ++x, p += v.stepX) hist[*p] += 1u;
    }
    IQ_LevelsOfHistogram(hist, ink, paper);
}

void NormaliseAround(const Search& s, uint32_t turn, const BarMeasure& bar, ChartFrame* fr) {
    double ink = 0.0, paper = 0.0;
    LevelsAround(s.original, turn, bar, &ink, &paper);
    (void)IQ_SetLevels(ink, paper, fr);
}

// Frames copied exactly, not resampled: at most 4 of them, as without levelling.
constexpr uint32_t kMaxExactFrames = 4;

uint32_t ExactFrames(const ChartFind* found) {
    uint32_t n = 0;
    for (uint32_t k = 0; k < found->count; ++k) n += IQ_FrameResampled(&found->frames[k]) ? 0u : 1u;
    return n;
}

// Tries the bar of one blob at one turn: the whole turned photograph when the bar's size
// suits it, then the derived rectangle; every frame the locator accepts is added.
IqStatus TryTurn(Search* s, const Blob& blob, uint32_t f, uint32_t turn, ChartFind* found) {
    const uint32_t W = s->gray.width;
    const uint32_t H = s->gray.height;
    const View v = TurnedView(s->gray.pixels, W, H, W, 1, turn);

    // The blob's box at full resolution, turned, with a margin of two reduced pixels.
    const uint32_t margin = 2u * f + 4u;
    const uint32_t fx0 = blob.x0 * f, fy0 = blob.y0 * f;
    const uint32_t fx1 = std::min(W - 1u, (blob.x1 + 1u) * f - 1u);
    const uint32_t fy1 = std::min(H - 1u, (blob.y1 + 1u) * f - 1u);
    uint32_t ax, ay, bx, by;
    TurnPoint(W, H, turn, fx0, fy0, &ax, &ay);
    TurnPoint(W, H, turn, fx1, fy1, &bx, &by);
    uint32_t x0 = std::min(ax, bx), x1 = std::max(ax, bx);
    uint32_t y0 = std::min(ay, by), y1 = std::max(ay, by);
    x0 = x0 > margin ? x0 - margin : 0u;
    y0 = y0 > margin ? y0 - margin : 0u;
    x1 = std::min(v.width - 1u, x1 + margin);
    y1 = std::min(v.height - 1u, y1 + margin);

    BarMeasure bar;
    bool ok = false;
    IqStatus st = MeasureBar(v, x0, y0, x1, y1, &bar, &ok, found);
    if (st != IQ_OK || !ok) return st;
    const uint32_t bh = bar.last - bar.top + 1u;

    Rect tries[2];
    uint32_t n = 0;
    // The whole photograph: it reads as if it had been taken upright (turn 0 was tried
    // before the search).
    // (Upright, refused as it stands, it is tried again for the levelled frame beside it.)
    const bool wholeAgain = s->levels != nullptr || (s->options & IQ_FIND_LEVEL) != 0;
    if ((turn != 0 || wholeAgain) && HeightFits(bh, v.height)) {
        tries[n++] = {0, 0, v.width, v.height};
    }
    Rect derived;
    if (FrameForBar(bar, v.width, v.height, &derived)) tries[n++] = derived;

    for (uint32_t k = 0; k < n && ExactFrames(found) < kMaxExactFrames; ++k) {
        bool seen = false;
        for (uint32_t j = 0; j < found->count; ++j)
            seen = seen || SameFrame(found->frames[j], turn, tries[k]);
        if (seen || s->trials >= kMaxTrials) continue;
        s->trials += 1u;
        bool accepted = false;
        st = LocatorAccepts(v, tries[k], &accepted, found);
        if (st != IQ_OK) return st;
        ChartFrame fr;
        memset(&fr, 0, sizeof fr);
        fr.turn = turn;
        fr.turnedWidth = v.width;
        fr.turnedHeight = v.height;
        fr.rect = tries[k];
        fr.barTop = bar.top;
        fr.barHeight = bh;
        fr.leanDegrees = bar.lean;
        fr.tiltDegrees = bar.lean - IQ_BAR_LEAN_DEGREES;
        fr.asIs = false;
        fr.pivotX = bar.centreX;
        fr.pivotY = bar.centreY;
        if (s->levels != nullptr) {
            // Normalised: the levels of the chart around this bar, on top of the mapping.
            NormaliseAround(*s, turn, bar, &fr);
            if (!fr.normalised) continue;
        } else if ((s->options & IQ_FIND_LEVEL) != 0) {
            // The levels as they are, for the advice.
            LevelsAround(s->gray, turn, bar, &fr.inkLevel, &fr.paperLevel);
        }
        if (accepted && found->count < IQ_FIND_MAX_FRAMES) found->frames[found->count++] = fr;
        // A tilted chart, or one the locator does not accept as it is, levelled.
        if ((s->options & IQ_FIND_LEVEL) != 0) (void)IQ_ProposeLevelled(fr, accepted, found);
    }
    return IQ_OK;
}

// The frame of a photograph the locator accepts as it stands, its bar measured in the
// locator's scan window for the tilt.
IqStatus AsIsFrame(const GrayImage& gray, ChartFrame* fr, ChartFind* found) {
    const uint32_t W = gray.width;
    const uint32_t H = gray.height;
    memset(fr, 0, sizeof *fr);
    fr->turn = 0;
    fr->turnedWidth = W;
    fr->turnedHeight = H;
    fr->rect = {0, 0, W, H};
    fr->asIs = true;
    // The locator accepted the image, so these bounds lie inside it.
    const uint32_t scanHalfWidth = H * 132u / 1080u;
    const uint32_t scanRowOffset = H * 58u / 1080u;
    const uint32_t x0 = W / 2u - scanHalfWidth - 1u;
    const uint32_t x1 = std::min(W - 1u, x0 + 2u * scanHalfWidth);
    const uint32_t y0 = scanRowOffset > 0u ? scanRowOffset - 1u : 0u;
    const uint32_t y1 = std::min(H - 1u, y0 + H * 3u / 10u + 3u * scanRowOffset - 1u);
    const View v = TurnedView(gray.pixels, W, H, W, 1, 0);
    BarMeasure bar;
    bool ok = false;
    const IqStatus st = MeasureBar(v, x0, y0, x1, y1, &bar, &ok, found);
    if (st == IQ_OK && ok) {
        fr->barTop = bar.top;
        fr->barHeight = bar.last - bar.top + 1u;
        fr->leanDegrees = bar.lean;
        fr->tiltDegrees = bar.lean - IQ_BAR_LEAN_DEGREES;
        fr->pivotX = bar.centreX;
        fr->pivotY = bar.centreY;
    }
    return st;
}

IqStatus SearchBars(Search* s, ChartFind* found);
IqStatus SearchNormalised(Search* s, ChartFind* found);

IqStatus Find(const uint8_t* bgr, uint32_t width, uint32_t height, uint64_t stride, Search* s,
              ChartFind* found) {
    IqStatus st = MakeGray(bgr, width, height, stride, &s->gray);
    if (st != IQ_OK) return st;
    AddWork(found, uint64_t{width} * height);

    // As it stands.
    {
        AnalysisContext ctx;
        memset(&ctx, 0, sizeof ctx);
        ctx.gray = s->gray;
        st = IQ_LocateChart(&ctx);
        if (st == IQ_OK) {
            found->count = 1;
            st = AsIsFrame(s->gray, &found->frames[0], found);
            if (st == IQ_OK && (s->options & IQ_FIND_LEVEL) != 0) {
                ChartFrame& fr = found->frames[0];
                if (fr.barHeight != 0) {
                    BarMeasure bar;
                    memset(&bar, 0, sizeof bar);
                    bar.top = fr.barTop;
                    bar.last = fr.barTop + fr.barHeight - 1u;
                    // The bar's columns: the scan window's middle, as wide as a third of it.
                    bar.lastLeft = IQ_Trunc32(fr.pivotX) - fr.barHeight / 10u;
                    bar.firstRight = IQ_Trunc32(fr.pivotX) + fr.barHeight / 10u;
                    LevelsAround(s->gray, 0, bar, &fr.inkLevel, &fr.paperLevel);
                }
                (void)IQ_ProposeLevelled(fr, true, found);
            }
            return st;
        }
        if (st != IQ_FAIL) return st;
    }

    const uint32_t shortSide = std::min(width, height);
    if (shortSide < IQ_CHART_MIN_HEIGHT) return IQ_OK;
    st = SearchBars(s, found);
    if (st != IQ_OK || found->count > 0 || (s->options & IQ_FIND_NORMALISE) == 0) return st;
    // Nothing found: perhaps too dark, too bright or too flat for the bar's dark limit.
    return SearchNormalised(s, found);
}

// Searches the bars of the reduced gray copy and tries each at its turns.
IqStatus SearchBars(Search* s, ChartFind* found) {
    const uint32_t width = s->gray.width;
    const uint32_t height = s->gray.height;
    const uint32_t shortSide = std::min(width, height);
    IqStatus st = IQ_OK;
    const uint32_t f = std::max(1u, std::min(kMaxReduction, shortSide / kReducedShortSide));
    GrayImage small = {0, 0, nullptr};
    st = Reduce(s->gray, f, &small);
    AddWork(found, uint64_t{width} * height);
    if (st != IQ_OK) {
        IQ_FreeNull(&small.pixels);
        return st;
    }

    // The smallest bar a readable chart can have: 0.3 of 480 rows tall, 55 / 324 of that
    // across, in reduced pixels.
    const double minLength = 0.3 * IQ_CHART_MIN_HEIGHT / f;
    const double minArea = minLength * (minLength * kBarRunUnits / kBarUnits) * kMinFill;
    Blob blobs[kMaxBars * 4];
    uint32_t nBlobs = 0;
    st = FindBlobs(small, static_cast<uint64_t>(minArea), blobs, kMaxBars * 4, &nBlobs, found);
    IQ_FreeNull(&small.pixels);
    if (st != IQ_OK) return st;

    uint32_t bars = 0;
    for (uint32_t k = 0; k < nBlobs && bars < kMaxBars; ++k) {
        BarShape shape;
        if (!ShapeOfBar(blobs[k], &shape) || shape.length < minLength) continue;
        ++bars;
        // An upright bar stands so as it is or upside down; a lying one after a quarter
        // turn either way.
        const uint32_t first = shape.upright ? 0u : 1u;
        for (uint32_t turn = first; turn < 4u; turn += 2u) {
            st = TryTurn(s, blobs[k], f, turn, found);
            if (st != IQ_OK) return st;
        }
    }

    // Whole photographs first: they read exactly as the upright photograph would; resampled
    // frames after every exact one.
    std::stable_sort(
        found->frames, found->frames + found->count, [](const ChartFrame& a, const ChartFrame& b) {
            const bool wa = a.rect.x == 0 && a.rect.y == 0 && a.rect.width == a.turnedWidth &&
                            a.rect.height == a.turnedHeight;
            const bool wb = b.rect.x == 0 && b.rect.y == 0 && b.rect.width == b.turnedWidth &&
                            b.rect.height == b.turnedHeight;
            const uint32_t ra = (IQ_FrameResampled(&a) ? 2u : 0u) + (wa ? 0u : 1u);
            const uint32_t rb = (IQ_FrameResampled(&b) ? 2u : 0u) + (wb ? 0u : 1u);
            return ra < rb;
        });
    return IQ_OK;
}

// Searches again in a copy of the gray photograph whose levels are mapped from those of its
// middle half (ink and paper onto the expected ones); the frames found carry the mapping of
// the levels around their own bar.
IqStatus SearchNormalised(Search* s, ChartFind* found) {
    const uint32_t W = s->gray.width;
    const uint32_t H = s->gray.height;
    uint64_t hist[256];
    memset(hist, 0, sizeof hist);
    for (uint32_t y = H / 4u; y < H - H / 4u; ++y) {
        const uint8_t* row = s->gray.pixels + static_cast<size_t>(y) * W;
        for (uint32_t x = W / 4u; x < W - W / 4u; ++x) hist[row[x]] += 1u;
    }
    AddWork(found, uint64_t{W} * H / 4u);
    double ink = 0.0, paper = 0.0;
    IQ_LevelsOfHistogram(hist, &ink, &paper);
    ChartFrame levels;
    memset(&levels, 0, sizeof levels);
    if (!IQ_SetLevels(ink, paper, &levels)) return IQ_OK;

    GrayImage mapped = {0, 0, nullptr};
    mapped.pixels = static_cast<uint8_t*>(IQ_AllocArray(W, H));
    if (mapped.pixels == nullptr) return IQ_NO_MEMORY;
    mapped.width = W;
    mapped.height = H;
    uint8_t lut[256];
    for (uint32_t v = 0; v < 256; ++v) {
        const double m = IQ_Dbl(v) * levels.levelsGain + levels.levelsOffset;
        lut[v] = !(m > 0.0) ? 0u : m >= 255.0 ? 255u : IQ_U8(IQ_Trunc32(m + 0.5));
    }
    const uint64_t n = uint64_t{W} * H;
    for (uint64_t i = 0; i < n; ++i) mapped.pixels[i] = lut[s->gray.pixels[i]];
    AddWork(found, n);

    s->original = s->gray;
    s->gray = mapped;
    s->levels = &levels;
    s->trials = 0;
    const IqStatus st = SearchBars(s, found);
    s->gray = s->original;
    s->original = {0, 0, nullptr};
    s->levels = nullptr;
    IQ_FreeNull(&mapped.pixels);
    return st;
}

}  // namespace

// ---- Turns ----

void IQ_TurnedSize(uint32_t width, uint32_t height, uint32_t turn, uint32_t* turnedWidth,
                   uint32_t* turnedHeight) {
    const bool odd = (turn & 1u) != 0;
    if (turnedWidth != nullptr) *turnedWidth = odd ? height : width;
    if (turnedHeight != nullptr) *turnedHeight = odd ? width : height;
}

void IQ_UnturnPoint(uint32_t width, uint32_t height, uint32_t turn, uint32_t tx, uint32_t ty,
                    uint32_t* x, uint32_t* y) {
    uint32_t px = tx, py = ty;
    switch (turn & 3u) {
        case 1:
            px = ty;
            py = height - 1u - tx;
            break;
        case 2:
            px = width - 1u - tx;
            py = height - 1u - ty;
            break;
        case 3:
            px = width - 1u - ty;
            py = tx;
            break;
        default:
            break;
    }
    if (x != nullptr) *x = px;
    if (y != nullptr) *y = py;
}

void IQ_FrameInPhotograph(uint32_t width, uint32_t height, const ChartFrame* frame, Rect* rect,
                          uint32_t* chartTop) {
    if (frame == nullptr) return;
    const Rect& r = frame->rect;
    uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    IQ_UnturnPoint(width, height, frame->turn, r.x, r.y, &x0, &y0);
    IQ_UnturnPoint(width, height, frame->turn, r.x + r.width - 1u, r.y + r.height - 1u, &x1, &y1);
    if (rect != nullptr) {
        *rect = {std::min(x0, x1), std::min(y0, y1), (x0 > x1 ? x0 - x1 : x1 - x0) + 1u,
                 (y0 > y1 ? y0 - y1 : y1 - y0) + 1u};
    }
    // A clockwise quarter turn brings the left side up.
    static const uint32_t kTop[4] = {0, 3, 2, 1};
    if (chartTop != nullptr) *chartTop = kTop[frame->turn & 3u];
}

// ---- Search ----

IqStatus IQ_FindChart(const uint8_t* bgr, uint32_t width, uint32_t height, uint32_t stride,
                      ChartFind* found) {
    return IQ_FindChartWith(bgr, width, height, stride, 0u, found);
}

IqStatus IQ_FindChartWith(const uint8_t* bgr, uint32_t width, uint32_t height, uint32_t stride,
                          uint32_t options, ChartFind* found) {
    if (bgr == nullptr || found == nullptr) return IQ_BAD_PARAM;
    memset(found, 0, sizeof *found);
    if (uint64_t{stride} < uint64_t{width} * 3u) return IQ_BAD_PARAM;
    if (width == 0 || height == 0) return IQ_FAIL;
    if (uint64_t{width} * height > IQ_MAX32) return IQ_FAIL;

    Search s;
    memset(&s, 0, sizeof s);
    s.options = options;
    const IqStatus st = Find(bgr, width, height, stride, &s, found);
    IQ_FreeNull(&s.gray.pixels);
    if (st != IQ_OK) found->count = 0;
    return st;
}

// ---- Re-framing ----

IqStatus IQ_ReframeChart(const uint8_t* bgr, uint32_t width, uint32_t height, uint32_t stride,
                         const ChartFrame* frame, ColorImage* out) {
    if (bgr == nullptr || frame == nullptr || out == nullptr) return IQ_BAD_PARAM;
    if (uint64_t{stride} < uint64_t{width} * 3u) return IQ_BAD_PARAM;
    if (frame->turn > 3u || width == 0 || height == 0) return IQ_FAIL;
    if (IQ_FrameResampled(frame)) return IQ_ResampleFrame(bgr, width, height, stride, frame, out);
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

    const View v = TurnedView(bgr, width, height, stride, 3u, frame->turn);
    for (uint32_t row = 0; row < r.height; ++row) {
        uint8_t* line = pixels + static_cast<size_t>(row) * r.width * 3u;
        const uint8_t* src = v.At(r.x, r.y + row);
        if (v.stepX == 3) {
            memcpy(line, src, static_cast<size_t>(r.width) * 3u);
            continue;
        }
        for (uint32_t c = 0; c < r.width; ++c, src += v.stepX) {
            line[3u * c] = src[0];
            line[3u * c + 1u] = src[1];
            line[3u * c + 2u] = src[2];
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

// ---- Values ----

uint32_t IQ_ScaleToPicture(uint32_t value, const ChartFrame* frame) {
    if (frame == nullptr || frame->rect.height == 0) return value;
    const uint64_t v = uint64_t{value} * frame->turnedHeight / frame->rect.height;
    return v > IQ_MAX32 ? static_cast<uint32_t>(IQ_MAX32) : static_cast<uint32_t>(v);
}
