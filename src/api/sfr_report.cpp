// sfr_report.cpp - the report tier's slanted-edge response: a region by hand, or the chart's
// own slanted edges laid out from its reference bar.
//
// The pixels of a region are made linear here (the encoded bytes are also where clipping is
// seen); the response itself is the sfr stage's. The chart's edges are placed in chart units
// (the bar's height / 324) from the bar's horizontal centre and its top edge, in the frame the
// report found the chart in, and mapped back through the finder's crop and turn into the
// photograph, where they are measured as they stand.
#include <math.h>
#include <string.h>

#include "iq_alloc.h"
#include "iq_num.h"
#include "sfr/sfr.h"
#include "zr_sdk_iq_report.h"
#include "zr_sdk_iq_sfr.h"

// Measures the response of slanted edges in a BGR photograph, in one rectangle the caller gives or
// in rectangles laid out from the chart's bar. Both entry points check the arguments, build a
// table from byte to linear light, and pass each rectangle through MeasureChecked to
// MeasureInside, which calls IQ_MeasureEdge and copies its results out. The chart path first runs
// the report to find the bar, and may measure an edge a second time with the region moved to
// centre it. Outcomes travel in the caller's structs, which are cleared before use.
static_assert(ZR_SDK_IQ_SFR_POINTS == IQ_SFR_POINTS, "the curve's points");
// The stage's warning word is copied to the caller untranslated, so each public bit must equal the
// stage's.
static_assert(uint32_t{ZR_SDK_IQ_SFR_LOW_CONTRAST} == IQ_SFR_LOW_CONTRAST, "a warning's bit");
static_assert(uint32_t{ZR_SDK_IQ_SFR_CLIPPED} == IQ_SFR_CLIPPED, "a warning's bit");
static_assert(uint32_t{ZR_SDK_IQ_SFR_ANGLE} == IQ_SFR_ANGLE, "a warning's bit");
static_assert(uint32_t{ZR_SDK_IQ_SFR_SHORT} == IQ_SFR_SHORT, "a warning's bit");
static_assert(uint32_t{ZR_SDK_IQ_SFR_NOISY} == IQ_SFR_NOISY, "a warning's bit");
static_assert(uint32_t{ZR_SDK_IQ_SFR_POOR_FIT} == IQ_SFR_POOR_FIT, "a warning's bit");
static_assert(uint32_t{ZR_SDK_IQ_SFR_NO_MTF50} == IQ_SFR_NO_MTF50, "a warning's bit");
static_assert(uint32_t{ZR_SDK_IQ_SFR_EDGE_NEAR_END} == IQ_SFR_EDGE_NEAR_END, "a warning's bit");
static_assert(uint32_t{ZR_SDK_IQ_SFR_NOT_TWO_LEVEL} == IQ_SFR_NOT_TWO_LEVEL, "a warning's bit");
static_assert(uint32_t{ZR_SDK_IQ_SFR_NARROW} == IQ_SFR_NARROW, "a warning's bit");

namespace {

// One outcome as the caller sees it. The pointers are stored in the caller's structs, so the text
// must live as long as the program, as these literals do.
struct Reason {
    int32_t result;
    const char* name;
    const char* text;
};

constexpr Reason kMeasured = {ZR_SDK_IQ_REPORT_MEASURED, "measured", "The edge was measured."};
constexpr Reason kBadArgument = {ZR_SDK_IQ_REPORT_BAD_ARGUMENT, "bad_argument",
                                 "A required argument is missing, the pixel layout is wrong or "
                                 "the gamma lies outside 0.1 to 10."};
constexpr Reason kNoMemory = {ZR_SDK_IQ_REPORT_NO_MEMORY, "out_of_memory",
                              "Memory ran out while measuring the edge."};
// This and kTooSmall share kBadArgument's code; only the name and text tell the three apart.
constexpr Reason kOutside = {ZR_SDK_IQ_REPORT_BAD_ARGUMENT, "region_outside_image",
                             "The region does not lie inside the image."};
constexpr Reason kTooSmall = {ZR_SDK_IQ_REPORT_BAD_ARGUMENT, "region_too_small",
                              "The region is smaller than 8 x 8 pixels."};
// Also the preset that ClearEdge writes, and what any failure of the stage other than memory
// becomes.
constexpr Reason kNoEdge = {ZR_SDK_IQ_REPORT_FAILED, "no_edge",
                            "No edge between two levels runs through the region."};
constexpr Reason kChartFound = {ZR_SDK_IQ_REPORT_MEASURED, "measured",
                                "The chart was found and its slanted edges measured."};

// Warnings that make a measured edge unusable. IQ_SFR_CLIPPED and IQ_SFR_NARROW are left out, so
// an edge carrying only those still counts as usable.
constexpr uint32_t kUnusable = IQ_SFR_LOW_CONTRAST | IQ_SFR_ANGLE | IQ_SFR_SHORT | IQ_SFR_NOISY |
                               IQ_SFR_POOR_FIT | IQ_SFR_NO_MTF50 | IQ_SFR_EDGE_NEAR_END |
                               IQ_SFR_NOT_TWO_LEVEL;

// More than this share of a region's pixels at 0 or 255 is clipping.
constexpr double kClippedShare = 0.005;

void SetReason(ZR_SDK_IQ_SfrEdge* e, const Reason& r) {
    e->result = r.result;
    e->reason = r.name;
    e->message = r.text;
}

// Linear light of each byte value.
struct Decoder {
    // Indexed by the encoded byte; values run from 0 for byte 0 to 1 for byte 255.
    double table[256];
};

// Null options mean sRGB. On false the table is not filled, so callers must stop before measuring.
bool MakeDecoder(const ZR_SDK_IQ_SfrOptions* options, Decoder* d) {
    const int32_t way = options != nullptr ? options->decode : ZR_SDK_IQ_DECODE_SRGB;
    if (way == ZR_SDK_IQ_DECODE_GAMMA) {
        const double g = options->gamma;
        // The negated test also refuses a NaN gamma, which fails both comparisons.
        if (!(g >= 0.1 && g <= 10.0)) return false;
        // With a gamma of 2.2, byte 128 becomes 0.502 to the power 2.2, about 0.22.
        for (uint32_t v = 0; v < 256; ++v) d->table[v] = pow(IQ_Dbl(v) / 255.0, g);
        return true;
    }
    if (way != ZR_SDK_IQ_DECODE_SRGB) return false;
    for (uint32_t v = 0; v < 256; ++v) {
        const double e = IQ_Dbl(v) / 255.0;
        // The sRGB curve is a straight line near black: byte 10 is 0.0392 and gives 0.0392 / 12.92
        // = 0.0030, while byte 11 is 0.0431 and takes the power branch.
        d->table[v] = e <= 0.04045 ? e / 12.92 : pow((e + 0.055) / 1.055, 2.4);
    }
    return true;
}

// Measures `region` (checked to lie inside) into `edge`, whose name and region the caller set.
void MeasureInside(const uint8_t* bgr, size_t stride, const ZR_SDK_IQ_Rect& region,
                   const Decoder& dec, uint32_t pictureHeight, ZR_SDK_IQ_SfrEdge* edge) {
    const uint32_t w = region.width, h = region.height;
    // One value per pixel, row after row without gaps. The product is formed in 64 bits so it
    // cannot wrap.
    double* linear = static_cast<double*>(IQ_AllocArray(uint64_t{w} * h, sizeof(double)));
    if (linear == nullptr) {
        SetReason(edge, kNoMemory);
        return;
    }
    uint64_t clipped = 0;
    for (uint32_t r = 0; r < h; ++r) {
        // The sum region.y + r cannot wrap, because the region was checked to end within the
        // image's height.
        const uint8_t* p = bgr + static_cast<size_t>(region.y + r) * stride + size_t{region.x} * 3u;
        double* out = linear + static_cast<size_t>(r) * w;
        for (uint32_t c = 0; c < w; ++c, p += 3) {
            // Bytes lie in the order blue, green, red. The weights sum to 1, so white stays at 1.
            out[c] = 0.0722 * dec.table[p[0]] + 0.7152 * dec.table[p[1]] + 0.2126 * dec.table[p[2]];
            const bool low = p[0] == 0 || p[1] == 0 || p[2] == 0;
            const bool high = p[0] == 255 || p[1] == 255 || p[2] == 255;
            // One channel at a limit is enough, and a pixel counts once however many channels are
            // there.
            if (low || high) ++clipped;
        }
    }
    IqSfrEdge e;
    const IqStatus st = IQ_MeasureEdge(linear, w, h, &e);
    // Released before the status is looked at, so none of the exits below has to do it.
    IQ_FreeNull(&linear);
    if (st == IQ_NO_MEMORY) {
        SetReason(edge, kNoMemory);
        return;
    }
    // The measurement fields keep the zeros from ClearEdge on this exit.
    if (st != IQ_OK) {
        SetReason(edge, kNoEdge);
        return;
    }
    SetReason(edge, kMeasured);
    edge->clipped = static_cast<double>(clipped) / (IQ_Dbl(w) * IQ_Dbl(h));
    // Must come before the warnings are copied out below. In a region of 4480 pixels, 22 clipped
    // ones give 0.0049 and no warning; 23 give 0.0051 and set the bit.
    if (edge->clipped > kClippedShare) e.warnings |= IQ_SFR_CLIPPED;
    edge->horizontal = static_cast<int32_t>(e.horizontal);
    edge->polarity = e.polarity;
    edge->angle_degrees = e.angleDegrees;
    edge->position = e.position;
    edge->dark = e.dark;
    edge->bright = e.bright;
    edge->contrast = e.contrast;
    edge->noise = e.noise;
    edge->fit_residual = e.fitResidual;
    edge->rows_used = e.rowsUsed;
    edge->phase_cycles = e.phaseCycles;
    edge->mtf50 = e.mtf50;
    edge->mtf10 = e.mtf10;
    edge->mtf50p = e.mtf50p;
    edge->peak = e.peak;
    edge->picture_height = pictureHeight;
    // Turns cycles per pixel into line widths per picture height, two line widths to a cycle: an
    // mtf50 of 0.25 with a height of 3000 gives 0.25 * 6000 = 1500.
    const double lw = 2.0 * IQ_Dbl(pictureHeight);
    edge->mtf50_lw_ph = e.mtf50 * lw;
    edge->mtf10_lw_ph = e.mtf10 * lw;
    edge->mtf50p_lw_ph = e.mtf50p * lw;
    // The size is that of the public array, which is why the two point counts are asserted equal
    // above.
    memcpy(edge->sfr, e.sfr, sizeof edge->sfr);
    edge->warnings = e.warnings;
    edge->usable = (e.warnings & kUnusable) == 0 ? 1 : 0;
}

// The gate in front of MeasureInside, which indexes the pixels without checks of its own. The
// region is recorded even when refused. The edge must have been cleared first, since a refusal
// sets only the region and the reason.
void MeasureChecked(const uint8_t* bgr, uint32_t width, uint32_t height, size_t stride,
                    const ZR_SDK_IQ_Rect& region, const Decoder& dec, uint32_t pictureHeight,
                    ZR_SDK_IQ_SfrEdge* edge) {
    edge->region = region;
    // An empty region is reported as outside the image, not as too small.
    if (!IQ_FitsWithin(region.x, region.width, width) ||
        !IQ_FitsWithin(region.y, region.height, height) || region.width == 0 ||
        region.height == 0) {
        SetReason(edge, kOutside);
        return;
    }
    // Both sides must reach the minimum, because which way the edge runs is known only after
    // measuring.
    if (region.width < IQ_SFR_MIN_ACROSS || region.height < IQ_SFR_MIN_ACROSS) {
        SetReason(edge, kTooSmall);
        return;
    }
    MeasureInside(bgr, stride, region, dec, pictureHeight, edge);
}

// Presets a failure, so the struct holds a defined result whatever happens next. The name is kept
// by pointer and must outlive the struct; callers here pass literals.
void ClearEdge(ZR_SDK_IQ_SfrEdge* e, const char* name) {
    memset(e, 0, sizeof *e);
    e->name = name;
    SetReason(e, kNoEdge);
}

// ---- The chart's edges ----

// One edge's region in chart units: its centre from the bar's horizontal centre and top
// edge, and its half extents across and along the edge.
struct ChartEdge {
    const char* name;
    // In chart units, x to the right and y downwards, so what lies left of the bar has a negative
    // cx.
    double cx, cy;
    bool horizontal;  // the edge runs about horizontally
    double along;     // half the region's length along the edge
};

constexpr double kAcross = 18.0;  // half the region across the edge, chart units
// A square's side reaches 40 units either way from its middle, so 28 stops the region 12 units
// short of each corner and keeps the neighbouring sides out.
constexpr double kAlong = 28.0;   // half the region along it (corner squares)
// Half the region along the edges of the two bars, 80 units in all.
constexpr double kAlongBar = 40.0;

// The corner squares: about 80 units a side, centred here.
constexpr double kSquareHalf = 40.0;
// Order is top left, top right, bottom left, bottom right. The rows of kSquareNames follow it, and
// their columns follow the order in which ChartEdges writes the sides: left, right, top, bottom.
constexpr double kSquares[4][2] = {{-625.0, 60.0}, {624.0, 59.0}, {-625.0, 783.0}, {624.0, 783.0}};
constexpr const char* kSquareNames[4][4] = {
    {"square_top_left_left", "square_top_left_right", "square_top_left_top",
     "square_top_left_bottom"},
    {"square_top_right_left", "square_top_right_right", "square_top_right_top",
     "square_top_right_bottom"},
    {"square_bottom_left_left", "square_bottom_left_right", "square_bottom_left_top",
     "square_bottom_left_bottom"},
    {"square_bottom_right_left", "square_bottom_right_right", "square_bottom_right_top",
     "square_bottom_right_bottom"},
};

// Writes the nominal layout, not yet scaled or placed, and returns its length: 4 bar edges and 4
// sides of each of 4 squares, 20 in all. The caller's array must hold that many.
uint32_t ChartEdges(ChartEdge* out) {
    uint32_t n = 0;
    // The reference bar's long sides, at its middle, and the tilted bar below the centre.
    out[n++] = {"bar_left", -27.5, 162.0, false, kAlongBar};
    // 162 is the middle of the bar's 324 units of height; 27.5 to either side makes the bar 55
    // units wide.
    out[n++] = {"bar_right", 27.5, 162.0, false, kAlongBar};
    // The lower bar is centred 600 units below the reference bar's top and is 50 thick.
    out[n++] = {"lower_bar_top", 0.0, 575.0, true, kAlongBar};
    out[n++] = {"lower_bar_bottom", 0.0, 625.0, true, kAlongBar};
    for (uint32_t s = 0; s < 4; ++s) {
        const double cx = kSquares[s][0], cy = kSquares[s][1];
        // For the top left square the sides fall at x -665 and -585 and at y 20 and 100.
        out[n++] = {kSquareNames[s][0], cx - kSquareHalf, cy, false, kAlong};
        out[n++] = {kSquareNames[s][1], cx + kSquareHalf, cy, false, kAlong};
        out[n++] = {kSquareNames[s][2], cx, cy - kSquareHalf, true, kAlong};
        out[n++] = {kSquareNames[s][3], cx, cy + kSquareHalf, true, kAlong};
    }
    return n;
}

// A rectangle of the turned photograph (turned `turn` quarter turns clockwise from a W x H
// photograph) in the photograph's own pixels.
ZR_SDK_IQ_Rect ToPhoto(int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint32_t turn, uint32_t W,
                       uint32_t H) {
    // Undo one clockwise turn at a time: turned (X, Y) of the once-turned picture came from
    // (Y, h - 1 - X) of the picture before it, h its height.
    for (uint32_t t = turn % 4u; t > 0; --t) {
        // The picture before this turn: W x H after an even number of turns before it.
        const int64_t h = ((t - 1u) % 2u == 0u) ? H : W;
        // Columns become rows counted from the far end, so the two ends swap: with h = 100, x 10
        // to 19 becomes y 80 to 89, while y 5 to 9 simply becomes x 5 to 9.
        const int64_t nx0 = y0, nx1 = y1, ny0 = h - 1 - x1, ny1 = h - 1 - x0;
        x0 = nx0;
        x1 = nx1;
        y0 = ny0;
        y1 = ny1;
    }
    // All zeros stands for a rectangle that leaves the photograph even in part; it is not trimmed
    // to fit. A rectangle that fits is at least one pixel wide, so the caller tests only the
    // width.
    ZR_SDK_IQ_Rect r = {0, 0, 0, 0};
    if (x0 < 0 || y0 < 0 || x1 < x0 || y1 < y0 || x1 >= W || y1 >= H) return r;
    r.x = static_cast<uint32_t>(x0);
    r.y = static_cast<uint32_t>(y0);
    // Both corners are inclusive, hence the + 1: 80 to 89 is 10 pixels.
    r.width = static_cast<uint32_t>(x1 - x0 + 1);
    r.height = static_cast<uint32_t>(y1 - y0 + 1);
    return r;
}

}  // namespace

// Returns the same code it leaves in edge->result. With a null edge there is nowhere to put a
// reason, so only the code comes back.
extern "C" int32_t ZR_SDK_IQ_SfrRegion(const uint8_t* bgr, uint32_t width, uint32_t height,
                                       size_t stride, const ZR_SDK_IQ_Rect* region,
                                       const ZR_SDK_IQ_SfrOptions* options,
                                       ZR_SDK_IQ_SfrEdge* edge) {
    if (edge == nullptr) return ZR_SDK_IQ_REPORT_BAD_ARGUMENT;
    ClearEdge(edge, "roi");
    Decoder dec;
    // The stride is compared in 64 bits, so three times a large width cannot wrap. The decoder is
    // built last, once the other arguments have passed.
    if (bgr == nullptr || region == nullptr || stride < uint64_t{width} * 3u ||
        !MakeDecoder(options, &dec)) {
        SetReason(edge, kBadArgument);
        return edge->result;
    }
    // Only the per-picture-height figures depend on this. A caller passing a crop can give the
    // whole picture's height; 0 or null options take the height of the image passed in.
    const uint32_t ph =
        options != nullptr && options->picture_height != 0 ? options->picture_height : height;
    MeasureChecked(bgr, width, height, stride, *region, dec, ph, edge);
    return edge->result;
}

// Runs the report to find the bar, then places and measures each edge of the layout. An edge that
// cannot be measured keeps its place in the list with its own reason; only running out of memory
// ends the loop early.
extern "C" int32_t ZR_SDK_IQ_SfrChartEdges(const uint8_t* bgr, uint32_t width, uint32_t height,
                                           size_t stride, const ZR_SDK_IQ_SfrOptions* options,
                                           ZR_SDK_IQ_SfrChart* chart) {
    if (chart == nullptr) return ZR_SDK_IQ_REPORT_BAD_ARGUMENT;
    memset(chart, 0, sizeof *chart);
    Decoder dec;
    if (bgr == nullptr || stride < uint64_t{width} * 3u || !MakeDecoder(options, &dec)) {
        chart->result = kBadArgument.result;
        chart->reason = kBadArgument.name;
        chart->message = kBadArgument.text;
        return chart->result;
    }
    ZR_SDK_IQ_ReportOptions ro;
    // Every report option except find stays at zero.
    memset(&ro, 0, sizeof ro);
    ro.find = options != nullptr ? options->find : 0;
    ZR_SDK_IQ_Report* rep = static_cast<ZR_SDK_IQ_Report*>(IQ_Alloc(sizeof(ZR_SDK_IQ_Report)));
    if (rep == nullptr) {
        chart->result = kNoMemory.result;
        chart->reason = kNoMemory.name;
        chart->message = kNoMemory.text;
        return chart->result;
    }
    (void)ZR_SDK_IQ_ReportPixelsWith(bgr, width, height, stride, &ro, rep);
    // Copied before the outcome is tested, so the caller gets the report's bar and frame even when
    // no chart was found.
    chart->bar = rep->bar;
    chart->frame = rep->frame;
    // A report that found the chart but failed for another reason is still enough here, as only
    // its bar and frame are used.
    if (rep->chart_found == 0 || rep->result == ZR_SDK_IQ_REPORT_NO_MEMORY) {
        chart->result = rep->result;
        chart->reason = rep->reason;
        chart->message = rep->message;
        IQ_FreeNull(&rep);
        return chart->result;
    }
    // Taken by value, because the report is released two lines further on.
    const ZR_SDK_IQ_FrameReport frame = rep->frame;
    const ZR_SDK_IQ_BarReport bar = rep->bar;
    IQ_FreeNull(&rep);
    chart->result = kChartFound.result;
    chart->reason = kChartFound.name;
    chart->message = kChartFound.text;

    // The frame the bar was measured in: a rectangle of the turned photograph.
    const bool reframed = frame.reframed != 0;
    // Without a reframe the bar's position is already in photograph pixels, so the turn and the
    // offset are both 0.
    const uint32_t turn = reframed ? frame.turn % 4u : 0u;
    const int64_t fx = reframed ? frame.rect.x : 0, fy = reframed ? frame.rect.y : 0;
    uint32_t ph = reframed ? frame.turned_height : height;
    // A height given by the caller wins over both the photograph's and the turned frame's.
    if (options != nullptr && options->picture_height != 0) ph = options->picture_height;
    const double u = bar.unit;
    // The bar's left and top are recorded one greater than its column and row, hence the - 1. A
    // left of 101 and a width of 20 put the centre at 100 + 10 = 110.
    const double ox = IQ_Dbl(bar.left) - 1.0 + IQ_Dbl(bar.width) * 0.5;
    const double oy = IQ_Dbl(bar.top) - 1.0;

    ChartEdge list[ZR_SDK_IQ_SFR_MAX_EDGES];
    const uint32_t n = ChartEdges(list);
    for (uint32_t i = 0; i < n; ++i) {
        const ChartEdge& ce = list[i];
        // With a unit of 1.5 pixels, a square's left side gets half extents of 18 * 1.5 = 27
        // across and 28 * 1.5 = 42 along.
        const double hx = (ce.horizontal ? ce.along : kAcross) * u;
        const double hy = (ce.horizontal ? kAcross : ce.along) * u;
        const double cx = ox + ce.cx * u, cy = oy + ce.cy * u;
        // Written as negated tests so that a NaN is skipped too. What passes is not negative and
        // lies below the 32-bit limit before it is truncated.
        if (!(cx - hx >= 0.0) || !(cy - hy >= 0.0) || !(cx + hx < IQ_TWO_TO_32) ||
            !(cy + hy < IQ_TWO_TO_32)) {
            continue;
        }
        const int64_t x0 = fx + IQ_Trunc32(cx - hx), y0 = fy + IQ_Trunc32(cy - hy);
        const int64_t x1 = fx + IQ_Trunc32(cx + hx), y1 = fy + IQ_Trunc32(cy + hy);
        const ZR_SDK_IQ_Rect r = ToPhoto(x0, y0, x1, y1, turn, width, height);
        if (r.width == 0) continue;  // outside the photograph
        // A slot is taken only here, so count leaves out the edges skipped above but includes
        // those that fail to measure.
        ZR_SDK_IQ_SfrEdge* e = &chart->edges[chart->count++];
        ClearEdge(e, ce.name);
        MeasureChecked(bgr, width, height, stride, r, dec, ph, e);
        // This exit and the one after the second measurement leave chart->usable at 0, since the
        // tally is made after the loop.
        if (e->result == ZR_SDK_IQ_REPORT_NO_MEMORY) {
            chart->result = kNoMemory.result;
            chart->reason = kNoMemory.name;
            chart->message = kNoMemory.text;
            return chart->result;
        }
        if (e->result != ZR_SDK_IQ_REPORT_MEASURED) continue;
        // Centred on the edge found, and measured again there.
        const double across = IQ_Dbl(e->horizontal != 0 ? r.height : r.width);
        // Distance of the edge from the region's middle: 55 pixels across have their middle at 27,
        // so an edge at 33.4 is off by 6.4 and the region moves by 6.
        const double offset = e->position - (across - 1.0) * 0.5;
        // Under one pixel the shift would truncate to 0 and repeat the same region; at half the
        // region or more the edge found lies at or past its border. NaN is skipped as well.
        if (!(fabs(offset) >= 1.0) || !(fabs(offset) < across * 0.5)) continue;
        const int64_t shift = static_cast<int32_t>(IQ_Trunc32(offset));
        ZR_SDK_IQ_Rect moved = r;
        const int64_t at = (e->horizontal != 0 ? int64_t{r.y} : int64_t{r.x}) + shift;
        // The last start that keeps the region whole: 84 rows in a height of 3000 may start at
        // 2916 at most. Beyond that the first measurement stands.
        const int64_t limit =
            e->horizontal != 0 ? int64_t{height} - r.height : int64_t{width} - r.width;
        if (at < 0 || at > limit) continue;
        (e->horizontal != 0 ? moved.y : moved.x) = static_cast<uint32_t>(at);
        // Measured into a separate struct, so a failed second try leaves the first result
        // untouched.
        ZR_SDK_IQ_SfrEdge again;
        ClearEdge(&again, ce.name);
        MeasureChecked(bgr, width, height, stride, moved, dec, ph, &again);
        if (again.result == ZR_SDK_IQ_REPORT_NO_MEMORY) {
            chart->result = kNoMemory.result;
            chart->reason = kNoMemory.name;
            chart->message = kNoMemory.text;
            return chart->result;
        }
        // Replaces the whole edge, so the region reported is the moved one.
        if (again.result == ZR_SDK_IQ_REPORT_MEASURED) *e = again;
    }
    // Counted last, so that it reflects the measurements that were kept.
    for (uint32_t i = 0; i < chart->count; ++i) chart->usable += chart->edges[i].usable != 0;
    return chart->result;
}

// Expects a single bit: 0 or several bits together match no case and give null. The names are
// literals and must not be freed.
extern "C" const char* ZR_SDK_IQ_SfrWarningName(uint32_t bit) {
    switch (bit) {
        case ZR_SDK_IQ_SFR_LOW_CONTRAST:
            return "low_contrast";
        case ZR_SDK_IQ_SFR_CLIPPED:
            return "clipped";
        case ZR_SDK_IQ_SFR_ANGLE:
            return "angle";
        case ZR_SDK_IQ_SFR_SHORT:
            return "short";
        case ZR_SDK_IQ_SFR_NOISY:
            return "noisy";
        case ZR_SDK_IQ_SFR_POOR_FIT:
            return "poor_fit";
        case ZR_SDK_IQ_SFR_NO_MTF50:
            return "no_mtf50";
        case ZR_SDK_IQ_SFR_EDGE_NEAR_END:
            return "edge_near_end";
        case ZR_SDK_IQ_SFR_NOT_TWO_LEVEL:
            return "not_two_level";
        case ZR_SDK_IQ_SFR_NARROW:
            return "narrow";
        default:
            return nullptr;
    }
}
