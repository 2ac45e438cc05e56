// modulation_report_test.cpp - the modulation reading and the verdicts in the report tier:
// on rendered charts against the optics model's limit, on the real photograph and its
// defocused copy, and the exported values untouched.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "api/analyze.h"
#include "api_support.h"
#include "chartgen.h"
#include "test_files.h"
#include "zr_sdk_iq_report.h"

namespace {

// ---- Rendered charts against the optics model ----

chartgen::ChartOptions Linear(double blur) {
    // Size, noise and seed are fixed, so charts made here differ only in blur. The same options go
    // to the renderer and to the optics model, which keeps the two comparable.
    chartgen::ChartOptions o = iqtest::Chart(3072, 2048, blur, 1.0);
    o.linear = true;
    o.seed = 3;
    return o;
}

// A threshold left at 0 selects the library's default, which the tests then read back from the
// report. The status is checked with EXPECT because ASSERT cannot be used in a function that
// returns a value.
ZR_SDK_IQ_Report Measure(const chartgen::Picture& pic, double threshold = 0.0) {
    ZR_SDK_IQ_ReportOptions options = {};
    options.modulation_threshold = threshold;
    ZR_SDK_IQ_Report r;
    // The stride is exactly three bytes a pixel: the rendered rows are packed without padding.
    EXPECT_EQ(ZR_SDK_IQ_ReportPixelsWith(pic.bgr.data(), pic.width, pic.height,
                                         static_cast<size_t>(pic.width) * 3u, &options, &r),
              ZR_SDK_IQ_REPORT_MEASURED);
    return r;
}

// The analytic limit of a group: that of the wedge resolving furthest, 0 when that one is
// resolved to the end of its scale.
double AnalyticGroupLimit(const chartgen::ChartOptions& o, const chartgen::ChartLayout& layout,
                          uint32_t group, double threshold) {
    // Starting the reach below zero lets any wedge that counts win. The result is 0 when the
    // winner is resolved to its end, and also when both wedges are skipped, so a caller needing a
    // real limit must check for a positive one.
    double reach = -1.0, limit = 0.0;
    for (uint32_t w = 0; w < 2; ++w) {
        const chartgen::WedgeLayout& wl = layout.wedges[group * 2 + w];
        const double l = chartgen::AnalyticLimit(o, layout, group * 2 + w, threshold, true);
        // Below the threshold at its start: the wedge tells nothing.
        if (l > 0.0 && l <= wl.startValue / layout.chartScale) continue;
        // Dividing by the chart scale brings the wedge's printed values into the limit's units. A
        // wedge without a limit reaches to the end of its scale: against a limit of 600, an end at
        // 500 loses and the result is 600, while an end at 2000 wins and the result is 0.
        const double r = l > 0.0 ? l : (wl.startValue + wl.spanValue) / layout.chartScale;
        if (r > reach) {
            reach = r;
            limit = l;
        }
    }
    return limit;
}

// The parameter is the blur's sigma. The plain tests below share the suite name but not this
// fixture; the parameterised ones are listed under Sigma/RenderedBlur.
class RenderedBlur : public testing::TestWithParam<double> {};

TEST_P(RenderedBlur, GroupLimitsLieWithinEightPercentOfTheOpticsModel) {
    const chartgen::ChartOptions o = Linear(GetParam());
    chartgen::Picture pic;
    chartgen::ChartLayout layout;
    std::string error;
    ASSERT_TRUE(chartgen::RenderChart(o, &pic, &layout, &error)) << error;
    const ZR_SDK_IQ_Report r = Measure(pic);
    EXPECT_DOUBLE_EQ(r.modulation_threshold, ZR_SDK_IQ_DEFAULT_MODULATION_THRESHOLD);
    for (uint32_t g = 0; g < 2; ++g) {
        SCOPED_TRACE(g);
        const double want = AnalyticGroupLimit(o, layout, g, r.modulation_threshold);
        // Zero would mean the model has no limit for the group, and would also shrink the
        // tolerance below to nothing.
        ASSERT_GT(want, 0.0);
        ASSERT_EQ(r.group_has_modulation_limit[g], 1) << r.group_verdict_reasons[g];
        // The tolerance is relative: a model limit of 500 accepts 460 to 540.
        EXPECT_NEAR(r.group_modulation_limit[g], want, 0.08 * want);
    }
    // The values are those of the exported call's body, whatever the verdicts.
    iqtest::ScratchDir dir;
    const std::string path = dir.File("chart.bmp");
    ASSERT_EQ(chartgen::SavePicture(path.c_str(), pic), IQ_OK);
    uint32_t values[3];
    // The same pixels go through a file this time, so the two entry points must agree on all three
    // groups, the third included, though its modulation limit is not tested above.
    ASSERT_EQ(IQ_GetResolution(path.c_str(), values), 0);
    for (uint32_t g = 0; g < 3; ++g) EXPECT_EQ(r.values[g], values[g]);
}

INSTANTIATE_TEST_SUITE_P(Sigma, RenderedBlur, testing::Values(1.0, 1.5, 2.0, 3.0, 4.0, 5.0));

// At this blur no group may report a limit, so each value can only say that the chart resolves at
// least that much.
TEST(RenderedBlur, SharpChartsAreLowerBounds) {
    chartgen::Picture pic;
    std::string error;
    ASSERT_TRUE(chartgen::RenderChart(Linear(0.5), &pic, &error)) << error;
    const ZR_SDK_IQ_Report r = Measure(pic);
    for (uint32_t g = 0; g < 3; ++g) {
        SCOPED_TRACE(g);
        EXPECT_STREQ(r.group_verdicts[g], "lower_bound");
        EXPECT_EQ(r.group_has_modulation_limit[g], 0);
    }
}

TEST(RenderedBlur, TheThresholdMovesTheLimitAsTheOpticsModelSays) {
    const chartgen::ChartOptions o = Linear(2.0);
    chartgen::Picture pic;
    chartgen::ChartLayout layout;
    std::string error;
    ASSERT_TRUE(chartgen::RenderChart(o, &pic, &layout, &error)) << error;
    // One picture is measured at both thresholds, so a shift in the limit comes from the threshold
    // alone.
    for (double t : {0.04, 0.15}) {
        SCOPED_TRACE(t);
        const ZR_SDK_IQ_Report r = Measure(pic, t);
        EXPECT_DOUBLE_EQ(r.modulation_threshold, t);
        const double want = AnalyticGroupLimit(o, layout, 0, t);
        EXPECT_NEAR(r.group_modulation_limit[0], want, 0.08 * want);
    }
    // Out of range: the default.
    EXPECT_DOUBLE_EQ(Measure(pic, 1.5).modulation_threshold,
                     ZR_SDK_IQ_DEFAULT_MODULATION_THRESHOLD);
}

TEST(RenderedBlur, AGroupIsConfirmedOnlyWhenTheWedgeGivingItsValueIs) {
    for (double blur : {1.0, 2.0, 3.0}) {
        chartgen::Picture pic;
        std::string error;
        ASSERT_TRUE(chartgen::RenderChart(Linear(blur), &pic, &error)) << error;
        const ZR_SDK_IQ_Report r = Measure(pic);
        for (uint32_t g = 0; g < 3; ++g) {
            // Groups with another verdict are passed over; the rule runs only from a confirmed
            // group to its wedge.
            if (strcmp(r.group_verdicts[g], "confirmed") != 0) continue;
            bool giverConfirmed = false;
            for (uint32_t w = 0; w < 2; ++w) {
                const ZR_SDK_IQ_WedgeReport& x = r.wedges[g * 2 + w];
                // The report does not name the giver here, so it is found by value: an accepted
                // wedge of the pair with the group's own number. If both match, one confirmed
                // wedge is enough.
                if (x.accepted != 0 && x.value == r.values[g]) {
                    giverConfirmed = giverConfirmed || strcmp(x.verdict, "confirmed") == 0;
                }
            }
            EXPECT_TRUE(giverConfirmed) << blur << " " << g;
        }
    }
}

// ---- The real photograph ----

struct Photo {
    // Pixels are kept as the report call takes them: three bytes each, top row first, no padding
    // between rows.
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> bgr;
};

bool LoadPhoto(Photo* p, std::string* why) {
    const std::string jpg = iqtest::FindSharedFile("realdata/SFR_ISO12233-2000_EOS10D.jpg", why);
    if (jpg.empty()) return false;
    iqtest::ScratchDir dir;
    const std::string bmp = dir.File("photo.bmp");
    if (!iqtest::ConvertToBmp24(jpg, bmp)) return false;
    const std::vector<uint8_t> file = iqtest::ReadFileBytes(bmp);
    // In a BMP header the width is at byte 18, the height at 22 and the offset of the pixel data
    // at 10, all little-endian.
    p->width = iqtest::Le32(file, 18);
    p->height = iqtest::Le32(file, 22);
    const size_t offset = iqtest::Le32(file, 10);
    const size_t row = static_cast<size_t>(p->width) * 3;
    // BMP rows are padded to a multiple of four bytes: 1501 pixels take 4503 bytes and are stored
    // in 4504.
    const size_t stride = (row + 3) / 4 * 4;
    p->bgr.resize(row * p->height);
    for (uint32_t r = 0; r < p->height; ++r) {
        // A BMP of positive height stores its bottom row first, so row 0 of the copy comes from
        // the last row in the file. Only the packed length is copied, which drops the padding.
        memcpy(&p->bgr[r * row], &file[offset + static_cast<size_t>(p->height - 1 - r) * stride],
               row);
    }
    return true;
}

// A Gaussian blur of standard deviation `sigma` pixels, each channel, edges clamped.
void Blur(Photo* p, double sigma) {
    // The kernel is cut off at three sigma: a sigma of 3 gives a reach of 9 and 19 weights.
    const int reach = static_cast<int>(ceil(3.0 * sigma));
    std::vector<double> k(static_cast<size_t>(2 * reach + 1));
    double sum = 0.0;
    for (int i = -reach; i <= reach; ++i) {
        k[static_cast<size_t>(i + reach)] = exp(-0.5 * i * i / (sigma * sigma));
        sum += k[static_cast<size_t>(i + reach)];
    }
    // Cutting off the tails leaves a sum that is not one. Dividing by it keeps flat areas at their
    // level, so the blur does not shift the paper or ink readings.
    for (double& v : k) v /= sum;
    const int w = static_cast<int>(p->width), h = static_cast<int>(p->height);
    // The first pass is kept in doubles, so the samples are rounded once, at the very end, and not
    // between the passes.
    std::vector<double> tmp(p->bgr.size());
    auto at = [w](int x, int y, int c) {
        return (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3u +
               static_cast<size_t>(c);
    };
    // A Gaussian separates into a pass along the rows and one down the columns. At sigma 3 that is
    // 19 + 19 products a sample where the full square would need 361.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) {
                double a = 0.0;
                for (int i = -reach; i <= reach; ++i) {
                    // Clamping repeats the edge pixel: at x = 0 every offset from -9 to 0 reads
                    // column 0.
                    const int xx = std::min(std::max(x + i, 0), w - 1);
                    a += k[static_cast<size_t>(i + reach)] * p->bgr[at(xx, y, c)];
                }
                tmp[at(x, y, c)] = a;
            }
        }
    }
    // This pass reads only the intermediate buffer, so it can overwrite the photo's pixels as it
    // goes.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) {
                double a = 0.0;
                for (int i = -reach; i <= reach; ++i) {
                    const int yy = std::min(std::max(y + i, 0), h - 1);
                    a += k[static_cast<size_t>(i + reach)] * tmp[at(x, yy, c)];
                }
                // The weights are positive and sum to one, so the result stays within 0 to 255 and
                // rounding half up needs no clamp.
                p->bgr[at(x, y, c)] = static_cast<uint8_t>(floor(a + 0.5));
            }
        }
    }
}

ZR_SDK_IQ_Report MeasurePhoto(const Photo& p) {
    ZR_SDK_IQ_Report r;
    EXPECT_EQ(ZR_SDK_IQ_ReportPixels(p.bgr.data(), p.width, p.height,
                                     static_cast<size_t>(p.width) * 3u, &r),
              ZR_SDK_IQ_REPORT_MEASURED);
    return r;
}

// The photo is declared outside the do block so that the test can use it afterwards. FAIL and
// GTEST_SKIP return from the function they stand in, so this belongs directly in a test body, not
// in a helper. Without the photo the test fails in CI and is skipped elsewhere.
#define IQ_NEED_PHOTO(p)                       \
    Photo p;                                   \
    do {                                       \
        std::string why;                       \
        if (!LoadPhoto(&p, &why)) {            \
            if (iqtest::InCi()) FAIL() << why; \
            GTEST_SKIP() << why;               \
        }                                      \
    } while (0)

TEST(RealPhotograph, FineGroupsConfirmedCoarseReadingsNot) {
    IQ_NEED_PHOTO(photo);
    const ZR_SDK_IQ_Report r = MeasurePhoto(photo);
    for (uint32_t g = 0; g < 2; ++g) {
        SCOPED_TRACE(g);
        EXPECT_STREQ(r.group_verdicts[g], "confirmed") << r.group_verdict_reasons[g];
        ASSERT_EQ(r.group_has_modulation_limit[g], 1);
        // Two separate readings of the same group are held together here, the modulation limit and
        // the reported value: for a value of 1000 the limit must lie within 900 to 1100.
        EXPECT_NEAR(r.group_modulation_limit[g], r.values[g], 0.10 * r.values[g]);
    }
    // The coarse wedges' early losses (about 100) are not confirmed.
    for (uint32_t g = 0; g < 3; ++g) {
        // Wedges are stored in pairs by group, and the second of each pair is the coarse one:
        // indices 1, 3 and 5.
        const ZR_SDK_IQ_WedgeReport& coarse = r.wedges[g * 2 + 1];
        ASSERT_EQ(coarse.accepted, 1);
        EXPECT_LT(coarse.value, 150u);
        EXPECT_STREQ(coarse.verdict, "disputed") << g;
        EXPECT_STREQ(coarse.verdict_reason, "lost_while_modulated") << g;
    }
}

TEST(RealPhotograph, DefocusedLimitsLieBetween300And700WithNoConfirmedHundred) {
    IQ_NEED_PHOTO(photo);
    // The blur works in place, so from here on the test has only the defocused picture.
    Blur(&photo, 3.0);
    const ZR_SDK_IQ_Report r = MeasurePhoto(photo);
    for (uint32_t g = 0; g < 2; ++g) {
        SCOPED_TRACE(g);
        ASSERT_EQ(r.group_has_modulation_limit[g], 1);
        EXPECT_GT(r.group_modulation_limit[g], 300.0);
        EXPECT_LT(r.group_modulation_limit[g], 700.0);
        // The value the text gives (the coarse wedge's false early loss) is not confirmed.
        if (r.values[g] != 0 && r.values[g] < 200u) {
            // This is checked only when the group's value is a low one. A value of 0 or one from
            // 200 up carries no demand on the verdict.
            EXPECT_STREQ(r.group_verdicts[g], "disputed");
        }
    }
    for (const ZR_SDK_IQ_WedgeReport& w : r.wedges) {
        if (w.accepted != 0 && w.value < 200u) {
            EXPECT_STRNE(w.verdict, "confirmed");
        }
        // A wedge that failed at its first row is not described as never lost.
        if (strcmp(w.track, "first_row_mismatch") == 0) {
            EXPECT_EQ(strstr(w.readout_text, "never lost"), nullptr) << w.readout_text;
        }
    }
}

}  // namespace

namespace {

// The printed scale's marks beside the wedges change what the tracker reads, not the
// modulation limits; without them the picture keeps every byte.
TEST(RenderedBlur, ScaleMarksLeaveTheModulationLimits) {
    chartgen::ChartOptions o = Linear(3.0);
    chartgen::Picture plain, marked;
    chartgen::ChartLayout layout;
    std::string error;
    ASSERT_TRUE(chartgen::RenderChart(o, &plain, &layout, &error)) << error;
    o.marks = true;
    ASSERT_TRUE(chartgen::RenderChart(o, &marked, &error)) << error;
    // Without this the test could pass on two identical pictures, having shown nothing about
    // marks.
    EXPECT_NE(plain.bgr, marked.bgr);
    const ZR_SDK_IQ_Report r = Measure(marked);
    for (uint32_t g = 0; g < 2; ++g) {
        // The layout comes from the render without marks, so the marked chart is held to the same
        // expected limits as the plain one.
        const double want = AnalyticGroupLimit(o, layout, g, r.modulation_threshold);
        ASSERT_EQ(r.group_has_modulation_limit[g], 1);
        EXPECT_NEAR(r.group_modulation_limit[g], want, 0.08 * want) << g;
    }
}

}  // namespace

namespace {

// With round_points the report is the plain report with every point's modulation rounded
// half up to 0.001 (the documented formula, as zriq prints it) and points_rounded set: every
// other byte the same, the limits and verdicts included.
TEST(RoundedPoints, AreThePlainPointsAsShownAndNothingElseChanges) {
    struct Case {
        const char* name;
        chartgen::ChartOptions chart;
    };
    // The one case not built by Linear: smaller, noisier and with marks, so that rounding is also
    // tried on a chart of another kind.
    chartgen::ChartOptions marked = iqtest::Chart(1920, 1080, 2.0, 2.0);
    marked.marks = true;
    const Case cases[] = {{"sharp 3072x2048", Linear(0.6)},
                          {"blurred 3072x2048", Linear(2.5)},
                          {"marked 1920x1080", marked}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chartgen::Picture pic;
        std::string error;
        ASSERT_TRUE(chartgen::RenderChart(c.chart, &pic, &error)) << error;
        // Both settings of the find option are tried, each with its own pair of reports that
        // differ only in the rounding option.
        for (const int32_t find : {0, 1}) {
            ZR_SDK_IQ_ReportOptions options = {};
            options.find = find;
            ZR_SDK_IQ_Report plain, rounded;
            ASSERT_EQ(
                ZR_SDK_IQ_ReportPixelsWith(pic.bgr.data(), pic.width, pic.height,
                                           static_cast<size_t>(pic.width) * 3u, &options, &plain),
                ZR_SDK_IQ_REPORT_MEASURED);
            options.round_points = 1;
            ASSERT_EQ(
                ZR_SDK_IQ_ReportPixelsWith(pic.bgr.data(), pic.width, pic.height,
                                           static_cast<size_t>(pic.width) * 3u, &options, &rounded),
                ZR_SDK_IQ_REPORT_MEASURED);
            EXPECT_EQ(rounded.points_rounded, 1);
            uint32_t points = 0;
            for (ZR_SDK_IQ_WedgeReport& w : plain.wedges) {
                // Only the points in use are rounded. Entries past the count are left alone and
                // must already be equal in both reports.
                for (uint32_t k = 0; k < w.modulation_points; ++k) {
                    const double m = w.modulation[k][1];
                    // The cast drops the fraction, which rounds half up for values that are not
                    // negative: 0.0724 gives 72.9, then 72 and 0.072, while 0.07251 gives 73.01,
                    // then 73 and 0.073.
                    w.modulation[k][1] =
                        static_cast<double>(static_cast<int64_t>(m * 1000.0 + 0.5)) / 1000.0;
                    ++points;
                }
            }
            plain.points_rounded = 1;
            // Guards against reports with hardly any points, where the rounding would go untested.
            EXPECT_GT(points, 200u);
            // The whole struct is compared, padding and unused entries included. Both reports
            // start uninitialised, so this holds only if the call sets every byte. A new field
            // that depends on rounding has to be adjusted in the plain report first, as the flag
            // is.
            EXPECT_EQ(memcmp(&plain, &rounded, sizeof plain), 0) << "find " << find;
        }
    }
}

}  // namespace
