// locate_chart_test.cpp - the bar scan, the bar checks, the regions and the anchor search.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <vector>

#include "chart/chart.h"
#include "fault_alloc.h"
#include "image/gray_source.h"

namespace {

constexpr uint8_t kBright = 230;
constexpr uint8_t kDark = 20;

// ---- Drawing ----

// One leaning bar: `rows` image rows from `top`; row k's dark run starts at
// firstStart - (firstStart - lastStart) * k / (rows - 1). A run holds `run` dark pixels,
// optionally split by `gapLen` bright pixels after its first `gapAt` pixels.
struct Bar {
    uint32_t top;
    uint32_t rows;
    uint32_t firstStart;
    uint32_t lastStart;
    uint32_t run;
    uint32_t gapAt = 0;
    uint32_t gapLen = 0;
};

uint32_t BarStart(const Bar& b, uint32_t k) {
    if (b.rows < 2) return b.firstStart;
    return b.firstStart - (b.firstStart - b.lastStart) * k / (b.rows - 1);
}

// The bar that the scan measures as barLeft, barTop, barWidth, barHeight (barLeft and barTop
// are one more than the image column and row).
Bar MeasuredAs(uint32_t barLeft, uint32_t barTop, uint32_t barWidth, uint32_t barHeight,
               uint32_t run) {
    const uint32_t leftColumn = barLeft - 1;
    return {barTop - 1, barHeight, leftColumn + barWidth - 1 - run, leftColumn, run};
}

class Scene {
public:
    Scene(uint32_t width, uint32_t height, uint8_t background = kBright)
        : width_(width), height_(height), px_(static_cast<size_t>(width) * height, background) {}

    void Set(uint32_t x, uint32_t y, uint8_t v) { px_[static_cast<size_t>(y) * width_ + x] = v; }

    // Columns [x0, x1) of row y.
    void HLine(uint32_t x0, uint32_t x1, uint32_t y, uint8_t v) {
        for (uint32_t x = x0; x < x1; ++x) Set(x, y, v);
    }

    // Rows [y0, y1) of column x.
    void VLine(uint32_t x, uint32_t y0, uint32_t y1, uint8_t v) {
        for (uint32_t y = y0; y < y1; ++y) Set(x, y, v);
    }

    void Fill(const Rect& r, uint8_t v) {
        for (uint32_t y = r.y; y < r.y + r.height; ++y) HLine(r.x, r.x + r.width, y, v);
    }

    void DrawBar(const Bar& b, uint8_t v = kDark) {
        for (uint32_t k = 0; k < b.rows; ++k) {
            const uint32_t x = BarStart(b, k);
            const uint32_t y = b.top + k;
            if (b.gapLen == 0) {
                HLine(x, x + b.run, y, v);
            } else {
                HLine(x, x + b.gapAt, y, v);
                HLine(x + b.gapAt + b.gapLen, x + b.run + b.gapLen, y, v);
            }
        }
    }

    GrayImage Gray() { return {width_, height_, px_.data()}; }

private:
    uint32_t width_;
    uint32_t height_;
    std::vector<uint8_t> px_;
};

// Paints the anchor window by turned row j: window column (side - 1 - j), counted from the
// window's right edge.
class AnchorPainter {
public:
    AnchorPainter(Scene* scene, Rect window) : scene_(scene), w_(window) {}

    uint32_t Column(uint32_t j) const { return w_.x + w_.width - 1 - j; }

    // A short dark stretch low in the column: the column then has dark detail.
    void Detail(uint32_t j, uint8_t v = kDark) {
        const uint32_t from = w_.height * 3 / 4;
        scene_->VLine(Column(j), w_.y + from, w_.y + from + 4, v);
    }

    void DetailFromTo(uint32_t j0, uint32_t j1, uint8_t v = kDark) {
        for (uint32_t j = j0; j < j1; ++j) Detail(j, v);
    }

    // Window rows [from, to) of turned row j set to v.
    void Mark(uint32_t j, uint32_t from, uint32_t to, uint8_t v = kDark) {
        scene_->VLine(Column(j), w_.y + from, w_.y + to, v);
    }

private:
    Scene* scene_;
    Rect w_;
};

// ---- Fixture ----

constexpr Rect kUntouched = {0xA1A1A1A1u, 0xB2B2B2B2u, 0xC3C3C3C3u, 0xD4D4D4D4u};
constexpr double kSpanUntouched = -7.0;

bool SameRect(const Rect& a, const Rect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

#define EXPECT_RECT(x_, y_, w_, h_, r_)      \
    do {                                     \
        const Rect got_ = (r_);              \
        EXPECT_EQ((x_), got_.x) << "x";      \
        EXPECT_EQ((y_), got_.y) << "y";      \
        EXPECT_EQ((w_), got_.width) << "w";  \
        EXPECT_EQ((h_), got_.height) << "h"; \
    } while (0)

class LocateChartTest : public ::testing::Test {
protected:
    // Regions and chartSpan hold markers before every call, so that writes show.
    IqStatus Locate(Scene* scene) {
        memset(&ctx_, 0, sizeof ctx_);
        for (WedgeSlot& s : ctx_.slots) s.region = kUntouched;
        ctx_.chartSpan = kSpanUntouched;
        ctx_.gray = scene->Gray();
        return IQ_LocateChart(&ctx_);
    }

    const Rect& Region(uint32_t slot) const { return ctx_.slots[slot].region; }

    void ExpectNothingWritten() {
        for (uint32_t k = 0; k < IQ_SLOT_COUNT; ++k) {
            EXPECT_TRUE(SameRect(kUntouched, Region(k))) << "slot " << k;
        }
        EXPECT_EQ(kSpanUntouched, ctx_.chartSpan);
    }

    // With barHeight 324 in a 1080-row image the chart unit is exactly 1 and the regions
    // are plain sums of the measured bar.
    void ExpectUnitBar(uint32_t barLeft, uint32_t barTop, uint32_t barWidth) {
        const uint32_t barBottom = barTop + 324;
        EXPECT_RECT(barLeft + barWidth + 60, barTop + 30, 62u, 352u, Region(0));
        EXPECT_RECT(barLeft - 175, barTop + 30, 150u, 352u, Region(1));
        EXPECT_RECT(barLeft + barWidth + 360 - 372, barBottom + 66, 372u, 70u, Region(2));
        EXPECT_RECT(barLeft - 372, barBottom + 25, 372u, 144u, Region(3));
        EXPECT_EQ(324.0, ctx_.chartSpan);
    }

    AnalysisContext ctx_;
};

// The first worked example: 1920 x 1080, bar measured at 900, 200, 85 x 324.
const Bar kExample1Bar = MeasuredAs(900, 200, 85, 324, 55);
constexpr Rect kExample1Window = {1350, 277, 40, 40};

void ExpectExample1SlotsZeroToFour(const AnalysisContext& ctx) {
    EXPECT_RECT(1045u, 230u, 62u, 352u, ctx.slots[0].region);
    EXPECT_RECT(725u, 230u, 150u, 352u, ctx.slots[1].region);
    EXPECT_RECT(973u, 590u, 372u, 70u, ctx.slots[2].region);
    EXPECT_RECT(528u, 549u, 372u, 144u, ctx.slots[3].region);
    EXPECT_RECT(520u, 256u, 43u, 146u, ctx.slots[4].region);
    EXPECT_EQ(324.0, ctx.chartSpan);
}

// ---- Refusals ----

TEST_F(LocateChartTest, MissingContextOrPixels) {
    EXPECT_EQ(IQ_BAD_PARAM, IQ_LocateChart(nullptr));
    Scene scene(1920, 1080);
    scene.DrawBar(kExample1Bar);
    memset(&ctx_, 0, sizeof ctx_);
    ctx_.gray = scene.Gray();
    ctx_.gray.pixels = nullptr;
    ctx_.chartSpan = kSpanUntouched;
    EXPECT_EQ(IQ_BAD_PARAM, IQ_LocateChart(&ctx_));
    EXPECT_EQ(kSpanUntouched, ctx_.chartSpan);
}

TEST_F(LocateChartTest, RefusesSmallOrNarrowImages) {
    struct Case {
        uint32_t width, height;
    };
    // 640 x 1600: 4 * (1600 * 132 / 1080) = 780 exceeds the width.
    const Case cases[] = {{639, 480}, {640, 479}, {640, 1600}, {1000, 2100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        Scene scene(c.width, c.height);
        EXPECT_EQ(IQ_FAIL, Locate(&scene));
        ExpectNothingWritten();
    }
}

TEST_F(LocateChartTest, RefusesAnImageWithoutBar) {
    Scene scene(1920, 1080);
    EXPECT_EQ(IQ_FAIL, Locate(&scene));
    ExpectNothingWritten();
}

// ---- Bar scan ----

// Each scene measures as a bar of height 324 (unit 1) or is refused.
struct ScanCase {
    const char* what;
    std::vector<Bar> bars;
    // A dark stretch too long to be a run in the row right below the first bar.
    bool longRunBelow;
    IqStatus status;
    uint32_t barLeft, barTop, barWidth;
};

const ScanCase kScanCases[] = {
    {"worked example bar", {kExample1Bar}, false, IQ_OK, 900, 200, 85},
    // Window columns are 827 to 1091. A run reset takes four bright pixels, so only a row that
    // starts at column 831 or later moves leftCol and lastRow; rows starting at 830 (three
    // bright pixels in the window) hit but leave the bar's foot where it was.
    {"bar's foot in the window's first columns",
     {MeasuredAs(832, 200, 85, 324, 55), {523, 10, 830, 830, 55}},
     false,
     IQ_OK,
     832,
     200,
     85},
    // The first row's run ends at 1090; the bright pixel at 1091 fires the hit.
    {"hit on the window's last column",
     {MeasuredAs(1008, 200, 85, 324, 55)},
     false,
     IQ_OK,
     1008,
     200,
     85},
    // Window rows are 57 to 554. Drawn from row 40, the bar is measured from row 57 on.
    {"bar above the window's first row",
     {{40, 341, 940, 899, 55}},
     false,
     IQ_OK,
     900,
     58,
     940 - (41 * 17) / 340 + 55 - 899 + 1},
    // Drawn down to row 600, measured to the window's last row; its positions stand.
    {"bar through the window's last row",
     {{231, 370, 940, 899, 55}},
     false,
     IQ_OK,
     940 - (41 * 323) / 369 + 1,
     232,
     940 + 55 - (940 - (41 * 323) / 369) + 1},
    // The row after the bar has dark pixels of its own: the bar's last row is restored.
    {"dark stretch below the bar", {kExample1Bar}, true, IQ_OK, 900, 200, 85},
    // Runs with a gap of up to three bright pixels count as one run.
    {"gap of three bridged", {{199, 324, 983 - 58, 899, 55, 30, 3}}, false, IQ_OK, 900, 200, 85},
    {"gap of four splits the run", {{199, 324, 983 - 59, 899, 55, 30, 4}}, false, IQ_FAIL, 0, 0, 0},
    // Dark counts must lie strictly between 45 and 65.
    {"runs of 46", {MeasuredAs(900, 200, 85, 324, 46)}, false, IQ_OK, 900, 200, 85},
    {"runs of 64", {MeasuredAs(900, 200, 85, 324, 64)}, false, IQ_OK, 900, 200, 85},
    {"runs of 45", {MeasuredAs(900, 200, 85, 324, 45)}, false, IQ_FAIL, 0, 0, 0},
    {"runs of 65", {MeasuredAs(900, 200, 85, 324, 65)}, false, IQ_FAIL, 0, 0, 0},
    // 108 hit rows do not make a bar: the scan starts over and finds the bar below.
    {"short decoy above the bar",
     {{60, 108, 930, 920, 55}, kExample1Bar},
     false,
     IQ_OK,
     900,
     200,
     85},
    // 109 do: the scan stops at the decoy, which is too short.
    {"decoy of 109 rows", {{60, 109, 930, 920, 55}, kExample1Bar}, false, IQ_FAIL, 0, 0, 0},
    // Width from the last row's run start to the first row's hit: 56 for an upright bar.
    {"upright bar", {{199, 324, 899, 899, 55}}, false, IQ_FAIL, 0, 0, 0},
};

// A scan case's bars, and the long dark stretch below the first where it asks for one.
void DrawScanCase(const ScanCase& c, Scene* scene) {
    for (const Bar& b : c.bars) scene->DrawBar(b);
    const Bar& first = c.bars.front();
    if (c.longRunBelow) scene->HLine(850, 930, first.top + first.rows, kDark);
}

// The locator and its reference scan, which reads every pixel, decide alike: status,
// outcome, bar, regions, span and the rectangles read.
void ExpectAsTheReferenceScan(Scene* scene) {
    AnalysisContext fast, plain;
    memset(&fast, 0, sizeof fast);
    fast.gray = scene->Gray();
    plain = fast;
    const IqStatus a = IQ_LocateChart(&fast);
    const IqStatus b = IQ_LocateChartReference(&plain);
    EXPECT_EQ(a, b);
    EXPECT_EQ(fast.locateOutcome, plain.locateOutcome);
    EXPECT_EQ(0, memcmp(&fast.bar, &plain.bar, sizeof fast.bar));
    EXPECT_EQ(fast.chartSpan, plain.chartSpan);
    for (uint32_t k = 0; k < IQ_SLOT_COUNT; ++k) {
        EXPECT_TRUE(SameRect(fast.slots[k].region, plain.slots[k].region)) << "slot " << k;
    }
    EXPECT_TRUE(SameRect(fast.locateRead[0], plain.locateRead[0]));
    EXPECT_TRUE(SameRect(fast.locateRead[1], plain.locateRead[1]));
}

// Every scene of the bar scan's table, and scenes of scattered dark pixels (bright runs of
// every length, stretches bridged and broken, at the window's edges), each also with dark
// pixels at the limit and bright ones just above it.
TEST(LocateChartReference, TheScanDecidesAsReadingEveryPixel) {
    for (const ScanCase& c : kScanCases) {
        SCOPED_TRACE(c.what);
        Scene scene(1920, 1080);
        DrawScanCase(c, &scene);
        ExpectAsTheReferenceScan(&scene);
    }
    std::mt19937 gen(11);
    auto rng = [&gen]() { return static_cast<uint32_t>(gen()); };
    for (uint32_t density : {2u, 5u, 20u, 60u}) {
        for (uint8_t dark : {kDark, IQ_BAR_DARK_MAX}) {
            SCOPED_TRACE(testing::Message() << "1 in " << density << ", dark " << int{dark});
            Scene scene(960, 540, IQ_BAR_DARK_MAX + 1);
            for (uint32_t y = 0; y < 540; ++y) {
                for (uint32_t x = 0; x < 960; ++x) {
                    if (rng() % density == 0) scene.Set(x, y, dark);
                }
            }
            // Rows of runs near the bar's length with gaps of 1 to 5 bright pixels.
            for (uint32_t y = 100; y < 300; ++y) {
                uint32_t x = 300 + rng() % 40;
                while (x < 660) {
                    const uint32_t run = 20 + rng() % 40, gap = 1 + rng() % 5;
                    scene.HLine(x, std::min(x + run, 960u), y, dark);
                    x += run + gap;
                }
            }
            ExpectAsTheReferenceScan(&scene);
        }
    }
}

TEST_F(LocateChartTest, MeasuresTheBar) {
    for (const ScanCase& c : kScanCases) {
        SCOPED_TRACE(c.what);
        Scene scene(1920, 1080);
        DrawScanCase(c, &scene);
        ASSERT_EQ(c.status, Locate(&scene));
        if (c.status == IQ_OK) {
            ExpectUnitBar(c.barLeft, c.barTop, c.barWidth);
        } else {
            ExpectNothingWritten();
        }
    }
}

// The bar scan counts 100 as dark and 101 as bright.
TEST_F(LocateChartTest, BarScanDarkLimit) {
    struct Case {
        uint8_t background, bar;
        IqStatus status;
    };
    const Case cases[] = {{101, 100, IQ_OK}, {102, 101, IQ_FAIL}, {100, 20, IQ_FAIL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int{c.bar} << " on " << int{c.background});
        Scene scene(1920, 1080, c.background);
        scene.DrawBar(kExample1Bar, c.bar);
        ASSERT_EQ(c.status, Locate(&scene));
        if (c.status == IQ_OK) {
            ExpectExample1SlotsZeroToFour(ctx_);
        } else {
            ExpectNothingWritten();
        }
    }
}

// ---- Bar checks ----

TEST_F(LocateChartTest, BarSizeLimitsAreStrict) {
    struct Case {
        uint32_t barWidth, barHeight;
        IqStatus status;
    };
    // 1080 rows: width strictly between 70 and 100, height strictly between 300 and 350.
    const Case cases[] = {
        {70, 324, IQ_FAIL}, {71, 324, IQ_OK},   {99, 324, IQ_OK}, {100, 324, IQ_FAIL},
        {85, 300, IQ_FAIL}, {85, 301, IQ_OK},   {85, 349, IQ_OK}, {85, 350, IQ_FAIL},
        {85, 200, IQ_FAIL}, {85, 420, IQ_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.barWidth << " x " << c.barHeight);
        Scene scene(1920, 1080);
        scene.DrawBar(MeasuredAs(900, 150, c.barWidth, c.barHeight, 55));
        ASSERT_EQ(c.status, Locate(&scene));
        if (c.status == IQ_OK) {
            // Slot 3 ends at the bar's left edge whatever the scale.
            EXPECT_EQ(900u, Region(3).x + Region(3).width);
        } else {
            ExpectNothingWritten();
        }
    }
}

// ---- Regions and anchor search ----

TEST_F(LocateChartTest, WorkedExample1920x1080) {
    Scene scene(1920, 1080);
    scene.DrawBar(kExample1Bar);
    // Detail in the three right-most columns and in turned row 13: the gap is rows 3 to 12,
    // gapCentre 8; markRow 16 holds a dark run in window rows 5 to 9, markCentre 7.
    AnchorPainter anchor(&scene, kExample1Window);
    anchor.DetailFromTo(0, 3);
    anchor.Detail(13);
    anchor.Mark(16, 5, 10);
    ASSERT_EQ(IQ_OK, Locate(&scene));
    ExpectExample1SlotsZeroToFour(ctx_);
    EXPECT_RECT(1169u - 8u, 346u + 7u, 146u, 77u, Region(5));
}

// The locator decides on the pixels of the two rectangles it says it read and on nothing
// else: with every other pixel turned dark it lays out the same chart, from the whole gray
// image (read in place) and from colour pixels (converted a block of rows at a time).
TEST_F(LocateChartTest, DecidesOnTheRectanglesItSaysItRead) {
    for (bool fromColour : {false, true}) {
        SCOPED_TRACE(fromColour ? "colour pixels" : "whole gray image");
        Scene scene(1920, 1080);
        scene.DrawBar(kExample1Bar);
        AnchorPainter anchor(&scene, kExample1Window);
        anchor.DetailFromTo(0, 3);
        anchor.Detail(13);
        anchor.Mark(16, 5, 10);
        auto locate = [&](AnalysisContext* out) {
            const GrayImage g = scene.Gray();
            std::vector<uint8_t> bgr(static_cast<size_t>(g.width) * g.height * 3);
            for (size_t i = 0; i < bgr.size(); ++i) bgr[i] = g.pixels[i / 3];
            ColorImage colour = {
                g.width,   g.height, 3, g.width * g.height, static_cast<uint32_t>(bgr.size()),
                bgr.data()};
            const GraySource source = IQ_ColorGraySource(&colour);
            memset(out, 0, sizeof *out);
            out->gray = g;
            if (fromColour) {
                out->gray.pixels = nullptr;
                out->color = colour;
                out->source = &source;
            }
            const IqStatus st = IQ_LocateChart(out);
            out->color.pixels = nullptr;
            out->source = nullptr;
            return st;
        };
        AnalysisContext first;
        ASSERT_EQ(IQ_OK, locate(&first));
        EXPECT_TRUE(SameRect(first.locateRead[1], kExample1Window));
        // The scan's rows run from above the bar to below its foot.
        const Rect& scan = first.locateRead[0];
        EXPECT_LT(scan.y, 199u);
        EXPECT_GT(scan.y + scan.height, 199u + 324u);
        const uint64_t inside = static_cast<uint64_t>(scan.width) * scan.height;
        EXPECT_LT(inside, uint64_t{1920} * 1080 / 2);
        auto within = [](const Rect& r, uint32_t x, uint32_t y) {
            return x >= r.x && x - r.x < r.width && y >= r.y && y - r.y < r.height;
        };
        for (uint32_t y = 0; y < 1080; ++y) {
            for (uint32_t x = 0; x < 1920; ++x) {
                if (!within(first.locateRead[0], x, y) && !within(first.locateRead[1], x, y)) {
                    scene.Set(x, y, kDark);
                }
            }
        }
        AnalysisContext again;
        ASSERT_EQ(IQ_OK, locate(&again));
        for (uint32_t k = 0; k < IQ_SLOT_COUNT; ++k) {
            EXPECT_TRUE(SameRect(first.slots[k].region, again.slots[k].region)) << "slot " << k;
        }
        EXPECT_EQ(first.chartSpan, again.chartSpan);
        EXPECT_EQ(memcmp(&first.bar, &again.bar, sizeof first.bar), 0);
        EXPECT_TRUE(SameRect(first.locateRead[0], again.locateRead[0]));
        EXPECT_EQ(first.locateOutcome, again.locateOutcome);
    }
}

TEST_F(LocateChartTest, WorkedExample800x480) {
    Scene scene(800, 480);
    scene.DrawBar(MeasuredAs(400, 60, 40, 144, 24));
    // gapCentre (3 + 7) / 2 = 5; markRow trunc(unit * 8 + 5) = 8; markCentre (5 + 10) / 2 = 7.
    AnchorPainter anchor(&scene, {602, 94, 17, 17});
    anchor.DetailFromTo(0, 3);
    anchor.Detail(7);
    anchor.Mark(8, 5, 10);
    ASSERT_EQ(IQ_OK, Locate(&scene));
    EXPECT_RECT(466u, 73u, 27u, 156u, Region(0));
    EXPECT_RECT(322u, 73u, 66u, 156u, Region(1));
    EXPECT_RECT(435u, 233u, 165u, 31u, Region(2));
    EXPECT_RECT(235u, 215u, 165u, 64u, Region(3));
    EXPECT_RECT(231u, 84u, 19u, 65u, Region(4));
    EXPECT_RECT(517u, 132u, 65u, 34u, Region(5));
    const double rowScale = 480.0 / 1080.0;
    EXPECT_EQ((480.0 * 3.0 / 10.0) * (144.0 / (rowScale * 324.0)), ctx_.chartSpan);
}

// Anchor contents in the first worked example's window; slot 5 is
// (1169 - gapCentre, 346 + markCentre, 146, 77).
struct AnchorCase {
    const char* what;
    void (*paint)(AnchorPainter*);
    uint32_t gapCentre;
    uint32_t markCentre;
};

const AnchorCase kAnchorCases[] = {
    // A blank right-most column leaves bandStart at 0, so the band counts from row 1 on.
    {"band from the right-most column", [](AnchorPainter* a) { a->Detail(3); }, (1 + 3) / 2, 0},
    // A one-column band at the right-most column is no band; the next one counts.
    {"one-column band at the right edge, later band",
     [](AnchorPainter* a) {
         a->Detail(1);
         a->Detail(6);
     },
     (2 + 6) / 2, 0},
    // ... and without a later band there is no gap; markRow 8 then finds the detail stretch
    // in window rows 30 to 33.
    {"one-column band at the right edge only", [](AnchorPainter* a) { a->DetailFromTo(1, 40); }, 0,
     (30 + 34) / 2},
    // Row contrast exactly 20 (8 pixels of 205 among 230: mean 225) ends the band.
    {"contrast 20 is detail",
     [](AnchorPainter* a) {
         a->Detail(0);
         a->Mark(10, 0, 8, 205);
     },
     (1 + 10) / 2, 0},
    // 8 pixels of 206: contrast 19.2 is still blank.
    {"contrast 19.2 is blank",
     [](AnchorPainter* a) {
         a->Detail(0);
         a->Mark(10, 0, 8, 206);
         a->Detail(14);
     },
     (1 + 14) / 2, 0},
    // A mark from the window's top row only counts from row 1.
    {"mark from the top row",
     [](AnchorPainter* a) {
         a->DetailFromTo(0, 3);
         a->Detail(13);
         a->Mark(16, 0, 5);
     },
     8, (1 + 5) / 2},
    {"mark value 99 is dark",
     [](AnchorPainter* a) {
         a->DetailFromTo(0, 3);
         a->Detail(13);
         a->Mark(16, 5, 10, 99);
     },
     8, 7},
    {"mark value 100 is not dark",
     [](AnchorPainter* a) {
         a->DetailFromTo(0, 3);
         a->Detail(13);
         a->Mark(16, 5, 10, 100);
     },
     8, 0},
    {"mark run reaching the window's bottom",
     [](AnchorPainter* a) {
         a->DetailFromTo(0, 3);
         a->Detail(13);
         a->Mark(16, 20, 40);
     },
     8, 0},
    // gapCentre (25 + 39) / 2 = 32: markRow 40 lies beyond the 40 turned rows.
    {"markRow beyond the turned window",
     [](AnchorPainter* a) {
         a->DetailFromTo(0, 25);
         a->Detail(39);
     },
     32, 0},
    // Detail everywhere, never darker than 100: neither a gap nor a mark.
    {"no gap and no mark", [](AnchorPainter* a) { a->DetailFromTo(0, 40, 150); }, 0, 0},
    {"blank window", [](AnchorPainter*) {}, 0, 0},
};

TEST_F(LocateChartTest, AnchorSearch) {
    for (const AnchorCase& c : kAnchorCases) {
        SCOPED_TRACE(c.what);
        Scene scene(1920, 1080);
        scene.DrawBar(kExample1Bar);
        AnchorPainter anchor(&scene, kExample1Window);
        c.paint(&anchor);
        ASSERT_EQ(IQ_OK, Locate(&scene));
        ExpectExample1SlotsZeroToFour(ctx_);
        EXPECT_RECT(1169u - c.gapCentre, 346u + c.markCentre, 146u, 77u, Region(5));
    }
}

// A bar at barLeft 540 places the 40-pixel anchor window at columns 990 to 1029.
TEST_F(LocateChartTest, AnchorWindowMustLieInsideTheImage) {
    struct Case {
        uint32_t width;
        IqStatus status;
    };
    const Case cases[] = {{1030, IQ_OK}, {1029, IQ_FAIL}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        Scene scene(c.width, 1080);
        scene.DrawBar(MeasuredAs(540, 200, 85, 324, 55));
        ASSERT_EQ(c.status, Locate(&scene));
        // Slots 0 to 4 and chartSpan are written either way.
        ExpectUnitBar(540, 200, 85);
        EXPECT_RECT(540u - 380u, 256u, 43u, 146u, Region(4));
        if (c.status == IQ_OK) {
            EXPECT_RECT(990u + 40u - 146u - 77u + 2u, 277u + 146u - 77u, 146u, 77u, Region(5));
        } else {
            EXPECT_TRUE(SameRect(kUntouched, Region(5)));
        }
    }
}

TEST_F(LocateChartTest, OutOfMemoryLeavesSlotFiveAndNoBlocks) {
    Scene scene(1920, 1080);
    scene.DrawBar(kExample1Bar);
    AnchorPainter anchor(&scene, kExample1Window);
    anchor.DetailFromTo(0, 3);
    anchor.Detail(13);
    anchor.Mark(16, 5, 10);
    const long live = iqtest::LiveBlocks();
    IqStatus status = IQ_OK;
    const long failures =
        iqtest::SweepAllocationFailures([&] { status = Locate(&scene); },
                                        [&](long n) {
                                            SCOPED_TRACE(n);
                                            EXPECT_EQ(IQ_NO_MEMORY, status);
                                            EXPECT_EQ(live, iqtest::LiveBlocks());
                                            ExpectExample1SlotsZeroToFour(ctx_);
                                            EXPECT_TRUE(SameRect(kUntouched, Region(5)));
                                        });
    // At least the window copy and its turned buffer.
    EXPECT_GE(failures, 2);
    EXPECT_EQ(IQ_OK, status);
    EXPECT_EQ(live, iqtest::LiveBlocks());
    EXPECT_RECT(1161u, 353u, 146u, 77u, Region(5));
}

}  // namespace
