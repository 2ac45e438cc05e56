// search.cpp - searches the photograph for the chart's bar at each quarter turn and frames it.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "chart/chart.h"
#include "context/context.h"
#include "find/bar.h"
#include "find/blobs.h"
#include "find/find.h"
#include "find/level.h"
#include "find/reduce.h"
#include "find/view.h"
#include "image/turns.h"
#include "iq_alloc.h"
#include "iq_num.h"

namespace {

using iq_find::AddWork;
using iq_find::BarMeasure;
using iq_find::BarShape;
using iq_find::Blob;
using iq_find::FindBlobs;
using iq_find::kMinFill;
using iq_find::MakeGray;
using iq_find::MakeGrayAndReduceOn;
using iq_find::MeasureBar;
using iq_find::Reduce;
using iq_find::ShapeOfBar;
using iq_find::TurnedView;
using iq_find::View;

// The reduced copy keeps at least this many rows on the short side; at most 4 x 4 pixels
// are averaged, so the narrowest bar a readable chart can have (24 pixels across at 480
// rows) stays 6 pixels wide.
constexpr uint32_t kReducedShortSide = 500;
constexpr uint32_t kMaxReduction = 4;

// Shape of the bar in chart units: 324 tall, 55 across a row.
constexpr double kBarUnits = 324.0;
constexpr double kBarRunUnits = 55.0;

// Bars examined and re-framings tried per photograph: the bound on the search's work.
constexpr uint32_t kMaxBars = 6;
constexpr uint32_t kMaxTrials = 8;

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
    const uint32_t scanRowOffset = IQ_ScanRowOffset(H);
    const uint32_t scanRows = IQ_ScanRows(H);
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

// Whether the locator accepts `rect` of the turned gray view, read where its pixels lie
// (the work counted as for a copy of the rectangle). IQ_OK with *accepted set or not;
// IQ_NO_MEMORY.
IqStatus LocatorAccepts(const View& v, const Rect& rect, bool* accepted, ChartFind* found) {
    *accepted = false;
    const PixelView frame = {
        v.base,     v.origin + int64_t{rect.x} * v.stepX + int64_t{rect.y} * v.stepY,
        v.stepX,    v.stepY,
        rect.width, rect.height};
    const GraySource src = IQ_GrayViewSource(&frame);
    AnalysisContext ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.gray.width = rect.width;
    ctx.gray.height = rect.height;
    ctx.source = &src;
    AddWork(found, uint64_t{rect.width} * rect.height);
    IqStatus st = IQ_LocateChart(&ctx);
    if (st == IQ_OK) {
        *accepted = true;
    } else if (st == IQ_FAIL) {
        st = IQ_OK;
    }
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
    // The reduced copy of `gray` made with it (null pixels: none), for the first search.
    GrayImage small;
    // The counts of the photograph's middle half (PhotoLevels), when made with `gray`.
    bool middleCounted;
    uint32_t middleCounts[4][256];
    // The caller's threads for the parts that do not depend on one another (null: none).
    const IqWorkers* workers;
    // The gray and reduced copies the caller made (null: none), taken over; the labels
    // of the reduced copy's dark pixels made with them, for the first search.
    FindCopies* made;
    iq_find::BlobLabels labels;
};

// The reduction the search takes for a photograph of width x height pixels.
uint32_t ReductionOf(uint32_t width, uint32_t height) {
    const uint32_t shortSide = std::min(width, height);
    return std::max(1u, std::min(kMaxReduction, shortSide / kReducedShortSide));
}

// The box the chart's levels are measured in around a bar of a turned picture of vw x vh
// pixels: the bar's box with a third of its height on either side and a tenth above and
// below, clipped to the picture (inclusive bounds).
Rect LevelsBox(uint32_t vw, uint32_t vh, const BarMeasure& bar) {
    const uint32_t bh = bar.last - bar.top + 1u;
    const uint32_t left = std::min(bar.lastLeft, bar.firstRight);
    const uint32_t right = std::max(bar.lastLeft, bar.firstRight);
    const uint32_t x0 = left > bh / 3u ? left - bh / 3u : 0u;
    const uint32_t x1 = std::min(vw - 1u, right + bh / 3u);
    const uint32_t y0 = bar.top > bh / 10u ? bar.top - bh / 10u : 0u;
    const uint32_t y1 = std::min(vh - 1u, bar.last + bh / 10u);
    return {x0, y0, x1 - x0 + 1u, y1 - y0 + 1u};
}

void LevelsIn(const View& v, const Rect& box, double* ink, double* paper) {
    uint64_t hist[256];
    memset(hist, 0, sizeof hist);
    iq_find::HistogramOfBox(v, box, hist);
    IQ_LevelsOfHistogram(hist, ink, paper);
}

// Maps the levels of the chart around a bar measured in the normalised copy from the
// photograph's own gray pixels (LevelsBox).
void LevelsAround(const GrayImage& gray, uint32_t turn, const BarMeasure& bar, double* ink,
                  double* paper) {
    const View v = TurnedView(gray.pixels, gray.width, gray.height, gray.width, 1, turn);
    LevelsIn(v, LevelsBox(v.width, v.height, bar), ink, paper);
}

// `rect` of a W x H gray source, cut into `cut`, as a view of the whole picture that may be
// read inside `rect` only.
IqStatus WindowOf(const GraySource* src, uint32_t W, uint32_t H, const Rect& rect, GrayImage* cut,
                  View* v) {
    const IqStatus st = IQ_CutGrayFrom(src, &rect, cut);
    if (st != IQ_OK) return st;
    const int64_t w = cut->width;
    *v = {cut->pixels, -(int64_t{rect.x} + int64_t{rect.y} * w), 1, w, W, H};
    return IQ_OK;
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
    IQ_TurnPoint(W, H, turn, fx0, fy0, &ax, &ay);
    IQ_TurnPoint(W, H, turn, fx1, fy1, &bx, &by);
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
    if ((turn != 0 || wholeAgain) && IQ_BarHeightFits(bh, v.height)) {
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
// locator's scan window for the tilt (the window's gray pixels read from `src`).
IqStatus AsIsFrame(const GraySource* src, uint32_t W, uint32_t H, ChartFrame* fr,
                   ChartFind* found) {
    memset(fr, 0, sizeof *fr);
    fr->turn = 0;
    fr->turnedWidth = W;
    fr->turnedHeight = H;
    fr->rect = {0, 0, W, H};
    fr->asIs = true;
    // The locator accepted the image, so these bounds lie inside it.
    const uint32_t scanHalfWidth = IQ_ScanHalfWidth(H);
    const uint32_t scanRowOffset = IQ_ScanRowOffset(H);
    const uint32_t x0 = W / 2u - scanHalfWidth - 1u;
    const uint32_t x1 = std::min(W - 1u, x0 + 2u * scanHalfWidth);
    const uint32_t y0 = scanRowOffset > 0u ? scanRowOffset - 1u : 0u;
    const uint32_t y1 = std::min(H - 1u, y0 + IQ_ScanRows(H) - 1u);
    GrayImage cut = {0, 0, nullptr};
    View v;
    IqStatus st = WindowOf(src, W, H, {x0, y0, x1 - x0 + 1u, y1 - y0 + 1u}, &cut, &v);
    BarMeasure bar;
    bool ok = false;
    if (st == IQ_OK) st = MeasureBar(v, x0, y0, x1, y1, &bar, &ok, found);
    IQ_FreeNull(&cut.pixels);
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

// Whether the locator accepts the W x H photograph in `src` as it stands; if so the single
// exact frame (and with IQ_FIND_LEVEL its levels and the levelled frame beside it) into
// `found`. Reads only the rows and columns the locator, the bar's scan window and the
// levels' box read.
IqStatus AsItStands(const GraySource* src, uint32_t W, uint32_t H, uint32_t options,
                    ChartFind* found, bool* accepted) {
    *accepted = false;
    AnalysisContext ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.gray.width = W;
    ctx.gray.height = H;
    ctx.source = src;
    IqStatus st = IQ_LocateChart(&ctx);
    if (st == IQ_FAIL) return IQ_OK;
    if (st != IQ_OK) return st;
    *accepted = true;
    found->count = 1;
    st = AsIsFrame(src, W, H, &found->frames[0], found);
    if (st == IQ_OK && (options & IQ_FIND_LEVEL) != 0) {
        ChartFrame& fr = found->frames[0];
        if (fr.barHeight != 0) {
            BarMeasure bar;
            memset(&bar, 0, sizeof bar);
            bar.top = fr.barTop;
            bar.last = fr.barTop + fr.barHeight - 1u;
            // The bar's columns: the scan window's middle, as wide as a third of it.
            bar.lastLeft = IQ_Trunc32(fr.pivotX) - fr.barHeight / 10u;
            bar.firstRight = IQ_Trunc32(fr.pivotX) + fr.barHeight / 10u;
            const Rect box = LevelsBox(W, H, bar);
            GrayImage cut = {0, 0, nullptr};
            View v;
            st = WindowOf(src, W, H, box, &cut, &v);
            if (st == IQ_OK) LevelsIn(v, box, &fr.inkLevel, &fr.paperLevel);
            IQ_FreeNull(&cut.pixels);
        }
        if (st == IQ_OK) (void)IQ_ProposeLevelled(fr, true, found);
    }
    return st;
}

IqStatus SearchBars(Search* s, ChartFind* found);
IqStatus SearchNormalised(Search* s, ChartFind* found);

// The ink and paper levels of the gray photograph's middle half, into found->photoInk and
// photoPaper.
void PhotoLevels(const Search& s, ChartFind* found) {
    const GrayImage& gray = s.gray;
    const uint32_t W = gray.width;
    const uint32_t H = gray.height;
    // Four counts a level, taken in turn along a row, so that runs of equal pixels do not
    // wait on one another's counts; summed after.
    // (counted already when the gray copy was made with them).
    uint32_t own[4][256];
    const uint32_t(*counts)[256] = s.middleCounted ? s.middleCounts : own;
    if (!s.middleCounted) {
        memset(own, 0, sizeof own);
        for (uint32_t y = H / 4u; y < H - H / 4u; ++y) {
            iq_find::CountMiddleHalf(gray.pixels + static_cast<size_t>(y) * W, W, own);
        }
    }
    uint64_t hist[256];
    // No count wraps: the photograph holds fewer than 2^32 pixels.
    for (uint32_t v = 0; v < 256; ++v) {
        hist[v] = uint64_t{counts[0][v]} + counts[1][v] + counts[2][v] + counts[3][v];
    }
    AddWork(found, uint64_t{W} * H / 4u);
    IQ_LevelsOfHistogram(hist, &found->photoInk, &found->photoPaper);
}

// Where the gray copy's maker counts the middle half for PhotoLevels: only when it is asked
// for (IQ_FIND_NORMALISE), else null.
uint32_t (*Middle(Search* s))[256] {
    if ((s->options & IQ_FIND_NORMALISE) == 0) return nullptr;
    s->middleCounted = true;
    return s->middleCounts;
}

IqStatus Find(const uint8_t* bgr, uint32_t width, uint32_t height, uint64_t stride, Search* s,
              ChartFind* found) {
    AddWork(found, uint64_t{width} * height);
    IqStatus st = IQ_OK;
    // As it stands: read from the colour pixels where their rows lie back to back (the gray
    // copy of the whole photograph is made only for the search), else from that copy.
    bool accepted = false;
    const uint32_t shortSide = std::min(width, height);
    // Refused as it stands, the photograph is searched: its reduced copy made with the gray.
    const bool searched = shortSide >= IQ_CHART_MIN_HEIGHT;
    const uint32_t f = ReductionOf(width, height);
    if ((s->options & IQ_FIND_REFUSED_AS_IT_STANDS) != 0 && s->made != nullptr && searched &&
        s->made->gray.pixels != nullptr && s->made->small.pixels != nullptr) {
        // Made of the same pixels with the same options as below.
        s->gray = s->made->gray;
        s->small = s->made->small;
        s->made->gray = {0, 0, nullptr};
        s->made->small = {0, 0, nullptr};
        s->labels = {s->made->labels, s->made->labelled};
        s->made->labels = nullptr;
        if (s->made->counted) {
            s->middleCounted = true;
            memcpy(s->middleCounts, s->made->middle, sizeof s->middleCounts);
        }
    } else if ((s->options & IQ_FIND_REFUSED_AS_IT_STANDS) != 0) {
        st = searched ? MakeGrayAndReduceOn(bgr, width, height, stride, f, Middle(s), s->workers,
                                            &s->gray, &s->small)
                      : MakeGray(bgr, width, height, stride, &s->gray);
        if (st != IQ_OK) return st;
    } else if (stride == uint64_t{width} * 3u) {
        ColorImage color;
        memset(&color, 0, sizeof color);
        color.width = width;
        color.height = height;
        color.bytesPerPixel = 3;
        color.pixelCount = width * height;
        color.pixels = const_cast<uint8_t*>(bgr);  // only read
        const GraySource src = IQ_ColorGraySource(&color);
        st = AsItStands(&src, width, height, s->options, found, &accepted);
        if (st != IQ_OK || accepted) return st;
        st = searched ? MakeGrayAndReduceOn(bgr, width, height, stride, f, Middle(s), s->workers,
                                            &s->gray, &s->small)
                      : MakeGray(bgr, width, height, stride, &s->gray);
        if (st != IQ_OK) return st;
    } else {
        st = MakeGray(bgr, width, height, stride, &s->gray);
        if (st != IQ_OK) return st;
        const GraySource src = IQ_WholeGraySource(&s->gray);
        st = AsItStands(&src, width, height, s->options, found, &accepted);
        if (st != IQ_OK || accepted) return st;
    }

    if (!searched) return IQ_OK;
    st = SearchBars(s, found);
    if (st != IQ_OK || (s->options & IQ_FIND_NORMALISE) == 0) return st;
    // The photograph's own levels, for the advice should no frame read.
    PhotoLevels(*s, found);
    if (found->count > 0) return IQ_OK;
    // Nothing found: perhaps too dark, too bright or too flat for the bar's dark limit.
    return SearchNormalised(s, found);
}

}  // namespace

IqStatus IQ_FindAsItStands(const GraySource* src, uint32_t width, uint32_t height, uint32_t options,
                           ChartFind* found, bool* accepted) {
    if (src == nullptr || found == nullptr || accepted == nullptr) return IQ_BAD_PARAM;
    memset(found, 0, sizeof *found);
    *accepted = false;
    if (width == 0 || height == 0 || uint64_t{width} * height > IQ_MAX32) return IQ_FAIL;
    AddWork(found, uint64_t{width} * height);
    const IqStatus st = AsItStands(src, width, height, options, found, accepted);
    if (st != IQ_OK) {
        found->count = 0;
        *accepted = false;
    }
    return st;
}

namespace {

// Searches the bars of the reduced gray copy and tries each at its turns.
IqStatus SearchBars(Search* s, ChartFind* found) {
    const uint32_t width = s->gray.width;
    const uint32_t height = s->gray.height;
    IqStatus st = IQ_OK;
    const uint32_t f = ReductionOf(width, height);
    GrayImage small = s->small;  // made with the photograph's gray copy, or made here
    s->small = {0, 0, nullptr};
    if (small.pixels == nullptr) st = Reduce(s->gray, f, &small);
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
    if (s->labels.parent != nullptr) {
        // Labelled as the copy was made: the same blobs.
        st = iq_find::FindBlobsLabelled(small, &s->labels, static_cast<uint64_t>(minArea), blobs,
                                        kMaxBars * 4, &nBlobs, found);
    } else {
        st = FindBlobs(small, static_cast<uint64_t>(minArea), blobs, kMaxBars * 4, &nBlobs, found);
    }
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
// middle half (PhotoLevels: ink and paper onto the expected ones); the frames found carry the
// mapping of the levels around their own bar.
IqStatus SearchNormalised(Search* s, ChartFind* found) {
    const uint32_t W = s->gray.width;
    const uint32_t H = s->gray.height;
    ChartFrame levels;
    memset(&levels, 0, sizeof levels);
    if (!IQ_SetLevels(found->photoInk, found->photoPaper, &levels)) return IQ_OK;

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

// ---- Search ----

IqStatus IQ_FindChart(const uint8_t* bgr, uint32_t width, uint32_t height, uint32_t stride,
                      ChartFind* found) {
    return IQ_FindChartWith(bgr, width, height, stride, 0u, found);
}

IqStatus IQ_FindChartWith(const uint8_t* bgr, uint32_t width, uint32_t height, uint32_t stride,
                          uint32_t options, ChartFind* found) {
    return IQ_FindChartOn(bgr, width, height, stride, options, nullptr, nullptr, found);
}

namespace {

IqStatus SupplyRows(void* user, uint32_t y, uint32_t n, const uint8_t** first, size_t* stride) {
    const FindRowSupply* supply = static_cast<const FindRowSupply*>(user);
    return supply->rows(supply->user, y, n, first, stride);
}

// The reduced copy's dark pixels labelled as its rows are made.
struct Labelling {
    const GrayImage* small;
    iq_find::BlobLabels labels;
};

void LabelReduced(void* user, uint32_t rows) {
    Labelling* l = static_cast<Labelling*>(user);
    iq_find::LabelBlobRows(*l->small, rows, &l->labels);
}

}  // namespace

IqStatus IQ_MakeFindCopies(const FindRowSupply* supply, uint32_t width, uint32_t height,
                           uint32_t options, uint32_t from, const IqWorkers* workers,
                           FindCopies* copies) {
    if (copies == nullptr) return IQ_BAD_PARAM;
    memset(copies, 0, sizeof *copies);
    if (supply == nullptr || supply->rows == nullptr) return IQ_BAD_PARAM;
    if (width == 0 || height == 0 || uint64_t{width} * height > IQ_MAX32) return IQ_FAIL;
    if (std::min(width, height) < IQ_CHART_MIN_HEIGHT) return IQ_FAIL;
    Search s;
    memset(&s, 0, sizeof s);
    s.options = options;
    const iq_find::RowSupply rows = {SupplyRows, const_cast<FindRowSupply*>(supply)};
    const uint32_t f = ReductionOf(width, height);
    Labelling labelling = {&copies->small, {nullptr, 0}};
    IqStatus st = iq_find::OpenBlobLabels(width / f, height / f, &labelling.labels);
    const iq_find::ReducedRows reduced = {LabelReduced, &labelling};
    if (st == IQ_OK) {
        st = iq_find::MakeGrayAndReduceFromRows(rows, width, height, f, from, Middle(&s), workers,
                                                &copies->gray, &copies->small, &reduced);
    }
    copies->labels = labelling.labels.parent;
    copies->labelled = labelling.labels.rows;
    copies->counted = s.middleCounted;
    if (s.middleCounted) memcpy(copies->middle, s.middleCounts, sizeof copies->middle);
    return st;
}

void IQ_FreeFindCopies(FindCopies* copies) {
    if (copies == nullptr) return;
    IQ_FreeNull(&copies->gray.pixels);
    IQ_FreeNull(&copies->small.pixels);
    IQ_FreeNull(&copies->labels);
}

IqStatus IQ_FindChartOn(const uint8_t* bgr, uint32_t width, uint32_t height, uint32_t stride,
                        uint32_t options, const IqWorkers* workers, FindCopies* made,
                        ChartFind* found) {
    if (bgr == nullptr || found == nullptr) return IQ_BAD_PARAM;
    memset(found, 0, sizeof *found);
    if (uint64_t{stride} < uint64_t{width} * 3u) return IQ_BAD_PARAM;
    if (width == 0 || height == 0) return IQ_FAIL;
    if (uint64_t{width} * height > IQ_MAX32) return IQ_FAIL;

    Search s;
    memset(&s, 0, sizeof s);
    s.options = options;
    s.workers = workers;
    s.made = made;
    const IqStatus st = Find(bgr, width, height, stride, &s, found);
    IQ_FreeNull(&s.gray.pixels);
    IQ_FreeNull(&s.small.pixels);
    iq_find::CloseBlobLabels(&s.labels);
    if (st != IQ_OK) found->count = 0;
    return st;
}
