// modulation_fast_test.cpp - the modulation profile measured for a use against the
// straightforward one, on the wedges of rendered charts: every value the use reads, every
// side of a threshold the limit depends on, and the limit itself, bit for bit.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "api/analyze.h"
#include "api_support.h"
#include "chartgen.h"
#include "context/context.h"
#include "image/gray.h"
#include "iq_alloc.h"
#include "modulation/modulation.h"

namespace {

// One rendered chart for the suite. The name ends up in the test's own name, so it has to be
// unique and made of letters, digits and underscores only.
struct ChartCase {
    const char* name;
    uint32_t width, height;
    double blur, noise;
    bool linear, marks;
};

// The sizes mix odd and even widths and heights, and the last chart has no noise at all, so
// nothing here may lean on an even width or on noisy levels.
const ChartCase kCharts[] = {
    {"small_sharp", 1501, 1001, 0.6, 1.0, false, false},
    {"small_blurred", 1500, 999, 2.5, 2.0, false, true},
    {"odd_defocused", 2999, 1999, 4.0, 1.0, true, false},
    {"large_linear_marks", 3072, 2048, 1.5, 1.0, true, true},
    {"noise_free", 1920, 1080, 1.0, 0.0, false, false},
};

// A copy of `wedge` less `trim` columns on the right: other (odd) widths of the same lines.
std::vector<uint8_t> Trimmed(const GrayImage& wedge, uint32_t trim, GrayImage* out) {
    // The trim must be less than the wedge's width, as the unsigned difference would wrap. A wedge
    // 101 wide gives 101, 100 and 99 for the trims used below.
    const uint32_t w = wedge.width - trim;
    std::vector<uint8_t> px(static_cast<size_t>(w) * wedge.height);
    for (uint32_t y = 0; y < wedge.height; ++y) {
        // Rows are copied one at a time because source and copy have different strides: the full
        // width on one side, the trimmed width on the other.
        memcpy(&px[static_cast<size_t>(y) * w], wedge.pixels + static_cast<size_t>(y) * wedge.width,
               w);
    }
    *out = {w, wedge.height, px.data()};
    // The image points into this vector's heap block. Returning the vector keeps that block, so
    // the pointer stays good for as long as the caller holds the result.
    return px;
}

// Measures one wedge both ways and holds the fast profile to the reference for `use`.
void Compare(const std::string& what, const GrayImage& wedge, const WedgeTrack& track,
             uint32_t lines, const ModulationScale& scale, double paper, double ink,
             const ModulationUse& use, uint32_t* measured) {
    SCOPED_TRACE(what + " threshold " + std::to_string(use.threshold) + " points " +
                 std::to_string(use.points) + (use.rounded ? " rounded" : ""));
    ModulationProfile ref, fast;
    // Both calls get the same inputs; only the second is told the use, which is what lets it leave
    // some points as a range.
    const IqStatus a =
        IQ_MeasureModulationReference(&wedge, &track, lines, &scale, paper, ink, &ref);
    const IqStatus b = IQ_MeasureModulation(&wedge, &track, lines, &scale, paper, ink, &use, &fast);
    ASSERT_EQ(a, b);
    // The end is compared before the status is looked at, so both calls have to set it even when
    // they measure nothing.
    EXPECT_EQ(ref.end, fast.end);
    if (a != IQ_OK) return;
    // Only wedges that really gave two profiles are counted. The test checks the total at its end,
    // so it cannot pass by measuring nothing.
    ++*measured;
    // A difference here must stop the comparison: everything below indexes both profiles with the
    // reference's count.
    ASSERT_EQ(ref.count, fast.count);
    EXPECT_EQ(ref.firstRow, fast.firstRow);
    EXPECT_EQ(ref.startRow, fast.startRow);
    EXPECT_EQ(memcmp(ref.reading, fast.reading, ref.count * sizeof(double)), 0);
    EXPECT_EQ(memcmp(ref.centre, fast.centre, ref.count * sizeof(double)), 0);
    for (uint32_t i = 0; i < ref.count; ++i) {
        const double m = ref.modulation[i];
        // Equal bounds mark a point the fast profile has settled, and then its value must match
        // exactly. Otherwise the bounds only have to enclose the reference's value.
        if (fast.low[i] == fast.high[i]) {
            EXPECT_EQ(m, fast.modulation[i]) << i;
        } else {
            EXPECT_LE(fast.low[i], m) << i;
            EXPECT_GE(fast.high[i], m) << i;
        }
    }
    // Every point the use reads is the reference's own value, or, read rounded, bounded by
    // two values that round as the reference's.
    const uint32_t points = use.points < ref.count ? use.points : ref.count;
    // A profile shorter than the use asks for is read at its own length: 48 points asked of 30
    // rows gives 30.
    for (uint32_t k = 0; k < points; ++k) {
        const uint32_t i = IQ_ProfilePoint(k, points, ref.count);
        if (use.rounded) {
            const double r = IQ_RoundedModulation(ref.modulation[i]);
            EXPECT_EQ(IQ_RoundedModulation(fast.low[i]), r) << "point " << k;
            EXPECT_EQ(IQ_RoundedModulation(fast.high[i]), r) << "point " << k;
        } else {
            EXPECT_EQ(ref.modulation[i], fast.modulation[i]) << "point " << k;
        }
    }
    // One function finds both limits, so a difference can come only from the profiles, such as a
    // point left on the wrong side of the threshold.
    const ModulationLimit lr = IQ_FindModulationLimit(&ref, use.threshold);
    const ModulationLimit lf = IQ_FindModulationLimit(&fast, use.threshold);
    EXPECT_EQ(lr.kind, lf.kind);
    EXPECT_EQ(lr.row, lf.row);
    // Comparing bytes tells 0.0 from -0.0 and accepts two NaNs with the same bits, neither of
    // which a comparison with == would do.
    EXPECT_EQ(memcmp(&lr.reading, &lf.reading, sizeof(double)), 0)
        << lr.reading << " " << lf.reading;
    IQ_FreeModulation(&ref);
    IQ_FreeModulation(&fast);
}

class FastModulation : public testing::TestWithParam<ChartCase> {};

TEST_P(FastModulation, ReadsWhatItsUseReadsAsTheReference) {
    const ChartCase& c = GetParam();
    chartgen::ChartOptions o = iqtest::Chart(c.width, c.height, c.blur, c.noise);
    o.linear = c.linear;
    o.marks = c.marks;
    o.seed = 5;
    chartgen::Picture pic;
    std::string error;
    ASSERT_TRUE(chartgen::RenderChart(o, &pic, &error)) << error;
    ColorImage image;
    memset(&image, 0, sizeof image);
    image.width = pic.width;
    image.height = pic.height;
    image.bytesPerPixel = 3;
    image.pixelCount = pic.width * pic.height;
    // The size is narrowed to 32 bits. The largest chart, 3072 by 2048 at 3 bytes a pixel, takes
    // 18874368 bytes and fits.
    image.dataSize = static_cast<uint32_t>(pic.bgr.size());
    image.pixels = static_cast<uint8_t*>(IQ_AllocArray(pic.bgr.size(), 1));
    ASSERT_NE(image.pixels, nullptr);
    memcpy(image.pixels, pic.bgr.data(), pic.bgr.size());
    const AnalysisSource source = IQ_PixelSource(image);
    // Each wedge image as the analysis hands it to the report.
    struct Wedges {
        // The vectors own the bytes and the images point into them. Everything starts zeroed, so a
        // slot the callback never reached keeps a null pixel pointer and is skipped later.
        std::vector<uint8_t> pixels[IQ_SLOT_COUNT];
        GrayImage image[IQ_SLOT_COUNT];
    } seen = {};
    AnalysisInspector inspector = {};
    inspector.user = &seen;
    // The callback gets at the store through the user pointer, not a capture. It copies the bytes,
    // so they do not depend on how long the analysis keeps its own image.
    inspector.wedge = [](void* user, AnalysisContext*, uint32_t slot, GrayImage* wedge) {
        Wedges* s = static_cast<Wedges*>(user);
        s->pixels[slot].assign(wedge->pixels, wedge->pixels + size_t{wedge->width} * wedge->height);
        s->image[slot] = {wedge->width, wedge->height, s->pixels[slot].data()};
    };
    AnalysisContext ctx;
    ASSERT_EQ(IQ_Analyze(&source, IQ_MODE_MEASURE, &ctx, &inspector), IQ_OK);
    uint32_t measured = 0;
    // Each entry is threshold, points and rounded. They run from a single point to 48 and from a
    // low threshold to 0.9, since each asks the fast profile to settle different rows.
    const ModulationUse uses[] = {{0.07, 48, false}, {0.04, 7, false}, {0.2, 1, false},
                                  {0.5, 48, false},  {0.9, 3, false},  {0.07, 48, true},
                                  {0.5, 20, true}};
    for (uint32_t slot = 0; slot < IQ_SLOT_COUNT; ++slot) {
        const GrayImage& kept = seen.image[slot];
        const WedgeTrack& t = ctx.slots[slot].track;
        // A start row of 0 would leave no rows above the wedge to take the paper level from.
        if (kept.pixels == nullptr || t.startRow == 0) continue;
        // The image handed over is the one a cut gives.
        GrayImage cut = {0, 0, nullptr};
        bool inside = false;
        ASSERT_EQ(IQ_CutSlotWedge(&ctx, slot, &cut, &inside), IQ_OK);
        ASSERT_TRUE(inside);
        ASSERT_EQ(cut.width, kept.width);
        ASSERT_EQ(cut.height, kept.height);
        EXPECT_EQ(memcmp(cut.pixels, kept.pixels, size_t{cut.width} * cut.height), 0);
        (void)IQ_FreeGray(&cut);
        const Rect above = {0, 0, kept.width, t.startRow};
        // Paper is a high quantile of the rows above the track's start, so a few dark pixels there
        // hardly move it.
        const double paper = IQ_GrayQuantile(&kept, &above, 0.9);
        const ModulationScale scale =
            IQ_WedgeScale(slot, &t, IQ_Dbl(ctx.color.height), ctx.chartSpan);
        const uint32_t lines = slot % 2u == 0 ? 9u : 5u;
        for (uint32_t trim = 0; trim < 3; ++trim) {
            GrayImage wedge;
            // The vector has to live to the end of this loop body, as the trimmed image points
            // into it.
            const std::vector<uint8_t> px = Trimmed(kept, trim, &wedge);
            const std::string what = std::string(c.name) + " slot " + std::to_string(slot) +
                                     " trim " + std::to_string(trim);
            for (const ModulationUse& use : uses) {
                Compare(what, wedge, t, lines, scale, paper, 30.0, use, &measured);
            }
            // A paper level between whole numbers takes the ink centre's other path.
            Compare(what + " half level", wedge, t, lines, scale, paper - 0.5, 30.0, uses[0],
                    &measured);
        }
    }
    // At least half the wedges measured, every width and use.
    EXPECT_GE(measured, 3u * 3u * static_cast<uint32_t>(sizeof uses / sizeof uses[0]));
    (void)IQ_ReleaseAnalysis(&ctx);
}

INSTANTIATE_TEST_SUITE_P(Charts, FastModulation, testing::ValuesIn(kCharts),
                         [](const testing::TestParamInfo<ChartCase>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
