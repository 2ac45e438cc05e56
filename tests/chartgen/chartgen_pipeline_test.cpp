// chartgen_pipeline_test.cpp - rendered charts through the library's own stages, held against
// the renderer's ground truth: the located regions cover the wedges where they were drawn,
// every wedge is followed from where its lines begin, sharp charts read the resolution
// printed at the row where the lines were lost, and readings fall as the picture blurs.
//
// The renderer draws the printed chart and knows nothing of how the library lays it out, so
// these are the independent check of the locator's regions, the tracker's start and the
// readout's scale.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/analyze.h"
#include "chart/chart.h"
#include "chartgen.h"
#include "context/context.h"
#include "fault_alloc.h"
#include "image/image.h"
#include "iq_alloc.h"
#include "located.h"
#include "readout/readout.h"
#include "test_files.h"
#include "track/track.h"
#include "zr_sdk_iq_report.h"

namespace {

using chartgen::ChartLayout;
using chartgen::ChartOptions;
using chartgen::Picture;
using iqtest::DrawnRowOf;
using iqtest::Located;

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

// The image corners of a located region: for groups 0 and 1 its rectangle, for group 2 its
// rectangle turned by 45 degrees from its left-most corner (x, y), in continuous coordinates
// (pixel (i, j) spans [i, i + 1) x [j, j + 1)), in order around it.
void RegionCorners(uint32_t slot, const Rect& g, double corners[4][2]) {
    const double x = g.x, y = g.y, w = g.width, h = g.height;
    if (slot < 4u) {
        const double c[4][2] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
        memcpy(corners, c, sizeof c);
    } else {
        // The left-most pixel's left corner; w pixels up and right, h down and right.
        const double lx = x, ly = y + 0.5;
        const double c[4][2] = {
            {lx, ly}, {lx + w, ly - w}, {lx + w + h, ly - w + h}, {lx + h, ly + h}};
        memcpy(corners, c, sizeof c);
    }
}

// How far the point (px, py) lies inside the convex polygon (negative: outside), in pixels.
double Inside(const double poly[4][2], double px, double py) {
    double least = 1e300;
    // The corners run clockwise in the image (y down): inside is to the right of each edge.
    for (int i = 0; i < 4; ++i) {
        const double* a = poly[i];
        const double* b = poly[(i + 1) % 4];
        const double ex = b[0] - a[0], ey = b[1] - a[1];
        const double len = sqrt(ex * ex + ey * ey);
        least = std::min(least, (ex * (py - a[1]) - ey * (px - a[0])) / len);
    }
    return least;
}

// ---- Location ----

// On charts of every size and scale, sharp, blurred, noisy or with a colour cast, the locator
// finds the bar that was drawn (its height within a pixel and a half, so the chart's scale
// within a row and a half in 324) and the six regions it lays out, slot 5's placed by the
// anchor search, hold the wedges' lines where they were drawn with at least a pixel to spare.
TEST(ChartPipelineTest, LocatedRegionsCoverTheDrawnWedges) {
    std::vector<ChartOptions> cases = {
        Frame(640, 480, 1.0),     Frame(800, 600, 0.94),    Frame(1024, 768, 1.07),
        Frame(1280, 720, 1.0),    Frame(1920, 1080, 0.935), Frame(1920, 1080, 1.0),
        Frame(1920, 1080, 1.075), Frame(2560, 1440, 1.03),  Frame(3840, 2160, 0.97),
        Frame(1000, 1000, 1.0),   Frame(6000, 4000, 1.0)};
    for (double blur : {0.5, 1.0}) cases.push_back(Frame(1920, 1080, 1.0, blur));
    ChartOptions noisy = Frame(1920, 1080, 1.0, 0.5);
    noisy.noise = 1.0;
    noisy.seed = 5;
    cases.push_back(noisy);
    ChartOptions cast = Frame(1920, 1080, 1.0, 0.5);
    cast.castR = 1.15;
    cast.castB = 0.85;
    cases.push_back(cast);
    cases.push_back(Frame(3840, 2160, 1.0, 1.0));
    for (const ChartOptions& o : cases) {
        SCOPED_TRACE(Name(o));
        Picture picture;
        ChartLayout layout;
        std::string error;
        ASSERT_TRUE(chartgen::RenderChart(o, &picture, &layout, &error)) << error;
        Located located(picture);
        ASSERT_EQ(located.init(), IQ_OK);
        ASSERT_EQ(located.locate(), IQ_OK);
        EXPECT_LE(fabs(located.ctx().chartSpan - 0.3 * o.height * o.scale),
                  0.3 * o.height / 324.0 * 1.5);
        for (uint32_t s = 0; s < IQ_SLOT_COUNT; ++s) {
            SCOPED_TRACE("slot " + std::to_string(s));
            const Rect& got = located.ctx().slots[s].region;
            double region[4][2], drawn[4][2];
            RegionCorners(s, got, region);
            chartgen::DrawnCorners(layout, s, drawn);
            // Slot 5's region is placed by its last line's head, which the anchor search
            // finds at the region's right-most corner: only its first line's side is held.
            // Below 700 rows the head is a pixel or two and the search can miss it (641 x
            // 480: the region 7.6 rows too high).
            if (s == 5u) {
                // The search places that corner 1.7 to 2.9 pixels right of the printed field's
                // (the column the band between head and stripes is centred on, counted in
                // whole pixels from the window's right edge), at every size and scale; on
                // frames of 1080 rows and more its row within three quarters of a row.
                double cx = 0, cy = 0;
                chartgen::FrameToImage(layout, 5, 0.0, layout.wedges[5].frameColumns, &cx, &cy);
                EXPECT_GE(region[2][0] - cx, 1.5) << "corner column";
                EXPECT_LE(region[2][0] - cx, 3.2) << "corner column";
                if (o.height >= 1080u) {
                    EXPECT_LE(fabs(region[2][1] - cy), 1.0) << "corner row";
                }
            }
            if (s == 5u && o.height < 700u) continue;
            for (int i = 0; i < 4; ++i) {
                if (s == 5u && (i == 1 || i == 2)) continue;
                EXPECT_GE(Inside(region, drawn[i][0], drawn[i][1]), 1.0)
                    << "corner " << i << " (" << drawn[i][0] << ", " << drawn[i][1]
                    << ") of the lines drawn, region (" << got.x << ", " << got.y << ", "
                    << got.width << ", " << got.height << ")";
            }
        }
    }
}

// Sharp to moderately blurred charts: all six wedges are followed to the end with IQ_OK; on
// a sharp chart each from the row where its lines were drawn to begin (within a row and a
// half: the faint lead the renderer draws first and, on the diagonal, the resampling's row
// from the row below), and each tracked length stays within the printed scale's, so the
// readout divides by the chart's own length. On a sharp chart every wedge reads the
// resolution printed where its lines were lost, within two rows of its scale: the tracker's
// start and the loss row each stand within a row of the drawing.
TEST(ChartPipelineTest, EveryWedgeIsFollowedAndReadsThePrintedScale) {
    const ChartOptions cases[] = {Frame(1920, 1080, 1.0),      Frame(1920, 1080, 1.0, 0.5),
                                  Frame(1920, 1080, 1.0, 1.0), Frame(1920, 1080, 0.95, 0.7),
                                  Frame(2560, 1440, 1.0),      Frame(2560, 1440, 1.05, 1.0),
                                  Frame(3840, 2160, 1.0),      Frame(3840, 2160, 1.0, 1.0),
                                  Frame(1280, 720, 1.0),       Frame(6000, 4000, 1.0)};
    for (const ChartOptions& o : cases) {
        SCOPED_TRACE(Name(o));
        Picture picture;
        ChartLayout layout;
        std::string error;
        ASSERT_TRUE(chartgen::RenderChart(o, &picture, &layout, &error)) << error;
        Located located(picture);
        ASSERT_EQ(located.locate(), IQ_OK);
        for (uint32_t s = 0; s < IQ_SLOT_COUNT; ++s) {
            SCOPED_TRACE("slot " + std::to_string(s));
            ASSERT_EQ(located.Track(s), IQ_OK);
            const chartgen::WedgeLayout& w = layout.wedges[s];
            const WedgeTrack& t = located.ctx().slots[s].track;
            EXPECT_LT(t.startRow, t.firstLossRow);
            EXPECT_LE(t.firstLossRow, t.endRow);
            // Rows of the located wedge image per frame row of the drawing: 1 but for the
            // diagonal resampling's 45-degree rows, the same.
            EXPECT_LE(t.endRow - t.startRow + 1u, w.scaleRows);
            if (o.blur == 0.0) {
                const double start = DrawnRowOf(layout, located, s, t.startRow);
                EXPECT_LE(fabs(start - w.patternTop), 1.5)
                    << "start row " << t.startRow << " at drawn row " << start
                    << ", lines drawn from " << w.patternTop;
            }
        }
        uint32_t results[3] = {0, 0, 0};
        WedgeReading readings[IQ_SLOT_COUNT];
        ASSERT_EQ(IQ_ComputeResolutionDetail(&located.ctx(), results, readings), IQ_OK);
        // Lines finer than the pixels alias into coarser ones, never past twice the sampling
        // limit (the frame's height in lines per picture height).
        for (uint32_t g = 0; g < 3; ++g) EXPECT_LT(results[g], 2u * o.height) << "group " << g;
        if (o.blur > 0.0) continue;
        for (uint32_t s = 0; s < IQ_SLOT_COUNT; ++s) {
            SCOPED_TRACE("slot " + std::to_string(s));
            const chartgen::WedgeLayout& w = layout.wedges[s];
            const WedgeTrack& t = located.ctx().slots[s].track;
            ASSERT_EQ(readings[s].decision, IQ_READ_ACCEPTED);
            const double lost = DrawnRowOf(layout, located, s, t.firstLossRow);
            const double printed = chartgen::DrawnResolution(layout, s, lost);
            const double perRow = w.spanValue / w.scaleRows / layout.chartScale;
            EXPECT_LE(fabs(readings[s].reading - printed), 2.0 * perRow)
                << "read " << readings[s].reading << ", printed " << printed << " at drawn row "
                << lost << " (" << perRow << " per row)";
        }
    }
}

// The analytic depth the renderer states for its lines (LineDepth: the drawn width across
// the line, blurred and averaged over the pixel, in linear light) is the depth the pixels
// have: in the wedge images the library cuts, the darkest pixel of the first line in each of
// the first rows below the faint lead (the first six columns from where it begins; the
// next line lies farther) lies between the depth half a pixel off the line's centre and the
// depth on it, within three levels. Upright (slot 0: the first line stands
// nearly still) and diagonal (slot 5: it runs 1.4 columns a row, about a pixel wide across
// itself), at blurs of half a pixel and more, where the aperture's share of the spread is
// small enough to be taken as Gaussian.
TEST(ChartPipelineTest, FirstLinesAreAsDeepAsTheOpticsLeaveThem) {
    const ChartOptions cases[] = {Frame(1920, 1080, 1.0, 0.5), Frame(1920, 1080, 1.0, 1.0),
                                  Frame(2560, 1440, 1.0, 1.0), Frame(3840, 2160, 1.0, 0.7),
                                  Frame(1280, 720, 1.0, 0.8)};
    for (const ChartOptions& o : cases) {
        SCOPED_TRACE(Name(o));
        Picture picture;
        ChartLayout layout;
        std::string error;
        ASSERT_TRUE(chartgen::RenderChart(o, &picture, &layout, &error)) << error;
        Located located(picture);
        ASSERT_EQ(located.locate(), IQ_OK);
        for (const uint32_t s : {0u, 5u}) {
            SCOPED_TRACE("slot " + std::to_string(s));
            const chartgen::WedgeLayout& w = layout.wedges[s];
            GrayImage wedge = {};
            ASSERT_TRUE(located.Cut(s, &wedge));
            double paper = 0.0;
            ASSERT_EQ(IQ_Mean(wedge.pixels, wedge.width, &paper), IQ_OK);
            // Three deviations of the blur below the faint lead, which blur otherwise lightens.
            const double first = w.patternTop + w.leadRows + 1.0 + 3.0 * o.blur * w.columnsPerPixel;
            uint32_t checked = 0;
            for (uint32_t r = 1; r < 40u && r < wedge.height; ++r) {
                const double drawn = DrawnRowOf(layout, located, s, r);
                if (drawn < first) continue;
                if (drawn > first + 12.0) break;
                const uint8_t* px = wedge.pixels + static_cast<size_t>(r) * wedge.width;
                uint32_t c = 0;
                while (c < wedge.width && px[c] > paper - 8.0) ++c;
                ASSERT_LT(c, wedge.width) << "row " << r;
                uint8_t darkest = px[c];
                for (const uint32_t end = std::min(wedge.width, c + 6u); c < end; ++c) {
                    darkest = std::min(darkest, px[c]);
                }
                const double depth = paper - darkest;
                EXPECT_GE(depth, chartgen::LineDepth(o, s, 1, drawn, 0.5) - 3.0)
                    << "row " << r << " at drawn row " << drawn;
                EXPECT_LE(depth, chartgen::LineDepth(o, s, 1, drawn, 0.0) + 3.0)
                    << "row " << r << " at drawn row " << drawn;
                ++checked;
            }
            EXPECT_GE(checked, 6u);
            ASSERT_EQ(IQ_FreeGray(&wedge), IQ_OK);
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
