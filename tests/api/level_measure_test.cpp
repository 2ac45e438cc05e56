// level_measure_test.cpp - levelled and normalised frames: when they are proposed, what their
// pixels are, and that a chart reading as it stands is never resampled.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/analyze.h"
#include "api/measure_found.h"
#include "api_support.h"
#include "chart/chart.h"
#include "chartgen.h"
#include "fault_alloc.h"
#include "find/find.h"
#include "find/level.h"
#include "image/gray.h"
#include "image/gray_source.h"
#include "image/turns.h"
#include "iq_alloc.h"

namespace {

using chartgen::Picture;
using iqtest::Chart;
using iqtest::RenderPicture;

constexpr uint32_t kAll = IQ_FIND_LEVEL | IQ_FIND_NORMALISE;

FoundReading Measure(const Picture& p, uint32_t options, IqStatus want = IQ_OK) {
    FoundReading r;
    const IqStatus st =
        IQ_MeasureFoundWith(p.bgr.data(), p.width, p.height, p.width * 3, options, &r);
    if (want != IQ_FAIL) {
        EXPECT_EQ(st, want);
    }
    (void)IQ_ReleaseAnalysis(&r.analysis);  // the frame's analysis is not looked at here
    return r;
}

// The levels of every channel mapped v x gain + offset, rounded and clipped.
Picture Mapped(const Picture& in, double gain, double offset) {
    Picture out = in;
    for (uint8_t& v : out.bgr) {
        const double m = v * gain + offset;
        v = static_cast<uint8_t>(m <= 0 ? 0 : m >= 255 ? 255 : floor(m + 0.5));
    }
    return out;
}

// A chart that reads as it stands, level (the renderer's bar leans as the printed chart's,
// to the whole pixel: a tilt of -0.05 degree) and well exposed, gives the exact reading with every
// option on: one frame, as it stands, nothing resampled.
TEST(LevelMeasure, AChartThatReadsAsItStandsIsNeverResampled) {
    const chartgen::ChartOptions charts[] = {Chart(1920, 1080), Chart(2560, 1440, 1.2),
                                             Chart(1283, 961, 0.6), Chart(800, 600, 2.0, 1.0)};
    for (const chartgen::ChartOptions& o : charts) {
        SCOPED_TRACE(std::to_string(o.width) + "x" + std::to_string(o.height));
        const Picture chart = RenderPicture(o);
        const FoundReading plain = Measure(chart, 0);
        const FoundReading r = Measure(chart, kAll);
        EXPECT_TRUE(r.frame.asIs);
        EXPECT_FALSE(IQ_FrameResampled(&r.frame));
        EXPECT_EQ(r.framesTried, 1u);
        for (int g = 0; g < 3; ++g) EXPECT_EQ(r.values[g], plain.values[g]);
    }
}

// Drawn turned, the chart is read from a levelled frame: tilted by the turn, every group read,
// within 5 % of the level drawing.
TEST(LevelMeasure, ChartsDrawnTurnedReadLevelled) {
    const chartgen::ChartOptions o = Chart(1920, 1080, 0.8);
    const FoundReading level = Measure(RenderPicture(o), kAll);
    const double turns[] = {-5.0, -2.0, 2.0, 5.0};
    for (double degrees : turns) {
        SCOPED_TRACE(degrees);
        const Picture turned = RenderPicture(o, degrees);
        const FoundReading exact = Measure(turned, 0, IQ_FAIL);  // found or not
        const FoundReading r = Measure(turned, kAll);
        EXPECT_TRUE(r.frame.levelled);
        EXPECT_NEAR(r.frame.tiltDegrees - level.frame.tiltDegrees, degrees, 0.25);
        EXPECT_EQ(r.frame.levelDegrees, r.frame.tiltDegrees);
        for (int g = 0; g < 3; ++g) {
            SCOPED_TRACE(g);
            EXPECT_NEAR(double(r.values[g]), double(level.values[g]), 0.05 * level.values[g]);
            // Never worse than the exact frames.
            if (exact.values[g] != 0) {
                EXPECT_NE(r.values[g], 0u);
            }
        }
    }
}

// Dark and flat: read from a frame whose levels are mapped from the chart's own ink and
// paper, the mapping near the inverse of the change.
TEST(LevelMeasure, DarkAndFlatChartsReadNormalised) {
    const Picture chart = RenderPicture(Chart(1920, 1080, 0.8));
    const FoundReading level = Measure(chart, kAll);
    struct Case {
        double gain, offset;
    };
    // Darkened x0.3; flattened x0.4 about a gray of 190 (the picture's mean), its ink above
    // the bar's dark limit.
    const Case cases[] = {{0.3, 0.0}, {0.4, 0.6 * 190}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gain);
        const Picture changed = Mapped(chart, c.gain, c.offset);
        FoundReading exact;
        EXPECT_EQ(IQ_MeasureFoundWith(changed.bgr.data(), changed.width, changed.height,
                                      changed.width * 3, IQ_FIND_LEVEL, &exact),
                  IQ_FAIL);
        const FoundReading r = Measure(changed, kAll);
        ASSERT_TRUE(r.frame.normalised);
        EXPECT_NEAR(r.frame.levelsGain, 1.0 / c.gain, 0.15 / c.gain);
        for (int g = 0; g < 3; ++g) {
            EXPECT_NEAR(double(r.values[g]), double(level.values[g]), 0.09 * level.values[g]);
        }
    }
}

// A levelled frame turned by 0 degrees with levels x1 + 0 holds exactly the pixels of the
// exact frame: the interpolation reproduces the samples it is given, at every turn.
TEST(ResampleFrame, NoTurnAndNoMappingIsTheExactCopy) {
    const Picture chart = RenderPicture(Chart(1280, 720, 1.0));
    for (uint32_t turn = 0; turn < 4; ++turn) {
        SCOPED_TRACE(turn);
        ChartFrame f;
        memset(&f, 0, sizeof f);
        f.turn = turn;
        IQ_TurnedSize(chart.width, chart.height, turn, &f.turnedWidth, &f.turnedHeight);
        f.rect = {37, 11, f.turnedWidth - 100, f.turnedHeight - 50};
        ColorImage exact = {}, resampled = {};
        ASSERT_EQ(IQ_ReframeChart(chart.bgr.data(), chart.width, chart.height, chart.width * 3, &f,
                                  &exact),
                  IQ_OK);
        f.levelled = true;
        f.pivotX = 400.25;
        f.pivotY = 300.5;
        f.normalised = true;
        f.levelsGain = 1.0;
        ASSERT_EQ(IQ_ReframeChart(chart.bgr.data(), chart.width, chart.height, chart.width * 3, &f,
                                  &resampled),
                  IQ_OK);
        ASSERT_EQ(exact.dataSize, resampled.dataSize);
        EXPECT_EQ(0, memcmp(exact.pixels, resampled.pixels, exact.dataSize));
        IQ_Free(exact.pixels);
        IQ_Free(resampled.pixels);
    }
}

// Lines 2.4 pixels apart (the real photograph's finest resolved lines), drawn as a cosine
// across them on a 480 x 360 picture, level or turned by `tilt` degrees clockwise about
// (pivotX, pivotY); `across` 0 runs them top to bottom, 1 left to right.
constexpr double kPivotX = 240.3, kPivotY = 180.6, kPeriod = 2.4;
Picture Lines(double tilt, int across) {
    Picture p;
    p.width = 480;
    p.height = 360;
    p.bgr.resize(size_t{p.width} * p.height * 3);
    const double a = tilt * M_PI / 180.0;
    for (uint32_t y = 0; y < p.height; ++y) {
        for (uint32_t x = 0; x < p.width; ++x) {
            // The level chart's point that the turned chart shows here.
            const double dx = x - kPivotX, dy = y - kPivotY;
            const double u = cos(a) * dx + sin(a) * dy, v = -sin(a) * dx + cos(a) * dy;
            const double g = 128.0 + 100.0 * cos(2.0 * M_PI * (across == 0 ? u : v) / kPeriod);
            uint8_t* px = &p.bgr[(size_t{y} * p.width + x) * 3];
            px[0] = px[1] = px[2] = uint8_t(g + 0.5);
        }
    }
    return p;
}

// Levelled, lines turned by up to 5 degrees near the pixel pitch come back as the level
// drawing shows them: in every row (column) of the middle, the lines keep at least 85 % of
// their swing and match the level drawing's (measured: 90 %; a three-lobe kernel keeps 55 %
// and bicubic interpolation 40 % in the rows whose samples fall half-way between pixels, and
// the finest lines of a chart merge early there).
TEST(ResampleFrame, KeepsTheFinestLinesOfATurnedPicture) {
    for (int across = 0; across < 2; ++across) {
        const Picture level = Lines(0.0, across);
        for (double tilt : {-5.0, -2.0, 0.7, 1.0, 3.0}) {
            SCOPED_TRACE(std::to_string(across) + " " + std::to_string(tilt));
            const Picture turned = Lines(tilt, across);
            ChartFrame f;
            memset(&f, 0, sizeof f);
            f.turnedWidth = turned.width;
            f.turnedHeight = turned.height;
            f.rect = {0, 0, turned.width, turned.height};
            f.levelled = true;
            f.levelDegrees = tilt;
            f.pivotX = kPivotX;
            f.pivotY = kPivotY;
            ColorImage out = {};
            ASSERT_EQ(IQ_ResampleFrame(turned.bgr.data(), turned.width, turned.height,
                                       turned.width * 3, &f, &out),
                      IQ_OK);
            double worstSwing = 1e9, worstMatch = 1e9;
            // Lines along rows for across 0, along columns for across 1: each line of samples
            // across them, through the middle half.
            for (uint32_t k = 120; k < 240; ++k) {
                double got = 0, want = 0, cross = 0;
                for (uint32_t j = 140; j < 340; ++j) {
                    const uint32_t x = across == 0 ? j : k, y = across == 0 ? k : j - 60;
                    const size_t at = (size_t{y} * turned.width + x) * 3;
                    const double g = out.pixels[at] - 128.0, w = level.bgr[at] - 128.0;
                    got += g * g;
                    want += w * w;
                    cross += g * w;
                }
                worstSwing = std::min(worstSwing, sqrt(got / want));
                worstMatch = std::min(worstMatch, cross / sqrt(got * want));
            }
            EXPECT_GE(worstSwing, 0.85);
            EXPECT_GE(worstMatch, 0.9);
            IQ_Free(out.pixels);
        }
    }
}

// Every allocation of a levelled frame's resampling can fail: IQ_NO_MEMORY, nothing kept.
TEST(ResampleFrame, AllocationFailuresAreReported) {
    const Picture turned = Lines(2.0, 0);
    ChartFrame f;
    memset(&f, 0, sizeof f);
    f.rect = {10, 20, 300, 200};
    f.levelled = true;
    f.levelDegrees = 2.0;
    f.pivotX = kPivotX;
    f.pivotY = kPivotY;
    const long live = iqtest::LiveBlocks();
    for (long n = 1;; ++n) {
        SCOPED_TRACE(n);
        iqtest::FailAllocationAfter(n);
        ColorImage out = {};
        const IqStatus st = IQ_ResampleFrame(turned.bgr.data(), turned.width, turned.height,
                                             turned.width * 3, &f, &out);
        const bool fired = iqtest::AllocationFailureFired();
        iqtest::FailAllocationAfter(0);
        if (!fired) {
            ASSERT_EQ(st, IQ_OK);
            EXPECT_GE(n, 3);
            IQ_Free(out.pixels);
            break;
        }
        EXPECT_EQ(st, IQ_NO_MEMORY);
        EXPECT_EQ(out.pixels, nullptr);
        EXPECT_EQ(iqtest::LiveBlocks(), live);
    }
}

TEST(ResampleFrame, RefusesExactFramesAndRectanglesOutside) {
    const Picture chart = RenderPicture(Chart(1280, 720));
    ChartFrame f;
    memset(&f, 0, sizeof f);
    f.rect = {0, 0, 1280, 720};
    ColorImage out = {};
    EXPECT_EQ(IQ_ResampleFrame(chart.bgr.data(), 1280, 720, 1280 * 3, &f, &out), IQ_FAIL);
    f.levelled = true;
    f.rect = {1, 0, 1280, 720};
    EXPECT_EQ(IQ_ResampleFrame(chart.bgr.data(), 1280, 720, 1280 * 3, &f, &out), IQ_FAIL);
    EXPECT_EQ(IQ_ResampleFrame(nullptr, 1280, 720, 1280 * 3, &f, &out), IQ_BAD_PARAM);
    EXPECT_EQ(IQ_ResampleFrame(chart.bgr.data(), 1280, 720, 100, &f, &out), IQ_BAD_PARAM);
    EXPECT_EQ(out.pixels, nullptr);
}

// The levels mapping: ink and paper onto the expected ones within the range undone; nothing
// for a clipped paper or a mapping that changes nothing.
TEST(SetLevels, MapsInkAndPaperWithinTheRange) {
    struct Case {
        double ink, paper;
        bool set;
        double exposure, contrast;
    };
    const double spread = (IQ_EXPECTED_PAPER - IQ_EXPECTED_INK) / IQ_EXPECTED_PAPER;
    const Case cases[] = {
        {IQ_EXPECTED_INK * 0.5, IQ_EXPECTED_PAPER * 0.5, true, 0.5, 1.0},
        {IQ_EXPECTED_INK * 0.3, IQ_EXPECTED_PAPER * 0.3, true, 0.3, 1.0},
        {IQ_EXPECTED_INK * 0.2, IQ_EXPECTED_PAPER * 0.2, false, 0.2, 1.0},  // too dark
        {120.0, 200.0, true, 200.0 / IQ_EXPECTED_PAPER, (80.0 / 200.0) / spread},
        {150.0, 190.0, false, 0, 0},                        // too flat
        {IQ_EXPECTED_INK * 2.0, 255.0, false, 0, 0},        // clipped paper: not undone
        {IQ_EXPECTED_INK, IQ_EXPECTED_PAPER, false, 0, 0},  // as expected: no mapping
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.ink) + " " + std::to_string(c.paper));
        ChartFrame f;
        memset(&f, 0, sizeof f);
        EXPECT_EQ(IQ_SetLevels(c.ink, c.paper, &f), c.set);
        EXPECT_EQ(f.normalised, c.set);
        if (!c.set) continue;
        EXPECT_NEAR(f.exposure, c.exposure, 1e-9);
        EXPECT_NEAR(f.contrast, c.contrast, 1e-9);
        EXPECT_NEAR(c.ink * f.levelsGain + f.levelsOffset, IQ_EXPECTED_INK, 1e-9);
        EXPECT_NEAR(c.paper * f.levelsGain + f.levelsOffset, IQ_EXPECTED_PAPER, 1e-9);
    }
}

// Every allocation of a search and measurement that levels a turned chart can fail: each
// gives IQ_NO_MEMORY and leaves nothing allocated.
TEST(LevelMeasure, AllocationFailuresAreReported) {
    const Picture photo = RenderPicture(Chart(1024, 768), 3.0);
    auto run = [&](FoundReading* r) {
        const IqStatus st = IQ_MeasureFoundWith(photo.bgr.data(), photo.width, photo.height,
                                                photo.width * 3, kAll, r);
        (void)IQ_ReleaseAnalysis(&r->analysis);
        return st;
    };
    const long live = iqtest::LiveBlocks();
    const long before = iqtest::AllocationCalls();
    FoundReading good;
    ASSERT_EQ(run(&good), IQ_OK);
    ASSERT_TRUE(good.frame.levelled);
    const long total = iqtest::AllocationCalls() - before;
    ASSERT_GT(total, 100);
    iqtest::SweepSomeAllocationFailures(
        total, 37,
        [&] {
            FoundReading r;
            return run(&r);
        },
        [&](long n, bool fired, IqStatus st) {
            SCOPED_TRACE(n);
            EXPECT_TRUE(fired);
            EXPECT_EQ(st, IQ_NO_MEMORY);
            EXPECT_EQ(iqtest::LiveBlocks(), live);
        });
}

// The chart padded by a fifth of its size on every side with gray 128 and turned a quarter
// clockwise: the finder proposes levelled frames beside the right one, from bar candidates
// the locator refuses as they stand.
Picture PaddedAndTurned(const Picture& in) {
    const uint32_t pw = in.width + 2 * (in.width / 5), ph = in.height + 2 * (in.height / 5);
    std::vector<uint8_t> pad(size_t{pw} * ph * 3, 128);
    for (uint32_t y = 0; y < in.height; ++y) {
        memcpy(&pad[(size_t{y + in.height / 5} * pw + in.width / 5) * 3],
               &in.bgr[size_t{y} * in.width * 3], size_t{in.width} * 3);
    }
    Picture out;  // out(x, y) = pad(pw - 1 - y, x)
    out.width = ph;
    out.height = pw;
    out.bgr.resize(pad.size());
    for (uint32_t y = 0; y < out.height; ++y) {
        for (uint32_t x = 0; x < out.width; ++x) {
            memcpy(&out.bgr[(size_t{y} * out.width + x) * 3],
                   &pad[(size_t{x} * pw + (pw - 1 - y)) * 3], 3);
        }
    }
    return out;
}

// The gray pixels of rectangles of a resampled frame made alone are those of the whole
// resampled frame, converted; the locator's decision, outcome, bar and regions made from them
// are those of the analysis of the whole frame. `accepted` and `refused` count the frames.
void ExpectLocatedAsTheWholeFrame(const Picture& p, const ChartFrame& f, int* accepted,
                                  int* refused) {
    ColorImage whole = {};
    ASSERT_EQ(IQ_ReframeChart(p.bgr.data(), p.width, p.height, p.width * 3, &f, &whole), IQ_OK);
    const uint32_t W = whole.width, H = whole.height;
    ResampledGray made;
    ASSERT_EQ(IQ_OpenResampledGray(p.bgr.data(), p.width, p.height, p.width * 3, &f, &made), IQ_OK);
    const GraySource lazy = IQ_ResampledGraySource(&made);
    const GraySource full = IQ_ColorGraySource(&whole);
    // Whole rows, a row's right end, narrow windows, one pixel at each corner.
    const Rect rects[] = {{0, 0, W, 3},         {W - 7, H / 2, 7, 5}, {W / 3, H / 4, 40, 60},
                          {1, H - 9, W / 2, 9}, {0, 0, 1, 1},         {W - 1, H - 1, 1, 1},
                          {W / 2, 0, 1, H}};
    for (const Rect& r : rects) {
        std::vector<uint8_t> a(size_t{r.width} * r.height), b(a.size());
        ASSERT_EQ(IQ_ReadGray(&lazy, &r, a.data(), r.width), IQ_OK);
        ASSERT_EQ(IQ_ReadGray(&full, &r, b.data(), r.width), IQ_OK);
        EXPECT_EQ(a, b) << r.x << "," << r.y << " " << r.width << "x" << r.height;
    }
    const Rect outside = {W - 3, 0, 4, 1};
    uint8_t ignored[4];
    EXPECT_EQ(IQ_ReadGray(&lazy, &outside, ignored, 4), IQ_FAIL);

    // The bar scan's source: each pixel on the side of the dark limit the frame's pixel lies,
    // read whole and in rectangles whose blocks fall elsewhere; a levelled frame has blocks
    // settled without resampling (pixels other than the frame's).
    const Rect all = {0, 0, W, H};
    std::vector<uint8_t> frame(size_t{W} * H);
    ASSERT_EQ(IQ_ReadGray(&full, &all, frame.data(), W), IQ_OK);
    // Ranges kept for no window, the whole frame and a part of it (reads beyond it too).
    const Rect part = {W / 4, H / 5, W / 2, H / 2};
    const Rect* windows[] = {nullptr, &all, &part};
    for (uint32_t k = 0; k < 9; ++k) {
        const uint8_t limit = k % 3 == 0 ? 30 : k % 3 == 1 ? IQ_BAR_DARK_MAX : 200;
        SCOPED_TRACE(std::to_string(limit) + " window " + std::to_string(k / 3));
        GraySource dark;
        ASSERT_EQ(IQ_OpenResampledDarkSource(&made, limit, windows[k / 3], &dark), IQ_OK);
        const Rect reads[] = {all, {W / 3, H / 4, 97, 45}, {5, H - 40, W - 11, 40}};
        size_t settled = 0;
        for (const Rect& r : reads) {
            std::vector<uint8_t> a(size_t{r.width} * r.height);
            ASSERT_EQ(IQ_ReadGray(&dark, &r, a.data(), r.width), IQ_OK);
            size_t wrongSide = 0;
            for (uint32_t y = 0; y < r.height; ++y) {
                for (uint32_t x = 0; x < r.width; ++x) {
                    const uint8_t got = a[size_t{y} * r.width + x];
                    const uint8_t want = frame[size_t{r.y + y} * W + r.x + x];
                    wrongSide += (got <= limit) != (want <= limit) ? 1u : 0u;
                    settled += got != want ? 1u : 0u;
                }
            }
            EXPECT_EQ(wrongSide, 0u) << r.x << "," << r.y << " " << r.width << "x" << r.height;
        }
        if (f.levelled) {
            EXPECT_GT(settled, 0u);
        } else {
            EXPECT_EQ(settled, 0u);
        }
    }
    IQ_CloseResampledGray(&made);

    AnalysisContext located;
    const IqStatus st =
        IQ_LocateResampled(p.bgr.data(), p.width, p.height, p.width * 3, &f, &located);
    AnalysisContext ctx;
    const AnalysisSource source = IQ_PixelSource(whole);  // the analysis takes the pixels
    const IqStatus analysed = IQ_Analyze(&source, IQ_MODE_MEASURE, &ctx);
    EXPECT_EQ(st == IQ_OK, analysed == IQ_OK);
    if (st != IQ_OK) {
        EXPECT_EQ(analysed, st);
    }
    EXPECT_EQ(located.locateOutcome, ctx.locateOutcome);
    EXPECT_EQ(0, memcmp(&located.bar, &ctx.bar, sizeof ctx.bar));
    EXPECT_EQ(located.chartSpan, ctx.chartSpan);
    for (uint32_t s = 0; s < IQ_SLOT_COUNT; ++s) {
        const Rect &a = located.slots[s].region, &b = ctx.slots[s].region;
        EXPECT_TRUE(a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height) << s;
    }
    (void)IQ_ReleaseAnalysis(&ctx);
    (st == IQ_OK ? *accepted : *refused) += 1;
}

// Frames levelled at several angles, normalised, both, and the frames the finder proposes
// for charts drawn turned, dark, and padded and turned a quarter (whose levelled frames the
// locator refuses).
TEST(LocateResampled, DecidesAsTheAnalysisOfTheWholeFrame) {
    int accepted = 0, refused = 0;
    const Picture chart = RenderPicture(Chart(1280, 720, 1.0));
    for (double degrees : {-4.0, -0.5, 1.5, 3.0}) {
        for (int normalised = 0; normalised < 2; ++normalised) {
            SCOPED_TRACE(std::to_string(degrees) + " " + std::to_string(normalised));
            ChartFrame f;
            memset(&f, 0, sizeof f);
            IQ_TurnedSize(chart.width, chart.height, 0, &f.turnedWidth, &f.turnedHeight);
            f.rect = {3, 5, chart.width - 9, chart.height - 8};
            f.levelled = true;
            f.levelDegrees = degrees;
            f.pivotX = 640.25;
            f.pivotY = 350.5;
            f.normalised = normalised != 0;
            f.levelsGain = 1.3;
            f.levelsOffset = -20.0;
            ExpectLocatedAsTheWholeFrame(chart, f, &accepted, &refused);
        }
    }
    // Levelled frames of a chart lying on its side, stood up by a quarter turn either way:
    // the photograph's rows run down the frame.
    const Picture lying = PaddedAndTurned(chart);
    for (uint32_t turn : {1u, 3u}) {
        SCOPED_TRACE("turn " + std::to_string(turn));
        ChartFrame f;
        memset(&f, 0, sizeof f);
        f.turn = turn;
        IQ_TurnedSize(lying.width, lying.height, turn, &f.turnedWidth, &f.turnedHeight);
        f.rect = {chart.width / 5 - 2, chart.height / 5 + 1, chart.width, chart.height};
        f.levelled = true;
        f.levelDegrees = turn == 1 ? 2.5 : -1.25;
        f.pivotX = f.turnedWidth / 2.0 + 0.5;
        f.pivotY = f.turnedHeight / 2.0 - 0.25;
        ExpectLocatedAsTheWholeFrame(lying, f, &accepted, &refused);
    }
    ChartFrame mapped;  // normalised only: the exact pixels mapped
    memset(&mapped, 0, sizeof mapped);
    mapped.rect = {0, 0, chart.width, chart.height};
    mapped.normalised = true;
    mapped.levelsGain = 0.8;
    mapped.levelsOffset = 30.0;
    ExpectLocatedAsTheWholeFrame(chart, mapped, &accepted, &refused);

    const Picture photos[] = {RenderPicture(Chart(1280, 720, 1.0), 2.0),
                              RenderPicture(Chart(1024, 768), -3.0), Mapped(chart, 0.3, 0.0),
                              PaddedAndTurned(RenderPicture(Chart(1500, 1000, 1.5, 1.0)))};
    for (const Picture& p : photos) {
        SCOPED_TRACE(std::to_string(p.width) + "x" + std::to_string(p.height));
        ChartFind found;
        ASSERT_EQ(IQ_FindChartWith(p.bgr.data(), p.width, p.height, p.width * 3, kAll, &found),
                  IQ_OK);
        const int refusedBefore = refused;
        for (uint32_t k = 0; k < found.count; ++k) {
            if (!IQ_FrameResampled(&found.frames[k])) continue;
            SCOPED_TRACE(k);
            ExpectLocatedAsTheWholeFrame(p, found.frames[k], &accepted, &refused);
        }
        // The padded, turned chart: its levelled frames are refused.
        if (&p == &photos[3]) {
            EXPECT_GT(refused, refusedBefore);
        }
    }
    EXPECT_GT(accepted, 3);
    EXPECT_GT(refused, 1);
}

// Every field of two searches' findings.
void ExpectSameFind(const ChartFind& a, const ChartFind& b) {
    ASSERT_EQ(a.count, b.count);
    EXPECT_EQ(a.work, b.work);
    EXPECT_EQ(a.photoInk, b.photoInk);
    EXPECT_EQ(a.photoPaper, b.photoPaper);
    for (uint32_t k = 0; k < a.count; ++k) {
        const ChartFrame &f = a.frames[k], &g = b.frames[k];
        SCOPED_TRACE(k);
        EXPECT_EQ(f.turn, g.turn);
        EXPECT_EQ(f.turnedWidth, g.turnedWidth);
        EXPECT_EQ(f.turnedHeight, g.turnedHeight);
        EXPECT_TRUE(f.rect.x == g.rect.x && f.rect.y == g.rect.y && f.rect.width == g.rect.width &&
                    f.rect.height == g.rect.height);
        EXPECT_EQ(f.barTop, g.barTop);
        EXPECT_EQ(f.barHeight, g.barHeight);
        EXPECT_EQ(f.leanDegrees, g.leanDegrees);
        EXPECT_EQ(f.tiltDegrees, g.tiltDegrees);
        EXPECT_EQ(f.asIs, g.asIs);
        EXPECT_EQ(f.pivotX, g.pivotX);
        EXPECT_EQ(f.pivotY, g.pivotY);
        EXPECT_EQ(f.levelled, g.levelled);
        EXPECT_EQ(f.levelDegrees, g.levelDegrees);
        EXPECT_EQ(f.normalised, g.normalised);
        EXPECT_EQ(f.levelsGain, g.levelsGain);
        EXPECT_EQ(f.levelsOffset, g.levelsOffset);
        EXPECT_EQ(f.inkLevel, g.inkLevel);
        EXPECT_EQ(f.paperLevel, g.paperLevel);
        EXPECT_EQ(f.exposure, g.exposure);
        EXPECT_EQ(f.contrast, g.contrast);
    }
}

// A photograph the locator refuses as it stands is searched alike whether or not the search
// is told so: the frames, their order and levels, the work and the photograph's levels.
TEST(FindChart, ToldOfTheRefusalAsItStandsFindsTheSame) {
    const Picture chart = RenderPicture(Chart(1280, 720, 1.0));
    const Picture photos[] = {PaddedAndTurned(RenderPicture(Chart(1500, 1000, 1.5, 1.0))),
                              PaddedAndTurned(chart), RenderPicture(Chart(1280, 720, 1.0), 2.0),
                              Mapped(chart, 0.3, 0.0), Mapped(chart, 0.05, 0.0)};
    int compared = 0;
    for (const Picture& p : photos) {
        for (uint32_t options : {0u, uint32_t{IQ_FIND_LEVEL}, kAll}) {
            SCOPED_TRACE(std::to_string(p.width) + "x" + std::to_string(p.height) + " " +
                         std::to_string(options));
            const ColorImage image =
                IQ_ColorImageOf(const_cast<uint8_t*>(p.bgr.data()), p.width, p.height);
            const GraySource src = IQ_ColorGraySource(&image);
            ChartFind alone, told, searched;
            bool accepted = true;
            ASSERT_EQ(IQ_FindAsItStands(&src, p.width, p.height, options, &alone, &accepted),
                      IQ_OK);
            if (accepted) continue;  // a tilted chart the locator reads as it stands
            ASSERT_EQ(
                IQ_FindChartWith(p.bgr.data(), p.width, p.height, p.width * 3, options, &searched),
                IQ_OK);
            ASSERT_EQ(IQ_FindChartWith(p.bgr.data(), p.width, p.height, p.width * 3,
                                       options | IQ_FIND_REFUSED_AS_IT_STANDS, &told),
                      IQ_OK);
            ExpectSameFind(searched, told);
            compared += 1;
        }
    }
    EXPECT_GE(compared, 9);
}

// The statuses of IQ_ResampleFrame for frames it refuses, and every allocation of the
// locator's run on a resampled frame can fail: IQ_NO_MEMORY, nothing kept.
TEST(LocateResampled, RefusalsAndAllocationFailures) {
    const Picture photo = RenderPicture(Chart(1024, 768), 3.0);
    ChartFrame f;
    memset(&f, 0, sizeof f);
    f.rect = {1, 0, 1024, 768};
    f.levelled = true;
    EXPECT_EQ(IQ_LocateResampled(photo.bgr.data(), 1024, 768, 1024 * 3, &f, nullptr), IQ_FAIL);
    f.rect = {0, 0, 1024, 768};
    EXPECT_EQ(IQ_LocateResampled(photo.bgr.data(), 1024, 768, 100, &f, nullptr), IQ_BAD_PARAM);
    f.levelled = false;
    EXPECT_EQ(IQ_LocateResampled(photo.bgr.data(), 1024, 768, 1024 * 3, &f, nullptr), IQ_FAIL);

    ChartFind found;
    ASSERT_EQ(IQ_FindChartWith(photo.bgr.data(), photo.width, photo.height, photo.width * 3, kAll,
                               &found),
              IQ_OK);
    const ChartFrame* levelled = nullptr;
    for (uint32_t k = 0; k < found.count; ++k) {
        if (found.frames[k].levelled) levelled = &found.frames[k];
    }
    ASSERT_NE(levelled, nullptr);
    const long live = iqtest::LiveBlocks();
    for (long n = 1;; ++n) {
        SCOPED_TRACE(n);
        iqtest::FailAllocationAfter(n);
        const IqStatus st = IQ_LocateResampled(photo.bgr.data(), photo.width, photo.height,
                                               photo.width * 3, levelled, nullptr);
        const bool fired = iqtest::AllocationFailureFired();
        iqtest::FailAllocationAfter(0);
        EXPECT_EQ(iqtest::LiveBlocks(), live);
        if (!fired) {
            ASSERT_EQ(st, IQ_OK);
            EXPECT_GE(n, 4);
            break;
        }
        EXPECT_EQ(st, IQ_NO_MEMORY);
    }
}

}  // namespace
