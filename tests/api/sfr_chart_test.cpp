// sfr_chart_test.cpp - the report tier's slanted edges: the renderer's chart edges against
// their known response, regions by hand, the real photograph, a turned photograph, and
// every allocation failing.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "chartgen.h"
#include "fault_alloc.h"
#include "test_files.h"
#include "zr_sdk_iq_report.h"
#include "zr_sdk_iq_sfr.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The renderer's optics: a Gaussian of sigma pixels in linear light and the pixel's square
// aperture, exp(-2 pi^2 sigma^2 f^2) sinc(f); where it falls to `level`.
double TrueCrossing(double sigma, double level) {
    double lo = 0.0, hi = 1.0;
    for (int i = 0; i < 60; ++i) {
        const double m = 0.5 * (lo + hi);
        const double v = exp(-2.0 * kPi * kPi * sigma * sigma * m * m) * sin(kPi * m) / (kPi * m);
        (v >= level ? lo : hi) = m;
    }
    return 0.5 * (lo + hi);
}

chartgen::Picture Render(double blur, uint32_t w, uint32_t h, double noise) {
    chartgen::ChartOptions o;
    o.width = w;
    o.height = h;
    o.blur = blur;
    o.noise = noise;
    o.slantedSquares = true;
    chartgen::Picture p;
    std::string error;
    EXPECT_TRUE(chartgen::RenderChart(o, &p, &error)) << error;
    return p;
}

std::unique_ptr<ZR_SDK_IQ_SfrChart> ChartEdges(const chartgen::Picture& p,
                                               const ZR_SDK_IQ_SfrOptions* o = nullptr) {
    std::unique_ptr<ZR_SDK_IQ_SfrChart> c(new ZR_SDK_IQ_SfrChart);
    ZR_SDK_IQ_SfrChartEdges(p.bgr.data(), p.width, p.height, size_t{p.width} * 3u, o, c.get());
    return c;
}

bool HasPrefix(const char* name, const char* prefix) {
    return strncmp(name, prefix, strlen(prefix)) == 0;
}

// Every corner-square side and both sides of the lower bar are found and read within 1 % of
// the optics drawn; the reference bar's sides, on their gray mat, are refused as not two
// levels.
TEST(SfrChart, RenderedEdgesReadWithinOnePercent) {
    for (const double sigma : {0.5, 1.0, 1.5, 2.0}) {
        SCOPED_TRACE(testing::Message() << "sigma " << sigma);
        const chartgen::Picture p = Render(sigma, 4500, 3000, 0.25);
        const auto c = ChartEdges(p);
        ASSERT_EQ(c->result, ZR_SDK_IQ_REPORT_MEASURED) << c->reason;
        ASSERT_EQ(c->count, 20u);
        EXPECT_EQ(c->usable, 18u);
        const double truth = TrueCrossing(sigma, 0.5);
        double worst = 0.0;
        for (uint32_t i = 0; i < c->count; ++i) {
            const ZR_SDK_IQ_SfrEdge& e = c->edges[i];
            SCOPED_TRACE(e.name);
            ASSERT_EQ(e.result, ZR_SDK_IQ_REPORT_MEASURED);
            if (HasPrefix(e.name, "bar_")) {
                EXPECT_EQ(e.usable, 0);
                EXPECT_NE(e.warnings & ZR_SDK_IQ_SFR_NOT_TWO_LEVEL, 0u);
                continue;
            }
            EXPECT_EQ(e.usable, 1) << e.warnings;
            EXPECT_NEAR(e.mtf50 / truth, 1.0, 0.01) << e.mtf50;
            EXPECT_NEAR(e.mtf50_lw_ph, 2.0 * e.mtf50 * p.height, 1e-9);
            EXPECT_NEAR(fabs(e.angle_degrees),
                        HasPrefix(e.name, "lower_bar") ? 0.07 * 180.0 / kPi : 5.0, 0.1);
            const std::string side = strrchr(e.name, '_');
            EXPECT_EQ(e.horizontal != 0, side == "_top" || side == "_bottom");
            worst = std::max(worst, fabs(e.mtf50 / truth - 1.0));
        }
        printf("rendered sigma %.1f: MTF50 truth %.5f, worst error %.2f %%\n", sigma, truth,
               100.0 * worst);
    }
}

// The finder's frames: a chart turned a quarter and pasted into a larger canvas reads the
// same edges (turned: upright ones become level) with the same MTF50 to within noise.
TEST(SfrChart, TurnedAndReframedChartGivesTheSameEdges) {
    const chartgen::Picture upright = Render(1.0, 1920, 1080, 0.0);
    const auto a = ChartEdges(upright);
    ASSERT_EQ(a->result, ZR_SDK_IQ_REPORT_MEASURED);
    chartgen::Picture wide;
    const uint8_t gray[3] = {128, 128, 128};
    std::string error;
    ASSERT_TRUE(chartgen::PastePicture(upright, 2400, 1500, 200, 250, gray, &wide, &error));
    chartgen::TurnPicture(&wide, 1);
    ZR_SDK_IQ_SfrOptions o = {};
    o.find = 1;
    const auto b = ChartEdges(wide, &o);
    ASSERT_EQ(b->result, ZR_SDK_IQ_REPORT_MEASURED) << b->reason;
    EXPECT_EQ(b->frame.reframed, 1);
    ASSERT_EQ(a->count, b->count);
    EXPECT_EQ(a->usable, b->usable);
    for (uint32_t i = 0; i < a->count; ++i) {
        const ZR_SDK_IQ_SfrEdge &ea = a->edges[i], &eb = b->edges[i];
        SCOPED_TRACE(ea.name);
        EXPECT_STREQ(ea.name, eb.name);
        EXPECT_NE(ea.horizontal, eb.horizontal);
        if (ea.usable == 0) continue;
        EXPECT_NEAR(eb.mtf50 / ea.mtf50, 1.0, 0.01);
        // In the photograph: the pixels of the turned region (x, y) -> (H - 1 - y, x).
        EXPECT_EQ(eb.region.width, ea.region.height);
        EXPECT_EQ(eb.region.height, ea.region.width);
    }
    // Without the finder the turned picture has no chart.
    const auto none = ChartEdges(wide);
    EXPECT_EQ(none->result, ZR_SDK_IQ_REPORT_NO_CHART);
    EXPECT_EQ(none->count, 0u);
}

// Regions by hand: the decodes, and every refusal with its reason.
TEST(SfrRegion, DecodesAndRefusals) {
    const chartgen::Picture p = Render(1.0, 1920, 1080, 0.0);
    const auto c = ChartEdges(p);
    ASSERT_EQ(c->result, ZR_SDK_IQ_REPORT_MEASURED);
    const ZR_SDK_IQ_SfrEdge& ref = c->edges[4];  // a side of the first corner square
    ASSERT_EQ(ref.usable, 1);
    const size_t stride = size_t{p.width} * 3u;
    ZR_SDK_IQ_SfrEdge e;
    ASSERT_EQ(
        ZR_SDK_IQ_SfrRegion(p.bgr.data(), p.width, p.height, stride, &ref.region, nullptr, &e),
        ZR_SDK_IQ_REPORT_MEASURED);
    EXPECT_STREQ(e.name, "roi");
    EXPECT_EQ(e.mtf50, ref.mtf50);
    // Read as linear (gamma 1), the renderer's sRGB file gives a different, wrong edge: the
    // bright side compressed, the response overstated.
    ZR_SDK_IQ_SfrOptions linear = {};
    linear.decode = ZR_SDK_IQ_DECODE_GAMMA;
    linear.gamma = 1.0;
    linear.picture_height = 2000;
    ZR_SDK_IQ_SfrEdge l;
    ASSERT_EQ(
        ZR_SDK_IQ_SfrRegion(p.bgr.data(), p.width, p.height, stride, &ref.region, &linear, &l),
        ZR_SDK_IQ_REPORT_MEASURED);
    // The renderer encodes by the sRGB curve: decoded so, the edge reads its optics; read as
    // linear, its levels and its MTF50 are wrong.
    EXPECT_NEAR(ref.mtf50 / TrueCrossing(1.0, 0.5), 1.0, 0.01);
    EXPECT_GT(fabs(l.mtf50 / ref.mtf50 - 1.0), 0.05);
    EXPECT_LT(l.contrast, ref.contrast);
    EXPECT_EQ(l.picture_height, 2000u);
    EXPECT_DOUBLE_EQ(l.mtf50_lw_ph, l.mtf50 * 4000.0);

    struct Case {
        ZR_SDK_IQ_Rect r;
        double gamma;
        int32_t result;
        const char* reason;
    };
    const Case cases[] = {
        {{1900, 10, 40, 40}, 0.0, ZR_SDK_IQ_REPORT_BAD_ARGUMENT, "region_outside_image"},
        {{0, 1070, 10, 11}, 0.0, ZR_SDK_IQ_REPORT_BAD_ARGUMENT, "region_outside_image"},
        {{0xFFFFFFF0u, 0, 0x20, 10}, 0.0, ZR_SDK_IQ_REPORT_BAD_ARGUMENT, "region_outside_image"},
        {{10, 10, 7, 40}, 0.0, ZR_SDK_IQ_REPORT_BAD_ARGUMENT, "region_too_small"},
        {{5, 5, 40, 40}, 0.0, ZR_SDK_IQ_REPORT_FAILED, "no_edge"},  // the wall: flat
        {ref.region, 0.05, ZR_SDK_IQ_REPORT_BAD_ARGUMENT, "bad_argument"},
        {ref.region, 11.0, ZR_SDK_IQ_REPORT_BAD_ARGUMENT, "bad_argument"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.reason << " " << k.r.x << "," << k.r.y);
        ZR_SDK_IQ_SfrOptions o = {};
        o.decode = k.gamma > 0.0 ? ZR_SDK_IQ_DECODE_GAMMA : ZR_SDK_IQ_DECODE_SRGB;
        o.gamma = k.gamma;
        EXPECT_EQ(ZR_SDK_IQ_SfrRegion(p.bgr.data(), p.width, p.height, stride, &k.r, &o, &e),
                  k.result);
        EXPECT_STREQ(e.reason, k.reason);
        EXPECT_EQ(e.usable, 0);
    }
    EXPECT_EQ(ZR_SDK_IQ_SfrRegion(p.bgr.data(), p.width, p.height, stride, nullptr, nullptr, &e),
              ZR_SDK_IQ_REPORT_BAD_ARGUMENT);
    EXPECT_EQ(ZR_SDK_IQ_SfrRegion(p.bgr.data(), p.width, p.height, 5, &ref.region, nullptr, &e),
              ZR_SDK_IQ_REPORT_BAD_ARGUMENT);
    EXPECT_EQ(
        ZR_SDK_IQ_SfrRegion(p.bgr.data(), p.width, p.height, stride, &ref.region, nullptr, nullptr),
        ZR_SDK_IQ_REPORT_BAD_ARGUMENT);
    EXPECT_EQ(ZR_SDK_IQ_SfrChartEdges(nullptr, 10, 10, 30, nullptr, c.get()),
              ZR_SDK_IQ_REPORT_BAD_ARGUMENT);
    EXPECT_STREQ(ZR_SDK_IQ_SfrWarningName(ZR_SDK_IQ_SFR_CLIPPED), "clipped");
    EXPECT_EQ(ZR_SDK_IQ_SfrWarningName(3), nullptr);
}

// A failing allocation anywhere gives out_of_memory, leaks nothing, and the call after
// succeeds with the same result.
TEST(SfrChart, EveryAllocationFailing) {
    const chartgen::Picture p = Render(1.0, 960, 540, 0.0);
    const size_t stride = size_t{p.width} * 3u;
    const auto good = ChartEdges(p);
    ASSERT_EQ(good->result, ZR_SDK_IQ_REPORT_MEASURED);
    ASSERT_GT(good->usable, 0u);
    const long live = iqtest::LiveBlocks();
    std::unique_ptr<ZR_SDK_IQ_SfrChart> c(new ZR_SDK_IQ_SfrChart);
    const long runs = iqtest::SweepAllocationFailures(
        [&] { ZR_SDK_IQ_SfrChartEdges(p.bgr.data(), p.width, p.height, stride, nullptr, c.get()); },
        [&](long n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(iqtest::LiveBlocks(), live);
            // The chart report's own failures name their reason; the edges' give ours.
            EXPECT_NE(c->result, ZR_SDK_IQ_REPORT_MEASURED);
        });
    EXPECT_GT(runs, 3);
    const auto again = ChartEdges(p);
    EXPECT_EQ(again->usable, good->usable);
    EXPECT_EQ(again->edges[4].mtf50, good->edges[4].mtf50);

    ZR_SDK_IQ_SfrEdge e;
    const ZR_SDK_IQ_Rect r = good->edges[4].region;
    const long regionRuns = iqtest::SweepAllocationFailures(
        [&] { ZR_SDK_IQ_SfrRegion(p.bgr.data(), p.width, p.height, stride, &r, nullptr, &e); },
        [&](long n) {
            SCOPED_TRACE(n);
            EXPECT_EQ(iqtest::LiveBlocks(), live);
            EXPECT_EQ(e.result, ZR_SDK_IQ_REPORT_NO_MEMORY);
            EXPECT_STREQ(e.reason, "out_of_memory");
        });
    EXPECT_GE(regionRuns, 4);
}

// The real photograph: its corner squares, the reference bar and the lower bar are found
// from the bar, and each usable edge reads an MTF50 between 0.1 and 0.5 cycles per pixel.
TEST(SfrChart, RealPhotographEdges) {
    IQ_TEST_SHARED_FILE(jpg, "realdata/SFR_ISO12233-2000_EOS10D.jpg");
    iqtest::ScratchDir dir;
    const std::string bmp = dir.File("photo.bmp");
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(iqtest::ConvertToBmp24(jpg, bmp, &w, &h));
    const std::vector<uint8_t> file = iqtest::ReadFileBytes(bmp);
    // The BMP's rows are bottom-up with padding; turn them into top-down rows.
    const uint32_t off = iqtest::Le32(file, 10);
    const size_t row = (size_t{w} * 3u + 3u) & ~size_t{3};
    chartgen::Picture p;
    p.width = w;
    p.height = h;
    p.bgr.resize(size_t{w} * h * 3u);
    for (uint32_t y = 0; y < h; ++y) {
        memcpy(&p.bgr[size_t{y} * w * 3u], &file[off + size_t{h - 1u - y} * row], size_t{w} * 3u);
    }
    ZR_SDK_IQ_SfrOptions o = {};
    o.find = 1;
    const auto c = ChartEdges(p, &o);
    ASSERT_EQ(c->result, ZR_SDK_IQ_REPORT_MEASURED) << c->reason;
    EXPECT_GE(c->usable, 4u);
    for (uint32_t i = 0; i < c->count; ++i) {
        const ZR_SDK_IQ_SfrEdge& e = c->edges[i];
        SCOPED_TRACE(e.name);
        if (e.usable == 0) continue;
        EXPECT_GT(e.mtf50, 0.1);
        EXPECT_LT(e.mtf50, 0.5);
        EXPECT_GT(fabs(e.angle_degrees), 2.0);
        EXPECT_LT(fabs(e.angle_degrees), 8.0);
        EXPECT_GT(e.contrast, 5.0);
    }
}

}  // namespace
