// find_measure_test.cpp - measuring through the chart finder: turned, smaller, tilted charts.
//
// The relation checked: a chart pasted unscaled into a larger photograph of height Hc and
// turned is read on a rectangle of height Hr; its values, v_r in lines per rectangle
// height, are reported as floor(v_r * Hc / Hr). The same chart filling its own frame of
// height H0 reads v0 = floor(x * H0), where x is what the tracked rows give per row of
// height; where the rectangle gives the analysis the same rows, v_r = floor(x * Hr). So
//   - Hr = H0 (the rectangle reproduces the original frame): v_r = v0 and the value is
//     exactly floor(v0 * Hc / H0);
//   - otherwise |value - v0 * Hc / H0| < Hc / min(Hr, H0) + 1, and
//     |v_r - v0 * Hr / H0| < Hr / H0 + 1.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/analyze.h"
#include "api/measure_found.h"
#include "api_support.h"
#include "chartgen.h"
#include "context/context.h"
#include "fault_alloc.h"
#include "image/image.h"
#include "iq_alloc.h"
#include "readout/readout.h"
#include "test_files.h"
#include "zr_sdk_iq_report.h"

namespace {

using chartgen::Picture;
using iqtest::Chart;
using iqtest::RealPhotograph;

// The background of a photograph taken from further away: a gray wall.
constexpr uint8_t kWall[3] = {121, 124, 126};

Picture Render(const chartgen::ChartOptions& o, chartgen::ChartLayout* layout = nullptr) {
    Picture p;
    std::string error;
    EXPECT_TRUE(chartgen::RenderChart(o, &p, layout, &error)) << error;
    return p;
}

Picture Paste(const Picture& chart, uint32_t w, uint32_t h, uint32_t x, uint32_t y) {
    Picture p;
    std::string error;
    EXPECT_TRUE(chartgen::PastePicture(chart, w, h, x, y, kWall, &p, &error)) << error;
    return p;
}

Picture Turn(Picture p, uint32_t k) {
    chartgen::TurnPicture(&p, k);
    return p;
}

// What the public call reads from the picture stored as a BMP file.
struct FileReading {
    int32_t rc;
    uint32_t values[3];
};

FileReading ReadFile(const Picture& p) {
    iqtest::ScratchDir dir;
    const std::string path = dir.File("photo.bmp");
    FileReading r = {1, {0, 0, 0}};
    EXPECT_EQ(chartgen::SavePicture(path.c_str(), p), chartgen::kSaved);
    r.rc = IQ_GetResolution(path.c_str(), r.values);
    return r;
}

// Measures through the finder; the analysis handed back is the frame read: its pixels are
// the frame's rectangle and its readout gives the reading's values again.
FoundReading MeasureFound(const Picture& p, IqStatus want = IQ_OK) {
    FoundReading r;
    EXPECT_EQ(IQ_MeasureFound(p.bgr.data(), p.width, p.height, p.width * 3, &r), want);
    if (want == IQ_OK) {
        EXPECT_EQ(r.analysis.color.width, r.frame.rect.width);
        EXPECT_EQ(r.analysis.color.height, r.frame.rect.height);
        // The frame's pixels can still be read (its own, or where they lie in the picture).
        const GraySource src = IQ_GraySourceOf(&r.analysis);
        EXPECT_TRUE(IQ_GraySourceHasPixels(&src));
        EXPECT_EQ(r.analysis.locateOutcome, IQ_LOCATE_FOUND);
        uint32_t again[3] = {0, 0, 0};
        EXPECT_EQ(IQ_ComputeResolution(&r.analysis, again), IQ_OK);
        for (uint32_t g = 0; g < 3; ++g) EXPECT_EQ(again[g], r.rectValues[g]) << "group " << g;
    } else {
        EXPECT_EQ(r.analysis.color.pixels, nullptr);
    }
    (void)IQ_ReleaseAnalysis(&r.analysis);
    return r;
}

// Checks the relation of the file comment between the reading through the finder and the
// upright, frame-filling reading v0 of a chart H0 rows tall in a photograph Hc rows tall.
void ExpectScaled(const FoundReading& r, const uint32_t v0[3], uint32_t H0, uint32_t Hc) {
    const uint32_t Hr = r.frame.rect.height;
    EXPECT_EQ(r.frame.turnedHeight, Hc);
    for (int g = 0; g < 3; ++g) {
        SCOPED_TRACE(g);
        if (Hr == H0) {
            EXPECT_EQ(r.rectValues[g], v0[g]);
            EXPECT_EQ(r.values[g], uint64_t{v0[g]} * Hc / H0);
            continue;
        }
        if (v0[g] == 0) {
            EXPECT_EQ(r.values[g], 0u);
            continue;
        }
        const double want = double(v0[g]) * Hc / H0;
        EXPECT_LT(fabs(double(r.values[g]) - want), double(Hc) / std::min(Hr, H0) + 1.0);
        EXPECT_LT(fabs(double(r.rectValues[g]) - double(v0[g]) * Hr / H0), double(Hr) / H0 + 1.0);
    }
}

// ---- Rendered charts ----

struct PasteCase {
    const char* name;
    uint32_t w, h;  // the chart's own frame
    double blur, scale;
    uint32_t canvasW, canvasH, x, y;  // where it is pasted (upright)
    uint32_t turn;                    // clockwise quarter turns of the photograph
};

// Rendered charts pasted into larger photographs and turned: the finder stands them
// upright, frames them around the bar's middle column and reads them by the relation
// above, exactly where the frame's height is the chart's own.
TEST(MeasureFound, RenderedChartsSmallerThanTheFrameAtEveryTurn) {
    const PasteCase cases[] = {
        {"1920x1080 upright", 1920, 1080, 0.6, 1.0, 2917, 1739, 387, 361, 0},
        {"1920x1080 a quarter", 1920, 1080, 0.6, 1.0, 2917, 1739, 387, 361, 1},
        {"1920x1080 upside down", 1920, 1080, 0.6, 1.0, 2917, 1739, 387, 361, 2},
        {"1920x1080 three quarters", 1920, 1080, 0.6, 1.0, 2917, 1739, 387, 361, 3},
        {"800x600 at the corner", 800, 600, 0.0, 1.0, 1237, 971, 0, 0, 1},
        {"2560x1440 blurred", 2560, 1440, 1.2, 1.0, 3877, 2315, 515, 481, 2},
        {"1283x961 (frame 960 rows)", 1283, 961, 0.6, 1.0, 1961, 1548, 259, 321, 3},
        {"scale 0.95", 1920, 1080, 0.5, 0.95, 2917, 1739, 387, 361, 1},
        {"scale 1.05", 1920, 1080, 0.5, 1.05, 2400, 2400, 100, 900, 0},
        {"filling the frame, a quarter", 1920, 1080, 0.6, 1.0, 1920, 1080, 0, 0, 1},
        {"filling the frame, upside down", 1920, 1080, 0.6, 1.0, 1920, 1080, 0, 0, 2},
    };
    for (const PasteCase& c : cases) {
        SCOPED_TRACE(c.name);
        chartgen::ChartLayout layout;
        const Picture chart = Render(Chart(c.w, c.h, c.blur, 0.0, c.scale), &layout);
        const FileReading upright = ReadFile(chart);
        ASSERT_EQ(upright.rc, 0);
        const Picture photo = Turn(Paste(chart, c.canvasW, c.canvasH, c.x, c.y), c.turn);
        // As the photograph stands the chart is not found unless it fills the frame upright.
        EXPECT_EQ(ReadFile(photo).rc, 1);

        const FoundReading r = MeasureFound(photo);
        const ChartFrame& fr = r.frame;
        EXPECT_FALSE(fr.asIs);
        EXPECT_EQ(fr.turn, (4 - c.turn) % 4);
        EXPECT_EQ(fr.turnedWidth, c.canvasW);
        // The bar as the locator measures it in the chart alone, found in the turned
        // photograph.
        ZR_SDK_IQ_Report alone;
        ASSERT_EQ(ZR_SDK_IQ_ReportPixels(chart.bgr.data(), chart.width, chart.height,
                                         static_cast<size_t>(chart.width) * 3u, &alone),
                  ZR_SDK_IQ_REPORT_MEASURED);
        EXPECT_EQ(fr.barTop, c.y + alone.bar.top - 1);
        EXPECT_EQ(fr.barHeight, alone.bar.height);
        // The frame: centred on the bar's middle column, 10 / 3 bar heights tall. The bar is
        // drawn at its printed place, between pixel edges, and measured in whole pixels: the
        // frame found stands within a pixel of the chart's own (800x600 at the corner: row
        // 1; 2560x1440 blurred: row 482; scale 1.05: middle column 1059).
        EXPECT_LE(
            abs(static_cast<int>(fr.rect.x + fr.rect.width / 2) - static_cast<int>(c.x + c.w / 2)),
            1);
        EXPECT_EQ(fr.rect.height, (10 * alone.bar.height + 1) / 3);
        if ((10 * alone.bar.height + 1) / 3 == c.h) {
            // The bar is 0.3 of the chart's own frame: the frame found is that frame.
            EXPECT_LE(abs(static_cast<int>(fr.rect.y) - static_cast<int>(c.y)), 1);
            EXPECT_EQ(fr.rect.height, c.h);
        }
        if (c.canvasW == c.w && c.canvasH == c.h) {
            EXPECT_EQ(fr.rect.width, c.w);
            for (int g = 0; g < 3; ++g) EXPECT_EQ(r.values[g], upright.values[g]);
        }
        ExpectScaled(r, upright.values, c.h, c.canvasH);
        EXPECT_LE(r.findWork, 12 * uint64_t{c.canvasW} * c.canvasH);
    }
}

// Where the chart reads as it stands, the finder changes nothing: one frame, the whole
// photograph, the values of the file's own analysis.
TEST(MeasureFound, ChartsThatReadAsTheyStandReadExactlyAsBefore) {
    const chartgen::ChartOptions charts[] = {
        Chart(1920, 1080),
        Chart(1920, 1080, 1.2, 1.0),
        Chart(2560, 1440, 0.6),
        Chart(800, 600, 2.0, 1.0),
        Chart(1283, 961, 0.6),
        Chart(3072, 2048, 1.2),
        Chart(1920, 1080, 0.5, 0.0, 0.95),
        Chart(1920, 1080, 0.5, 0.0, 1.05),
    };
    for (const chartgen::ChartOptions& o : charts) {
        SCOPED_TRACE(std::to_string(o.width) + "x" + std::to_string(o.height) + " blur " +
                     std::to_string(o.blur) + " scale " + std::to_string(o.scale));
        const Picture chart = Render(o);
        const FileReading file = ReadFile(chart);
        ASSERT_EQ(file.rc, 0);
        const FoundReading r = MeasureFound(chart);
        EXPECT_TRUE(r.frame.asIs);
        EXPECT_EQ(r.framesTried, 1u);
        EXPECT_EQ(r.frame.rect.width, o.width);
        EXPECT_EQ(r.frame.rect.height, o.height);
        for (int g = 0; g < 3; ++g) {
            EXPECT_EQ(r.values[g], file.values[g]);
            EXPECT_EQ(r.rectValues[g], file.values[g]);
        }
        // The gray copy, the locator and the bar's lean in its scan window.
        EXPECT_LE(r.findWork, 2 * uint64_t{o.width} * o.height);
    }
}

// Two charts in one photograph, the larger one too blurred for its diagonal wedges: the
// search proposes the larger bar first, the frame kept is the one in which more groups read.
TEST(MeasureFound, KeepsTheFrameInWhichMoreGroupsRead) {
    const Picture sharp = Render(Chart(1920, 1080, 0.6, 0.0, 0.95));
    const Picture blurred = Render(Chart(1920, 1080, 2.0, 0.0, 1.05));
    const FileReading sharpReading = ReadFile(sharp);
    ASSERT_EQ(sharpReading.rc, 0);
    ASSERT_EQ(ReadFile(blurred).values[2], 0u);
    for (uint32_t sharpLeft = 0; sharpLeft < 2; ++sharpLeft) {
        SCOPED_TRACE(sharpLeft);
        const Picture& left = sharpLeft ? sharp : blurred;
        const Picture& right = sharpLeft ? blurred : sharp;
        Picture photo = Paste(left, 3900, 1300, 20, 100);
        for (uint32_t y = 0; y < 1080; ++y) {
            memcpy(&photo.bgr[(size_t{y + 100} * 3900 + 1960) * 3],
                   &right.bgr[size_t{y} * 1920 * 3], 1920 * 3);
        }
        const uint32_t sharpX = sharpLeft ? 20 : 1960;
        const FoundReading r = MeasureFound(photo);
        EXPECT_GE(r.framesTried, 2u);
        EXPECT_EQ(r.frame.rect.x + r.frame.rect.width / 2, sharpX + 960);
        ExpectScaled(r, sharpReading.values, 1080, 1300);
    }
}

// ---- The real photograph ----

TEST(MeasureFound, RealPhotographTurnedReadsAsUpright) {
    const Picture real = RealPhotograph();
    if (real.bgr.empty()) GTEST_SKIP() << "no real photograph";
    const FileReading upright = ReadFile(real);
    ASSERT_EQ(upright.rc, 0);
    const FoundReading asIs = MeasureFound(real);
    EXPECT_TRUE(asIs.frame.asIs);
    // The printed chart stands level in this photograph (its corner squares agree to a
    // tenth of a degree): its bar's lean is the chart's own.
    EXPECT_LT(fabs(asIs.frame.tiltDegrees), 0.1);
    for (int g = 0; g < 3; ++g) EXPECT_EQ(asIs.values[g], upright.values[g]);

    for (uint32_t k = 1; k < 4; ++k) {
        SCOPED_TRACE(k);
        const Picture photo = Turn(real, k);
        EXPECT_EQ(ReadFile(photo).rc, 1);
        const FoundReading r = MeasureFound(photo);
        EXPECT_EQ(r.frame.turn, 4 - k);
        EXPECT_EQ(r.frame.rect.x, 0u);
        EXPECT_EQ(r.frame.rect.y, 0u);
        EXPECT_EQ(r.frame.rect.width, real.width);
        EXPECT_EQ(r.frame.rect.height, real.height);
        for (int g = 0; g < 3; ++g) EXPECT_EQ(r.values[g], upright.values[g]);
        EXPECT_NEAR(r.frame.tiltDegrees, asIs.frame.tiltDegrees, 1e-9);
    }
}

// Padded into a larger photograph and turned: the chart's other dark bar (the one lying
// below the centre) also stands as a leaning bar at a quarter turn, and the locator
// accepts its frame too; the analysis of the frames tells the chart's own bar apart.
TEST(MeasureFound, RealPhotographPaddedAndTurned) {
    const Picture real = RealPhotograph();
    if (real.bgr.empty()) GTEST_SKIP() << "no real photograph";
    const FileReading upright = ReadFile(real);
    ASSERT_EQ(upright.rc, 0);
    const Picture padded = Paste(real, 4645, 3287, 617, 683);
    for (uint32_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const Picture photo = Turn(padded, k);
        const FoundReading r = MeasureFound(photo);
        EXPECT_EQ(r.frame.turn, (4 - k) % 4);
        EXPECT_GE(r.framesTried, 2u);
        // The frame holds the chart's bar, 0.3 of its height.
        EXPECT_LE(r.frame.rect.y, 683u + 230u);
        EXPECT_EQ(r.frame.rect.height, (10 * r.frame.barHeight + 1) / 3);
        ExpectScaled(r, upright.values, real.height, 3287);
        EXPECT_LE(r.findWork, 12 * uint64_t{4645} * 3287);
    }
}

// Without its bar the chart is no chart: the shapes like a bar that the finder frames read
// no group, and the answer is "no chart found", after bounded work.
TEST(MeasureFound, RealPhotographWithoutItsBarHasNoChart) {
    Picture real = RealPhotograph();
    if (real.bgr.empty()) GTEST_SKIP() << "no real photograph";
    // Paper over the bar.
    for (uint32_t y = 140; y < 900; ++y) {
        for (uint32_t x = 1380; x < 1720; ++x) {
            uint8_t* p = &real.bgr[(size_t{y} * real.width + x) * 3];
            p[0] = p[1] = p[2] = 200;
        }
    }
    const Picture padded = Paste(real, 4000, 3000, 300, 500);
    for (uint32_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const Picture photo = Turn(padded, k);
        const FoundReading r = MeasureFound(photo, IQ_FAIL);
        EXPECT_EQ(r.values[0], 0u);
        EXPECT_EQ(r.frame.rect.height, 0u);
        EXPECT_LE(r.findWork, 12 * uint64_t{4000} * 3000);
    }
}

// ---- Tilt ----

// The picture turned by `degrees` clockwise about its centre, bilinear, wall outside.
Picture Rotated(const Picture& in, double degrees) {
    const double a = degrees * 3.14159265358979323846 / 180.0;
    const double c = cos(a), s = sin(a);
    const double cx = 0.5 * in.width, cy = 0.5 * in.height;
    Picture out;
    out.width = in.width;
    out.height = in.height;
    out.bgr.assign(in.bgr.size(), 0);
    for (uint32_t y = 0; y < in.height; ++y) {
        for (uint32_t x = 0; x < in.width; ++x) {
            const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
            const double sx = dx * c + dy * s + cx - 0.5, sy = -dx * s + dy * c + cy - 0.5;
            uint8_t* o = &out.bgr[(size_t{y} * in.width + x) * 3];
            const double fx = floor(sx), fy = floor(sy);
            if (fx < 0 || fy < 0 || fx + 1 >= in.width || fy + 1 >= in.height) {
                for (int ch = 0; ch < 3; ++ch) o[ch] = kWall[ch];
                continue;
            }
            const double tx = sx - fx, ty = sy - fy;
            const size_t i = (size_t(fy) * in.width + size_t(fx)) * 3;
            const size_t row = size_t{in.width} * 3;
            for (size_t ch = 0; ch < 3; ++ch) {
                const double v =
                    (1 - ty) * ((1 - tx) * in.bgr[i + ch] + tx * in.bgr[i + 3 + ch]) +
                    ty * ((1 - tx) * in.bgr[i + row + ch] + tx * in.bgr[i + row + 3 + ch]);
                o[ch] = static_cast<uint8_t>(floor(v + 0.5));
            }
        }
    }
    return out;
}

// The tilt follows a turn of the chart in the frame, at every quarter turn of the
// photograph; an upright rendered chart, whose bar leans as the printed chart's, reads
// level.
TEST(FindChart, TiltFollowsTheChartsTurn) {
    const Picture chart = Render(Chart(1920, 1080, 0.6));
    ChartFind level;
    ASSERT_EQ(IQ_FindChart(chart.bgr.data(), chart.width, chart.height, chart.width * 3, &level),
              IQ_OK);
    ASSERT_EQ(level.count, 1u);
    EXPECT_NEAR(level.frames[0].tiltDegrees, 0.0, 0.05);
    const double turns[] = {-1.5, -0.7, 0.7, 1.5};
    for (double degrees : turns) {
        const Picture tilted = Paste(Rotated(chart, degrees), 2600, 1800, 300, 400);
        for (uint32_t k = 0; k < 4; k += 3) {
            SCOPED_TRACE(std::to_string(degrees) + " degrees, turn " + std::to_string(k));
            const Picture photo = Turn(tilted, k);
            ChartFind f;
            ASSERT_EQ(
                IQ_FindChart(photo.bgr.data(), photo.width, photo.height, photo.width * 3, &f),
                IQ_OK);
            ASSERT_GE(f.count, 1u);
            EXPECT_EQ(f.frames[0].turn, (4 - k) % 4);
            EXPECT_NEAR(f.frames[0].tiltDegrees - level.frames[0].tiltDegrees, degrees, 0.1);
        }
    }
}

// ---- Failures ----

// Allocation failures: every one of the search's and of the first frame's re-framing, then
// every 23rd of the analyses (each follows thousands of rows, one allocation per row), give
// IQ_NO_MEMORY and leave nothing allocated.
TEST(MeasureFound, AllocationFailuresAreReported) {
    const Picture photo = Turn(Paste(Render(Chart(1024, 768)), 1400, 1100, 150, 200), 3);
    auto run = [&](FoundReading* r) {
        const IqStatus st =
            IQ_MeasureFound(photo.bgr.data(), photo.width, photo.height, photo.width * 3, r);
        (void)IQ_ReleaseAnalysis(&r->analysis);
        return st;
    };
    const long live = iqtest::LiveBlocks();
    const long before = iqtest::AllocationCalls();
    FoundReading good;
    ASSERT_EQ(run(&good), IQ_OK);
    EXPECT_EQ(good.frame.turn, 1u);
    const long total = iqtest::AllocationCalls() - before;
    ASSERT_GT(total, 100);
    iqtest::SweepSomeAllocationFailures(
        total, 23,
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

TEST(MeasureFound, RefusesBadArguments) {
    const std::vector<uint8_t> px(8 * 8 * 3, 200);
    FoundReading r;
    EXPECT_EQ(IQ_MeasureFound(nullptr, 8, 8, 24, &r), IQ_BAD_PARAM);
    EXPECT_EQ(IQ_MeasureFound(px.data(), 8, 8, 24, nullptr), IQ_BAD_PARAM);
    EXPECT_EQ(IQ_MeasureFound(px.data(), 8, 8, 24, &r), IQ_FAIL);
    (void)IQ_ReleaseAnalysis(&r.analysis);
}

}  // namespace
