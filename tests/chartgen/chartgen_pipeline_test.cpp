// chartgen_pipeline_test.cpp - rendered charts through the library's own stages: located
// where the layout says, every wedge followed, readings that fall as the picture blurs.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "api/analyze.h"
#include "chart/chart.h"
#include "chartgen.h"
#include "context/context.h"
#include "fault_alloc.h"
#include "image/image.h"
#include "iq_alloc.h"
#include "readout/readout.h"
#include "test_files.h"
#include "track/track.h"
#include "zr_sdk_iq_report.h"

namespace {

using chartgen::ChartLayout;
using chartgen::ChartOptions;
using chartgen::Picture;

ChartOptions Frame(uint32_t w, uint32_t h, double scale, double blur = 0.0) {
    ChartOptions o;
    o.width = w;
    o.height = h;
    o.scale = scale;
    o.blur = blur;
    return o;
}

std::string Name(const ChartOptions& o) {
    char buf[96];
    snprintf(buf, sizeof buf, "%ux%u scale %.3f blur %.2f", o.width, o.height, o.scale, o.blur);
    return buf;
}

// A context holding a rendered picture, as the analysis builds it, located and released on
// destruction; the color buffer is the context's, freed as the exported function does.
class Located {
public:
    explicit Located(const Picture& p) {
        memset(&ctx_, 0, sizeof ctx_);
        ColorImage color;
        color.width = p.width;
        color.height = p.height;
        color.bytesPerPixel = 3;
        color.pixelCount = p.width * p.height;
        color.dataSize = color.pixelCount * 3u;
        color.pixels = static_cast<uint8_t*>(IQ_Alloc(color.dataSize));
        if (color.pixels == nullptr) return;
        memcpy(color.pixels, p.bgr.data(), color.dataSize);
        init_ = IQ_InitContext(&color, &ctx_);
        if (ctx_.color.pixels == nullptr) IQ_Free(color.pixels);
        if (init_ == IQ_OK) locate_ = IQ_LocateChart(&ctx_);
    }
    ~Located() { (void)IQ_ReleaseAnalysis(&ctx_); }
    Located(const Located&) = delete;
    Located& operator=(const Located&) = delete;

    IqStatus init() const { return init_; }
    IqStatus locate() const { return locate_; }
    AnalysisContext& ctx() { return ctx_; }

    // Cuts and turns the wedge image of a slot as the driver does and tracks it.
    IqStatus Track(uint32_t slot) {
        GrayImage wedge = {};
        bool inside = false;
        IqStatus st = IQ_CutWedge(&ctx_.gray, slot, &ctx_.slots[slot].region, &wedge, &inside);
        if (st == IQ_OK && !inside) st = IQ_FAIL;  // the crop's answer to a region outside
        if (st == IQ_OK) st = IQ_TrackWedge(&wedge, &ctx_.slots[slot].track);
        (void)IQ_FreeGray(&wedge);
        return st;
    }

private:
    AnalysisContext ctx_;
    IqStatus init_ = IQ_FAIL;
    IqStatus locate_ = IQ_FAIL;
};

// The located region against the one drawn.
bool SameRect(const Rect& a, const chartgen::Rect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// ---- Location ----

// The locator finds the bar the layout predicts (its span) and writes the six predicted
// regions, slot 5's placed by the anchor search, on sharp charts of every size and scale.
TEST(ChartPipelineTest, LocatorWritesThePredictedRegions) {
    const ChartOptions cases[] = {Frame(640, 480, 1.0),     Frame(800, 600, 0.94),
                                  Frame(1024, 768, 1.07),   Frame(1280, 720, 1.0),
                                  Frame(1920, 1080, 0.935), Frame(1920, 1080, 1.0),
                                  Frame(1920, 1080, 1.075), Frame(2560, 1440, 1.03),
                                  Frame(3840, 2160, 0.97),  Frame(1000, 1000, 1.0)};
    for (const ChartOptions& o : cases) {
        SCOPED_TRACE(Name(o));
        Picture picture;
        ChartLayout layout;
        std::string error;
        ASSERT_TRUE(chartgen::RenderChart(o, &picture, &layout, &error)) << error;
        Located located(picture);
        ASSERT_EQ(located.init(), IQ_OK);
        ASSERT_EQ(located.locate(), IQ_OK);
        EXPECT_EQ(located.ctx().chartSpan, layout.span);
        for (uint32_t s = 0; s < IQ_SLOT_COUNT; ++s) {
            const Rect& got = located.ctx().slots[s].region;
            const chartgen::Rect& want = layout.wedges[s].region;
            EXPECT_TRUE(SameRect(got, want))
                << "slot " << s << ": (" << got.x << ", " << got.y << ", " << got.width << ", "
                << got.height << ") against (" << want.x << ", " << want.y << ", " << want.width
                << ", " << want.height << ")";
        }
    }
}

// The gray mat around the bar keeps its measured size through moderate blur, noise and a
// colour cast, so the regions do not move.
TEST(ChartPipelineTest, BlurNoiseAndCastLeaveTheRegions) {
    std::vector<ChartOptions> cases;
    for (double blur : {0.5, 1.0}) cases.push_back(Frame(1920, 1080, 1.0, blur));
    ChartOptions o = Frame(1920, 1080, 1.0, 0.5);
    o.noise = 1.0;
    o.seed = 5;
    cases.push_back(o);
    o = Frame(1920, 1080, 1.0, 0.5);
    o.castR = 1.15;
    o.castB = 0.85;
    cases.push_back(o);
    cases.push_back(Frame(3840, 2160, 1.0, 1.0));
    for (const ChartOptions& c : cases) {
        SCOPED_TRACE(Name(c));
        Picture picture;
        ChartLayout layout;
        std::string error;
        ASSERT_TRUE(chartgen::RenderChart(c, &picture, &layout, &error)) << error;
        Located located(picture);
        ASSERT_EQ(located.locate(), IQ_OK);
        for (uint32_t s = 0; s < IQ_SLOT_COUNT; ++s) {
            EXPECT_TRUE(SameRect(located.ctx().slots[s].region, layout.wedges[s].region))
                << "slot " << s;
        }
    }
}

// ---- Tracking ----

// Sharp to moderately blurred charts at 1080 rows and above: all six wedges are followed
// to the end with IQ_OK, each from the start row the layout gives on a sharp chart, and
// each tracked length stays within the chart's own wedge length, so the readout reads the
// resolution drawn at the loss row.
TEST(ChartPipelineTest, EveryWedgeIsFollowed) {
    const ChartOptions cases[] = {Frame(1920, 1080, 1.0),      Frame(1920, 1080, 1.0, 0.5),
                                  Frame(1920, 1080, 1.0, 1.0), Frame(1920, 1080, 0.95, 0.7),
                                  Frame(2560, 1440, 1.0),      Frame(2560, 1440, 1.05, 1.0),
                                  Frame(3840, 2160, 1.0),      Frame(3840, 2160, 1.0, 1.0)};
    for (const ChartOptions& o : cases) {
        SCOPED_TRACE(Name(o));
        Picture picture;
        ChartLayout layout;
        std::string error;
        ASSERT_TRUE(chartgen::RenderChart(o, &picture, &layout, &error)) << error;
        Located located(picture);
        ASSERT_EQ(located.locate(), IQ_OK);
        uint32_t drawn[3] = {0, 0, 0};
        for (uint32_t s = 0; s < IQ_SLOT_COUNT; ++s) {
            SCOPED_TRACE("slot " + std::to_string(s));
            ASSERT_EQ(located.Track(s), IQ_OK);
            const WedgeTrack& t = located.ctx().slots[s].track;
            if (o.blur == 0.0) {
                EXPECT_EQ(t.startRow, layout.wedges[s].startRow);
            }
            EXPECT_LT(t.startRow, t.firstLossRow);
            EXPECT_LE(t.firstLossRow, t.endRow);
            EXPECT_LE(t.endRow - t.startRow + 1u, layout.wedges[s].scaleRows);
            // The value of this wedge is the resolution drawn at its loss row, counted from
            // its own start row.
            const double v = (layout.wedges[s].startValue + layout.wedges[s].spanValue *
                                                                (t.firstLossRow - t.startRow) /
                                                                layout.wedges[s].scaleRows) /
                             layout.chartScale;
            if (static_cast<uint32_t>(v) > drawn[s / 2]) drawn[s / 2] = static_cast<uint32_t>(v);
        }
        uint32_t results[3] = {0, 0, 0};
        ASSERT_EQ(IQ_ComputeResolution(&located.ctx(), results), IQ_OK);
        for (uint32_t g = 0; g < 3; ++g) {
            // Equal but for the rounding of the readout's own evaluation order.
            EXPECT_LE(results[g], drawn[g] + 1u) << "group " << g;
            EXPECT_GE(results[g] + 1u, drawn[g]) << "group " << g;
            EXPECT_LT(results[g], 2u * o.height) << "group " << g;
        }
    }
}

// ---- Readout ----

// Through the whole measurement of a stored file: the three values never rise as the
// picture blurs, and repeated calls give the same values.
TEST(ChartPipelineTest, ReadoutNeverRisesWithBlur) {
    struct Sweep {
        uint32_t width, height;
        std::vector<double> blurs;
    };
    const Sweep sweeps[] = {{1920, 1080, {0.0, 0.5, 1.0, 1.5, 2.0, 3.0}},
                            {3840, 2160, {0.0, 1.0, 2.0}}};
    iqtest::ScratchDir dir;
    const std::string path = dir.File("chart.bmp");
    for (const Sweep& sweep : sweeps) {
        uint32_t last[3] = {UINT32_MAX, UINT32_MAX, UINT32_MAX};
        for (double blur : sweep.blurs) {
            const ChartOptions o = Frame(sweep.width, sweep.height, 1.0, blur);
            SCOPED_TRACE(Name(o));
            Picture picture;
            std::string error;
            ASSERT_TRUE(chartgen::RenderChart(o, &picture, &error)) << error;
            ASSERT_EQ(chartgen::SavePicture(path.c_str(), picture), chartgen::kSaved);
            uint32_t results[3] = {0, 0, 0}, again[3] = {1, 1, 1};
            ASSERT_EQ(IQ_GetResolution(path.c_str(), results), 0);
            ASSERT_EQ(IQ_GetResolution(path.c_str(), again), 0);
            for (uint32_t g = 0; g < 3; ++g) {
                EXPECT_EQ(again[g], results[g]) << "group " << g;
                EXPECT_LE(results[g], last[g]) << "group " << g;
                last[g] = results[g];
            }
            if (blur <= 1.0) {
                for (uint32_t g = 0; g < 3; ++g) EXPECT_GT(results[g], 0u) << "group " << g;
            }
        }
    }
}

// ---- Storing ----

TEST(SavePictureTest, StoresWhatReadsBack) {
    Picture picture;
    std::string error;
    ASSERT_TRUE(chartgen::RenderChart(Frame(641, 480, 1.0, 0.8), &picture, &error)) << error;
    iqtest::ScratchDir dir;
    const std::string path = dir.File("chart.bmp");
    ASSERT_EQ(chartgen::SavePicture(path.c_str(), picture), chartgen::kSaved);
    ColorImage back = {};
    ASSERT_EQ(IQ_ReadBmp(path.c_str(), &back), IQ_OK);
    EXPECT_EQ(back.width, 641u);
    EXPECT_EQ(back.height, 480u);
    EXPECT_EQ(memcmp(back.pixels, picture.bgr.data(), picture.bgr.size()), 0);
    IQ_FreeNull(&back.pixels);
}

TEST(SavePictureTest, RefusesWhatIsNoPicture) {
    iqtest::ScratchDir dir;
    const std::string path = dir.File("chart.bmp");
    Picture empty;
    EXPECT_EQ(chartgen::SavePicture(path.c_str(), empty), ZR_SDK_IQ_REPORT_FAILED);
    Picture shortOne;
    shortOne.width = 4;
    shortOne.height = 4;
    shortOne.bgr.assign(47, 0);
    EXPECT_EQ(chartgen::SavePicture(path.c_str(), shortOne), ZR_SDK_IQ_REPORT_FAILED);
    shortOne.bgr.assign(48, 0);
    EXPECT_EQ(chartgen::SavePicture(nullptr, shortOne), ZR_SDK_IQ_REPORT_BAD_ARGUMENT);
    EXPECT_FALSE(iqtest::FileExists(path));
}

// Every allocation the writer makes can fail: out of memory, no file, nothing left alive.
TEST(SavePictureTest, FailedAllocationLeavesNothing) {
    Picture picture;
    picture.width = 8;
    picture.height = 8;
    picture.bgr.assign(8u * 8u * 3u, 200);
    iqtest::ScratchDir dir;
    const std::string path = dir.File("chart.bmp");
    const long live = iqtest::LiveBlocks();
    int32_t st = chartgen::kSaved;
    const long failures =
        iqtest::SweepAllocationFailures([&] { st = chartgen::SavePicture(path.c_str(), picture); },
                                        [&](long n) {
                                            SCOPED_TRACE("allocation " + std::to_string(n));
                                            EXPECT_EQ(st, ZR_SDK_IQ_REPORT_NO_MEMORY);
                                            EXPECT_FALSE(iqtest::FileExists(path));
                                            EXPECT_EQ(dir.List().size(), 0u);
                                            EXPECT_EQ(iqtest::LiveBlocks(), live);
                                        });
    EXPECT_GE(failures, 1);
    EXPECT_EQ(st, chartgen::kSaved);
    EXPECT_TRUE(iqtest::FileExists(path));
    EXPECT_EQ(iqtest::LiveBlocks(), live);
}

}  // namespace
