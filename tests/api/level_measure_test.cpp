// level_measure_test.cpp - levelled and normalised frames: when they are proposed, what their
// pixels are, and that a chart reading as it stands is never resampled.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/measure_found.h"
#include "api_support.h"
#include "chartgen.h"
#include "fault_alloc.h"
#include "find/find.h"
#include "find/level.h"
#include "iq_alloc.h"

namespace {

using chartgen::Picture;
using iqtest::Chart;

constexpr uint32_t kAll = IQ_FIND_LEVEL | IQ_FIND_NORMALISE;

Picture Render(chartgen::ChartOptions o, double rotate = 0.0) {
    o.rotate = rotate;
    Picture p;
    std::string error;
    EXPECT_TRUE(chartgen::RenderChart(o, &p, &error)) << error;
    return p;
}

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
        const Picture chart = Render(o);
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
    const FoundReading level = Measure(Render(o), kAll);
    const double turns[] = {-5.0, -2.0, 2.0, 5.0};
    for (double degrees : turns) {
        SCOPED_TRACE(degrees);
        const Picture turned = Render(o, degrees);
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
    const Picture chart = Render(Chart(1920, 1080, 0.8));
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
    const Picture chart = Render(Chart(1280, 720, 1.0));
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
    const Picture chart = Render(Chart(1280, 720));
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
    const Picture photo = Render(Chart(1024, 768), 3.0);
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
    for (long n = 1; n <= total; n += n < 60 ? 1 : 37) {
        SCOPED_TRACE(n);
        iqtest::FailAllocationAfter(n);
        FoundReading r;
        const IqStatus st = run(&r);
        EXPECT_TRUE(iqtest::AllocationFailureFired());
        iqtest::FailAllocationAfter(0);
        EXPECT_EQ(st, IQ_NO_MEMORY);
        EXPECT_EQ(iqtest::LiveBlocks(), live);
    }
}

}  // namespace
