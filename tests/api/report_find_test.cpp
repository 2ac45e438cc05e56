// report_find_test.cpp - the report tier with the "find" option: the frame read, values per
// picture height, every position in the photograph as it stands, and nothing changed where
// the chart reads as it stands.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "api_support.h"
#include "chartgen.h"
#include "fault_alloc.h"
#include "iq_alloc.h"
#include "zr_sdk_iq_report.h"

namespace {

using chartgen::Picture;
using iqtest::Chart;
using iqtest::RenderPicture;

constexpr uint8_t kWall[3] = {121, 124, 126};

int32_t Report(const Picture& p, bool find, ZR_SDK_IQ_Report* r) {
    ZR_SDK_IQ_ReportOptions o = {};
    o.find = find ? 1 : 0;
    return ZR_SDK_IQ_ReportPixelsWith(p.bgr.data(), p.width, p.height, size_t{p.width} * 3, &o, r);
}

// Where pixel (x, y) of a chart pasted at (px, py) into a cw x ch canvas lands once the
// canvas is turned `k` quarter turns clockwise.
ZR_SDK_IQ_Point Placed(ZR_SDK_IQ_Point p, uint32_t px, uint32_t py, uint32_t cw, uint32_t ch,
                       uint32_t k) {
    uint32_t x = p.x + px, y = p.y + py, w = cw, h = ch;
    for (uint32_t t = 0; t < k; ++t) {
        const uint32_t nx = h - 1 - y, ny = x;
        x = nx;
        y = ny;
        std::swap(w, h);
    }
    return {x, y};
}

bool Same(const ZR_SDK_IQ_Point& a, const ZR_SDK_IQ_Point& b) { return a.x == b.x && a.y == b.y; }

// A chart pasted into a larger photograph and turned: the report reads the chart's own
// frame, says so, gives its values per picture height of the turned photograph, and puts
// every wedge's outline and rows where the chart's pixels lie in the photograph.
TEST(ReportFind, ASmallerTurnedChartIsReadInItsOwnFrame) {
    const Picture chart = RenderPicture(Chart(1920, 1080, 0.6));
    ZR_SDK_IQ_Report upright;
    ASSERT_EQ(Report(chart, false, &upright), ZR_SDK_IQ_REPORT_MEASURED);
    const uint32_t px = 387, py = 361, cw = 2917, ch = 1739;
    Picture canvas;
    std::string error;
    ASSERT_TRUE(chartgen::PastePicture(chart, cw, ch, px, py, kWall, &canvas, &error)) << error;
    for (uint32_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        Picture photo = canvas;
        chartgen::TurnPicture(&photo, k);
        ZR_SDK_IQ_Report plain, r;
        EXPECT_EQ(Report(photo, false, &plain), ZR_SDK_IQ_REPORT_NO_CHART);
        EXPECT_EQ(plain.frame.searched, 0);
        ASSERT_EQ(Report(photo, true, &r), ZR_SDK_IQ_REPORT_MEASURED) << r.reason;
        EXPECT_EQ(r.width, photo.width);
        EXPECT_EQ(r.height, photo.height);
        const ZR_SDK_IQ_FrameReport& f = r.frame;
        EXPECT_EQ(f.searched, 1);
        EXPECT_EQ(f.found, 1);
        EXPECT_EQ(f.reframed, 1);
        EXPECT_EQ(f.turn, (4 - k) % 4);
        EXPECT_EQ(f.turned_width, cw);
        EXPECT_EQ(f.turned_height, ch);
        EXPECT_EQ(f.rect.y, py);
        EXPECT_EQ(f.rect.height, 1080u);
        EXPECT_EQ(f.rect.x + f.rect.width / 2, px + 960);
        EXPECT_EQ(f.chart_top, k);  // turned clockwise k times: top, right, bottom, left
        EXPECT_DOUBLE_EQ(f.scale, 1739.0 / 1080.0);
        for (int g = 0; g < 3; ++g) {
            EXPECT_EQ(f.rect_values[g], upright.values[g]);
            EXPECT_EQ(r.values[g], upright.values[g] * ch / 1080);
            EXPECT_EQ(r.group_flags[g], upright.group_flags[g]);
        }
        // The bar as the analysis of the frame measured it, in the frame's pixels.
        EXPECT_EQ(r.bar.top, upright.bar.top);
        EXPECT_EQ(r.bar.height, upright.bar.height);
        // The frame in the photograph holds the chart's middle column and its rows.
        const ZR_SDK_IQ_Point a = Placed({960, 0}, px, py, cw, ch, k);
        const ZR_SDK_IQ_Point b = Placed({960, 1079}, px, py, cw, ch, k);
        const ZR_SDK_IQ_Rect& q = f.rect_in_photo;
        for (const ZR_SDK_IQ_Point& p : {a, b}) {
            EXPECT_TRUE(p.x >= q.x && p.x < q.x + q.width && p.y >= q.y && p.y < q.y + q.height);
        }
        EXPECT_EQ(q.width * q.height, f.rect.width * f.rect.height);
        for (uint32_t s = 0; s < 6; ++s) {
            SCOPED_TRACE(s);
            const ZR_SDK_IQ_WedgeReport& w = r.wedges[s];
            const ZR_SDK_IQ_WedgeReport& u = upright.wedges[s];
            EXPECT_STREQ(w.track, u.track);
            EXPECT_EQ(w.first_loss_row, u.first_loss_row);
            ASSERT_EQ(w.rows_mapped, u.rows_mapped);
            if (w.has_value != 0) {
                EXPECT_EQ(w.value, u.value * ch / 1080);
            }
            if (w.rows_mapped == 0) continue;
            for (int i = 0; i < 4; ++i) {
                EXPECT_TRUE(Same(w.outline[i], Placed(u.outline[i], px, py, cw, ch, k))) << i;
            }
            EXPECT_TRUE(Same(w.loss_line.from, Placed(u.loss_line.from, px, py, cw, ch, k)));
            EXPECT_TRUE(Same(w.loss_line.to, Placed(u.loss_line.to, px, py, cw, ch, k)));
        }
        // The renderer's bar leans as the printed chart's, to the whole pixel: level.
        EXPECT_NEAR(f.tilt_degrees, 0.0, 0.1);
        EXPECT_EQ(r.flags & ZR_SDK_IQ_FLAG_TILTED, 0u);
    }
}

// Where the chart reads as it stands, the option changes nothing but the frame it adds.
TEST(ReportFind, AChartThatReadsAsItStandsReadsAsWithoutTheOption) {
    const Picture chart = RenderPicture(Chart(2560, 1440, 1.2));
    ZR_SDK_IQ_Report plain, r;
    ASSERT_EQ(Report(chart, false, &plain), ZR_SDK_IQ_REPORT_MEASURED);
    ASSERT_EQ(Report(chart, true, &r), ZR_SDK_IQ_REPORT_MEASURED);
    EXPECT_EQ(r.frame.found, 1);
    EXPECT_EQ(r.frame.reframed, 0);
    EXPECT_EQ(r.frame.frames_tried, 1u);
    EXPECT_EQ(r.frame.rect.width, 2560u);
    EXPECT_EQ(r.frame.rect.height, 1440u);
    EXPECT_EQ(r.flags & ~uint32_t{ZR_SDK_IQ_FLAG_TILTED}, plain.flags);
    for (int g = 0; g < 3; ++g) EXPECT_EQ(r.values[g], plain.values[g]);
    // Everything else field by field: the frame and the advice are the only additions.
    r.frame = plain.frame;
    r.flags = plain.flags;
    r.advice_count = plain.advice_count;
    memcpy(r.advice, plain.advice, sizeof r.advice);
    EXPECT_EQ(0, memcmp(&r, &plain, sizeof r));

    ZR_SDK_IQ_Report none;
    ASSERT_EQ(ZR_SDK_IQ_ReportPixelsWith(chart.bgr.data(), chart.width, chart.height,
                                         size_t{chart.width} * 3, nullptr, &none),
              ZR_SDK_IQ_REPORT_MEASURED);
    EXPECT_EQ(0, memcmp(&none, &plain, sizeof none));
}

// No chart at any turn or size: "chart_not_found", but an image too small for any chart
// keeps its own reason.
TEST(ReportFind, NoChartAnywhere) {
    Picture blank;
    blank.width = 1600;
    blank.height = 1200;
    blank.bgr.assign(size_t{1600} * 1200 * 3, 200);
    ZR_SDK_IQ_Report r;
    EXPECT_EQ(Report(blank, true, &r), ZR_SDK_IQ_REPORT_NO_CHART);
    EXPECT_STREQ(r.reason, "chart_not_found");
    EXPECT_EQ(r.frame.searched, 1);
    EXPECT_EQ(r.frame.found, 0);
    EXPECT_EQ(r.values[0], 0u);
    Picture tiny;
    tiny.width = 320;
    tiny.height = 240;
    tiny.bgr.assign(size_t{320} * 240 * 3, 200);
    EXPECT_EQ(Report(tiny, true, &r), ZR_SDK_IQ_REPORT_NO_CHART);
    EXPECT_STREQ(r.reason, "image_too_small");
    bool listed = false;
    for (const char* const* n = ZR_SDK_IQ_ReportReasons(); *n != nullptr; ++n) {
        listed = listed || strcmp(*n, "chart_not_found") == 0;
    }
    EXPECT_TRUE(listed);
}

// Every allocation up to the first frame's analysis, then every 29th, can fail: the report
// says out of memory and nothing stays allocated.
TEST(ReportFind, AllocationFailures) {
    Picture photo;
    std::string error;
    ASSERT_TRUE(chartgen::PastePicture(RenderPicture(Chart(1024, 768)), 1400, 1100, 150, 200, kWall,
                                       &photo, &error));
    chartgen::TurnPicture(&photo, 1);
    const long live = iqtest::LiveBlocks();
    const long before = iqtest::AllocationCalls();
    ZR_SDK_IQ_Report r;
    ASSERT_EQ(Report(photo, true, &r), ZR_SDK_IQ_REPORT_MEASURED);
    const long total = iqtest::AllocationCalls() - before;
    iqtest::SweepSomeAllocationFailures(
        total, 29, [&] { return Report(photo, true, &r); },
        [&](long n, bool fired, int32_t result) {
            SCOPED_TRACE(n);
            EXPECT_TRUE(fired);
            EXPECT_EQ(result, ZR_SDK_IQ_REPORT_NO_MEMORY);
            EXPECT_EQ(iqtest::LiveBlocks(), live);
        });
}

}  // namespace
