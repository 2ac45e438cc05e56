// chartgen_layout_test.cpp - the chart is drawn as printed (the bar's size and lean, the
// line spacing of the printed scale), and every wedge image the library cuts from it at the
// regions it locates is as the tracker needs it.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "chartgen.h"
#include "image/image.h"
#include "located.h"
#include "printed_chart.h"
#include "track/track.h"

namespace {

using chartgen::ChartLayout;
using chartgen::ChartOptions;
using chartgen::Picture;
using chartgen::WedgeLayout;
using iqtest::DrawnRowOf;
using iqtest::Located;

// Gray levels below this count as a line in these checks: a pixel at least half covered
// by ink (halfway between the paper's and the ink's light, 0.70 and 0.025, is 162.4).
constexpr uint8_t kLineBelow = 163;

ChartOptions Frame(uint32_t w, uint32_t h, double scale) {
    ChartOptions o;
    o.width = w;
    o.height = h;
    o.scale = scale;
    return o;
}

// The gray image of a picture, as the analysis makes it.
struct Gray {
    GrayImage image = {};
    ~Gray() { (void)IQ_FreeGray(&image); }
};

bool ToGray(const Picture& p, Gray* gray) {
    ColorImage color;
    color.width = p.width;
    color.height = p.height;
    color.bytesPerPixel = 3;
    color.pixelCount = p.width * p.height;
    color.dataSize = p.width * p.height * 3u;
    color.pixels = const_cast<uint8_t*>(p.bgr.data());
    return IQ_ToGrayReference(&gray->image, &color) == IQ_OK;
}

const uint8_t* Row(const GrayImage& g, uint32_t r) { return g.pixels + r * g.width; }

bool RowIsBlank(const GrayImage& g, uint32_t r) {
    const uint8_t* row = Row(g, r);
    for (uint32_t c = 1; c < g.width; ++c) {
        if (row[c] != row[0]) return false;
    }
    return true;
}

// No pixel of the row more than `levels` darker than `paper`.
bool RowIsNearlyBlank(const GrayImage& g, uint32_t r, uint8_t paper, int levels) {
    const uint8_t* row = Row(g, r);
    for (uint32_t c = 0; c < g.width; ++c) {
        if (row[c] + levels < paper) return false;
    }
    return true;
}

struct DarkRun {
    uint32_t first, last;
};

// Runs of line pixels; with `bridge` a single other pixel between two runs joins them.
std::vector<DarkRun> DarkRuns(const GrayImage& g, uint32_t r, uint32_t bridge = 0) {
    std::vector<DarkRun> runs;
    const uint8_t* row = Row(g, r);
    for (uint32_t c = 0; c < g.width; ++c) {
        if (row[c] >= kLineBelow) continue;
        if (!runs.empty() && runs.back().last + 1u + bridge >= c) {
            runs.back().last = c;
        } else {
            runs.push_back(DarkRun{c, c});
        }
    }
    return runs;
}

// The start row the tracker finds: row 0 is the reference, its contrast at least 1.
uint32_t StartRow(const GrayImage& g) {
    WedgeTrack track = {};
    double mean = 0.0, contrast = 0.0;
    EXPECT_EQ(IQ_Mean(Row(g, 0), g.width, &mean), IQ_OK);
    EXPECT_EQ(IQ_RowContrast(Row(g, 0), g.width, mean, &contrast), IQ_OK);
    if (contrast < 1.0) contrast = 1.0;
    track.meanGray = mean;
    track.contrast = contrast;
    track.contrastThreshold = contrast * 5 * 3;
    if (IQ_FindStartRow(&g, &track) != IQ_OK) return 0;
    return track.startRow;
}

// ---- Options ----

TEST(ChartOptionsTest, RefusesWhatTheChartCannotBe) {
    struct Case {
        const char* name;
        ChartOptions options;
    };
    std::vector<Case> cases;
    auto Add = [&cases](const char* name, ChartOptions o) { cases.push_back(Case{name, o}); };
    Add("too narrow", Frame(639, 480, 1.0));
    Add("too low", Frame(640, 479, 1.0));
    Add("too wide", Frame(6001, 4000, 1.0));
    Add("too high", Frame(6000, 4001, 1.0));
    Add("narrow for its height", Frame(640, 1400, 1.0));
    Add("bar too short", Frame(1920, 1080, 0.92));
    Add("bar too tall", Frame(1920, 1080, 1.09));
    Add("no scale", Frame(1920, 1080, 0.0));
    ChartOptions o = Frame(1920, 1080, 1.0);
    o.blur = -0.5;
    Add("negative blur", o);
    o.blur = NAN;
    Add("blur not a number", o);
    o = Frame(1920, 1080, 1.0);
    o.noise = -1.0;
    Add("negative noise", o);
    o = Frame(1920, 1080, 1.0);
    o.castG = 0.0;
    Add("no green", o);
    o.castG = 4.5;
    Add("cast too strong", o);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture picture;
        std::string error;
        EXPECT_FALSE(chartgen::RenderChart(c.options, &picture, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_TRUE(picture.bgr.empty());
    }
}

TEST(ChartOptionsTest, DrawsTheWholeRange) {
    const ChartOptions cases[] = {Frame(640, 480, 1.0), Frame(6000, 4000, 1.0),
                                  Frame(1920, 1080, 0.935), Frame(1920, 1080, 1.075),
                                  Frame(1000, 1000, 1.0)};
    for (const ChartOptions& o : cases) {
        SCOPED_TRACE(std::to_string(o.width) + "x" + std::to_string(o.height) + " scale " +
                     std::to_string(o.scale));
        ChartLayout layout;
        std::string error;
        EXPECT_TRUE(chartgen::ComputeLayout(o, &layout, &error)) << error;
    }
    Picture picture;
    std::string error;
    EXPECT_FALSE(chartgen::RenderChart(Frame(1920, 1080, 1.0), nullptr, &error));
}

// ---- The bar ----

// The bar as a sharp picture shows it: per row the run of pixels darker than halfway between
// ink and paper. Its rows, its run and its lean are the printed bar's at every size and scale:
// the top a tenth of the height right of the bottom (5.71 degrees), so that a straight chart
// shows no tilt.
TEST(ChartLayoutTest, BarIsDrawnAsPrinted) {
    const uint32_t frames[][2] = {
        {800, 600}, {1280, 720}, {1920, 1080}, {3840, 2160}, {6000, 4000}};
    const double scales[] = {0.94, 1.0, 1.07};
    for (const auto& f : frames) {
        for (double scale : scales) {
            const uint32_t W = f[0], H = f[1];
            SCOPED_TRACE(std::to_string(W) + "x" + std::to_string(H) + " scale " +
                         std::to_string(scale));
            Picture picture;
            ChartLayout L;
            std::string error;
            ASSERT_TRUE(chartgen::RenderChart(Frame(W, H, scale), &picture, &L, &error)) << error;
            Gray gray;
            ASSERT_TRUE(ToGray(picture, &gray));
            const GrayImage& g = gray.image;
            const double u = scale * H / 1080.0;
            EXPECT_EQ(L.unit, u);
            // Rows holding a run of the bar's length, near the frame's middle column, between
            // 40 units above and below the bar: pixels more than half covered by the ink on
            // the bar's gray mat (halfway between their light, 0.025 and 0.33, is 118).
            const uint32_t x0 = W / 2u - static_cast<uint32_t>(100.0 * u);
            const uint32_t x1 = W / 2u + static_cast<uint32_t>(100.0 * u);
            const uint32_t y0 = static_cast<uint32_t>(L.barTopEdge - 40.0 * u);
            const uint32_t y1 = static_cast<uint32_t>(L.barBottomEdge + 40.0 * u);
            uint32_t rows = 0;
            double sy = 0, sc = 0, syy = 0, syc = 0, runs = 0;
            for (uint32_t y = y0; y < y1; ++y) {
                uint32_t first = 0, count = 0;
                for (uint32_t x = x0; x < x1; ++x) {
                    if (Row(g, y)[x] >= 118) continue;
                    if (count == 0) first = x;
                    ++count;
                }
                if (count + 2.0 < 50.0 * u) continue;
                ++rows;
                const double c = first + 0.5 * count, yy = y + 0.5;
                sy += yy;
                sc += c;
                syy += yy * yy;
                syc += yy * c;
                runs += count;
            }
            EXPECT_LE(fabs(rows - chartgen::printed::kBarHeight * u), 1.0);
            EXPECT_LE(fabs(runs / rows - chartgen::printed::kBarRun * u), 0.5);
            const double n = rows;
            const double slope = (n * syc - sy * sc) / (n * syy - sy * sy);
            EXPECT_NEAR(atan(-slope) * 180.0 / 3.14159265358979323846, 5.710593137499643, 0.05);
            EXPECT_NEAR(sc / n, 0.5 * W + 0.5, 0.5);
        }
    }
}

// ---- Wedge images ----

struct WedgeCase {
    uint32_t width, height;
    double scale;
};

class WedgeImageTest : public ::testing::TestWithParam<WedgeCase> {};

// For each slot, in the wedge image the library cuts at the region it locates: row 0
// blank, the first and last columns blank, the start row 2 or more, exactly `lines` lines in
// the first tracked row, no line wider than 3 columns, at least 3 bright columns between the
// first and second line, and the rows past the lines' end blank.
TEST_P(WedgeImageTest, PlacementHoldsInEverySlot) {
    const WedgeCase& wc = GetParam();
    Picture picture;
    ChartLayout L;
    std::string error;
    ASSERT_TRUE(chartgen::RenderChart(Frame(wc.width, wc.height, wc.scale), &picture, &L, &error))
        << error;
    Located located(picture);
    ASSERT_EQ(located.locate(), IQ_OK);
    for (uint32_t slot = 0; slot < IQ_SLOT_COUNT; ++slot) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        const WedgeLayout& w = L.wedges[slot];
        Gray wedge;
        ASSERT_TRUE(located.Cut(slot, &wedge.image));
        const GrayImage& g = wedge.image;

        EXPECT_TRUE(RowIsBlank(g, 0));
        const uint8_t paper = Row(g, 0)[0];
        for (uint32_t r = 0; r < g.height; ++r) {
            EXPECT_EQ(Row(g, r)[0], paper) << "row " << r;
            EXPECT_EQ(Row(g, r)[g.width - 1u], paper) << "row " << r;
        }
        for (uint32_t r = g.height - 3u; r < g.height; ++r) EXPECT_TRUE(RowIsBlank(g, r));

        const uint32_t start = StartRow(g);
        EXPECT_GE(start, 2u);
        // Above the start row nothing but the faint edge of the row just above it.
        for (uint32_t r = 0; r + 1u < start; ++r) {
            EXPECT_TRUE(RowIsNearlyBlank(g, r, paper, 3)) << "row " << r;
        }
        const uint32_t first = start + 4u;
        EXPECT_EQ(DarkRuns(g, first, slot == 5 ? 1u : 0u).size(), w.lines);

        // Wedge-image rows from drawn rows: the same steps, shifted.
        const double shift = DrawnRowOf(L, located, slot, start) - start;
        // Down to the closing rows: every line at most 3 columns; to the end the first line
        // stays 3 columns clear. Slot 5's last line starts with the anchor's mark, and its
        // first two lines turn through upright in the photograph in its first rows, where
        // the diagonal resampling breaks a line into two or three pieces.
        // (The resampling takes every other pixel of a diagonal wedge's row from the row
        // below, so its last row shows the lines' ends in every other column.)
        const uint32_t end = static_cast<uint32_t>(w.patternTop + w.drawnRows - shift) - 1u;
        const uint32_t closing =
            static_cast<uint32_t>(w.patternTop + w.drawnRows - w.closingRows - shift) - 1u;
        for (uint32_t r = first; r + 1u < end; ++r) {
            const std::vector<DarkRun> runs = DarkRuns(g, r, slot == 5 ? 1u : 0u);
            ASSERT_GE(runs.size(), 1u) << "row " << r;
            if (runs.size() >= 2u) {
                EXPECT_GE(runs[1].first - runs[0].last - 1u, 3u) << "row " << r;
            }
            if (runs.size() != w.lines || r >= closing) continue;
            for (size_t i = 0; i < runs.size(); ++i) {
                if (slot == 5 && (i < 2u || i + 1u == runs.size())) continue;
                // Slot 5's lines still slope there, which widens them by a column.
                EXPECT_LE(runs[i].last - runs[i].first + 1u, slot == 5 ? 4u : 3u)
                    << "row " << r << " line " << i;
            }
        }
        // A diagonal wedge image's row stands for its pixels within a row of the drawing.
        EXPECT_TRUE(RowIsBlank(g, end + (slot < 4u ? 3u : 4u)));
    }
}

// The line spacing is the printed scale's: the spacing of lines 2 to n at a row is the period
// of the resolution printed where that row lies on the drawing, 2 H / V pixels (in
// wedge-image columns).
TEST_P(WedgeImageTest, SpacingFollowsThePrintedScale) {
    const WedgeCase& wc = GetParam();
    Picture picture;
    ChartLayout L;
    std::string error;
    ASSERT_TRUE(chartgen::RenderChart(Frame(wc.width, wc.height, wc.scale), &picture, &L, &error))
        << error;
    Located located(picture);
    ASSERT_EQ(located.locate(), IQ_OK);
    for (uint32_t slot = 0; slot < IQ_SLOT_COUNT; ++slot) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        const WedgeLayout& w = L.wedges[slot];
        Gray wedge;
        ASSERT_TRUE(located.Cut(slot, &wedge.image));
        const uint32_t start = StartRow(wedge.image);
        const double shift = DrawnRowOf(L, located, slot, start) - start;
        // The first tracked row and rows further down while the period is at least 3.5
        // columns, lines 2 to n - 1 (slot 5's last line has the mark's head).
        const double closing = w.patternTop + w.drawnRows - w.closingRows - shift;
        uint32_t checked = 0;
        for (uint32_t r = start + 4u; r < closing; r += 16u) {
            const double drawnRow = DrawnRowOf(L, located, slot, r);
            const double v = chartgen::DrawnResolution(L, slot, drawnRow);
            const double period = 2.0 * wc.height / v * w.columnsPerPixel;
            if (period < 3.5) break;
            // The row stands within a row of the drawing: the period's change over a row.
            const double perRow =
                fabs(period - 2.0 * wc.height / chartgen::DrawnResolution(L, slot, drawnRow + 1.0) *
                                  w.columnsPerPixel);
            SCOPED_TRACE("row " + std::to_string(r));
            const std::vector<DarkRun> runs = DarkRuns(wedge.image, r, slot == 5 ? 1u : 0u);
            // Slot 5's last line runs along its region's outer side, where the anchor's head
            // placed it: on small charts the wedge image can cut it off in its first rows.
            if (slot == 5u && runs.size() + 1u == w.lines) continue;
            ASSERT_EQ(runs.size(), w.lines);
            const DarkRun& a = runs[1];
            const DarkRun& b = runs[w.lines - 2u];
            const double spacing =
                ((b.first + b.last) - (a.first + a.last)) / 2.0 / static_cast<double>(w.lines - 3u);
            EXPECT_LE(fabs(spacing - period), 0.5 + perRow)
                << "spacing " << spacing << " drawn " << period;
            ++checked;
        }
        // Wedge 0 starts at a period of 2 H / 500 pixels: under 3.5 columns below 875 rows
        // (at scale 1).
        if (w.wedge == 1 || wc.height >= 1000u) {
            EXPECT_GE(checked, 1u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, WedgeImageTest,
                         ::testing::Values(WedgeCase{1920, 1080, 1.0}, WedgeCase{1920, 1080, 0.94},
                                           WedgeCase{1920, 1080, 1.07}, WedgeCase{1280, 720, 1.0},
                                           WedgeCase{2560, 1440, 1.0}, WedgeCase{3840, 2160, 1.0},
                                           WedgeCase{1024, 768, 0.96}));

// ---- Pixels ----

TEST(ChartPixelsTest, SameOptionsSameBytes) {
    ChartOptions o = Frame(1280, 720, 1.0);
    o.blur = 0.7;
    o.noise = 3.0;
    o.seed = 17;
    Picture a, b, c;
    std::string error;
    ASSERT_TRUE(chartgen::RenderChart(o, &a, &error));
    ASSERT_TRUE(chartgen::RenderChart(o, &b, &error));
    EXPECT_EQ(a.width, 1280u);
    EXPECT_EQ(a.height, 720u);
    EXPECT_EQ(a.bgr.size(), 1280u * 720u * 3u);
    EXPECT_TRUE(a.bgr == b.bgr);
    o.seed = 18;
    ASSERT_TRUE(chartgen::RenderChart(o, &c, &error));
    EXPECT_FALSE(a.bgr == c.bgr);
    // Without noise the seed changes nothing.
    o.noise = 0.0;
    ASSERT_TRUE(chartgen::RenderChart(o, &a, &error));
    o.seed = 17;
    ASSERT_TRUE(chartgen::RenderChart(o, &b, &error));
    EXPECT_TRUE(a.bgr == b.bgr);
}

// Without a cast every pixel is gray; a cast scales the channels apart.
TEST(ChartPixelsTest, CastSetsTheChannels) {
    ChartOptions o = Frame(1280, 720, 1.0);
    Picture gray, warm;
    std::string error;
    ASSERT_TRUE(chartgen::RenderChart(o, &gray, &error));
    bool allGray = true;
    for (size_t i = 0; i < gray.bgr.size(); i += 3) {
        allGray = allGray && gray.bgr[i] == gray.bgr[i + 1] && gray.bgr[i + 1] == gray.bgr[i + 2];
    }
    EXPECT_TRUE(allGray);
    o.castR = 1.2;
    o.castB = 0.8;
    ASSERT_TRUE(chartgen::RenderChart(o, &warm, &error));
    ChartLayout L;
    ASSERT_TRUE(chartgen::ComputeLayout(o, &L, &error));
    // Blank paper: above the bar's middle.
    const size_t paper = (static_cast<size_t>(L.barTopEdge - 30.0) * 1280u + 640u) * 3u;
    EXPECT_GT(warm.bgr[paper + 2], gray.bgr[paper + 2]);
    EXPECT_EQ(warm.bgr[paper + 1], gray.bgr[paper + 1]);
    EXPECT_LT(warm.bgr[paper], gray.bgr[paper]);
}

}  // namespace
