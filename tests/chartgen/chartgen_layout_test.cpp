// chartgen_layout_test.cpp - the drawn chart meets the locator's bar checks and every wedge
// image is laid out as the tracker needs it.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "chartgen.h"
#include "image/image.h"
#include "track/track.h"

namespace {

using chartgen::ChartLayout;
using chartgen::ChartOptions;
using chartgen::Picture;
using chartgen::WedgeLayout;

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

// Cuts and turns the wedge image of `slot` exactly as the driver does.
bool CutWedge(const GrayImage& gray, uint32_t slot, const chartgen::Rect& drawn, Gray* out) {
    const Rect region = {drawn.x, drawn.y, drawn.width, drawn.height};
    bool inside = false;
    return IQ_CutWedge(&gray, slot, &region, &out->image, &inside) == IQ_OK && inside;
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

// The bar the scan will measure passes the locator's checks, all strict, with the sizes
// the locator derives from the frame height.
TEST(ChartLayoutTest, BarPassesTheLocatorChecks) {
    const uint32_t frames[][2] = {{640, 480},   {800, 600},   {1280, 720},  {1920, 1080},
                                  {2560, 1440}, {3840, 2160}, {4000, 3000}, {6000, 4000}};
    const double scales[] = {0.94, 1.0, 1.07};
    for (const auto& f : frames) {
        for (double scale : scales) {
            const uint32_t W = f[0], H = f[1];
            SCOPED_TRACE(std::to_string(W) + "x" + std::to_string(H) + " scale " +
                         std::to_string(scale));
            ChartLayout L;
            std::string error;
            ASSERT_TRUE(chartgen::ComputeLayout(Frame(W, H, scale), &L, &error)) << error;
            EXPECT_LT(H * 70u / 1080u, L.barWidth);
            EXPECT_LT(L.barWidth, H * 100u / 1080u);
            EXPECT_LT(H * 300u / 1080u, L.barHeight);
            EXPECT_LT(L.barHeight, H * 350u / 1080u);
            // Inside the scan window, which begins at column W / 2 - H * 132 / 1080 - 1 and
            // row H * 58 / 1080 - 1.
            const uint32_t half = H * 132u / 1080u;
            EXPECT_GT(L.barLeft - 1u, W / 2u - half - 1u);
            EXPECT_LT(L.barLeft + L.barWidth, W / 2u + half);
            EXPECT_GT(L.barTop - 1u, H * 58u / 1080u - 1u);
            EXPECT_EQ(L.chartScale, L.barHeight / (H / 1080.0 * 324.0));
        }
    }
}

// The top and bottom edges lie half a row into a pixel row: the rows above and below the
// bar are half dark, bright for the scan (above 100), and the rows inside are dark.
TEST(ChartLayoutTest, BarEdgesLieHalfARowIntoAPixelRow) {
    Picture picture;
    ChartLayout L;
    std::string error;
    ASSERT_TRUE(chartgen::RenderChart(Frame(1920, 1080, 1.0), &picture, &L, &error)) << error;
    Gray gray;
    ASSERT_TRUE(ToGray(picture, &gray));
    const GrayImage& g = gray.image;
    // The middle column of the bar's run in its first and last rows.
    const uint32_t top = L.barTop - 1u, bottom = L.barTop - 1u + L.barHeight - 1u;
    const uint32_t firstRight = L.barLeft + L.barWidth - 3u;  // last dark pixel, top row
    const uint32_t lastLeft = L.barLeft - 1u;                 // first dark pixel, bottom row
    EXPECT_LE(Row(g, top)[firstRight], 100);
    EXPECT_LE(Row(g, bottom)[lastLeft], 100);
    EXPECT_GT(Row(g, top)[firstRight + 1u], 100);
    EXPECT_GT(Row(g, bottom)[lastLeft - 1u], 100);
    const uint32_t mid = firstRight - 20u;
    EXPECT_GT(Row(g, top - 1u)[mid], 100);
    EXPECT_LT(Row(g, top - 1u)[mid], Row(g, top - 2u)[mid]);
    EXPECT_GT(Row(g, bottom + 1u)[lastLeft + 20u], 100);
}

// ---- Wedge images ----

struct WedgeCase {
    uint32_t width, height;
    double scale;
};

class WedgeImageTest : public ::testing::TestWithParam<WedgeCase> {};

// For each slot, in the wedge image cut and turned as the driver does: row 0 blank, the
// first and last columns blank, the start row where the layout puts it (above 0), exactly
// `lines` lines in the first tracked row, no line wider than 3 columns, at least 3 bright
// columns between the first and second line, and the last rows blank.
TEST_P(WedgeImageTest, PlacementHoldsInEverySlot) {
    const WedgeCase& wc = GetParam();
    Picture picture;
    ChartLayout L;
    std::string error;
    ASSERT_TRUE(chartgen::RenderChart(Frame(wc.width, wc.height, wc.scale), &picture, &L, &error))
        << error;
    Gray gray;
    ASSERT_TRUE(ToGray(picture, &gray));
    for (uint32_t slot = 0; slot < IQ_SLOT_COUNT; ++slot) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        const WedgeLayout& w = L.wedges[slot];
        Gray wedge;
        ASSERT_TRUE(CutWedge(gray.image, slot, w.region, &wedge));
        const GrayImage& g = wedge.image;
        ASSERT_EQ(g.width, w.imageWidth);
        ASSERT_EQ(g.height, w.imageHeight);

        EXPECT_TRUE(RowIsBlank(g, 0));
        const uint8_t paper = Row(g, 0)[0];
        for (uint32_t r = 0; r < g.height; ++r) {
            EXPECT_EQ(Row(g, r)[0], paper) << "row " << r;
            EXPECT_EQ(Row(g, r)[g.width - 1u], paper) << "row " << r;
        }
        for (uint32_t r = g.height - 3u; r < g.height; ++r) EXPECT_TRUE(RowIsBlank(g, r));

        const uint32_t start = StartRow(g);
        EXPECT_EQ(start, w.startRow);
        EXPECT_GE(start, 2u);
        // Above the start row nothing but the faint edge of the row just above it.
        for (uint32_t r = 0; r + 1u < start; ++r) {
            EXPECT_TRUE(RowIsNearlyBlank(g, r, paper, 3)) << "row " << r;
        }
        const uint32_t first = start + 4u;
        EXPECT_EQ(DarkRuns(g, first, slot == 5 ? 1u : 0u).size(), w.lines);

        // Down to the closing rows: every line at most 3 columns; to the end the first line
        // stays 3 columns clear. Slot 5's last line starts with the anchor's mark, and its
        // first two lines turn through upright in the photograph in its first rows, where
        // the diagonal resampling breaks a line into two or three pieces.
        // (The resampling takes every other pixel of a diagonal wedge's row from the row
        // below, so its last row shows the lines' ends in every other column.)
        const uint32_t end = static_cast<uint32_t>(w.patternTop + w.drawnRows) - 1u;
        const uint32_t closing = static_cast<uint32_t>(w.patternTop + w.drawnRows - w.closingRows);
        for (uint32_t r = first; r < end; ++r) {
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
        EXPECT_TRUE(RowIsBlank(g, end + 3u));
    }
}

// The line period follows the readout's scale: the spacing of lines 2 to n at a row is the
// period of the resolution drawn there, 2 H / V pixels (in wedge-image columns).
TEST_P(WedgeImageTest, SpacingFollowsTheReadoutScale) {
    const WedgeCase& wc = GetParam();
    Picture picture;
    ChartLayout L;
    std::string error;
    ASSERT_TRUE(chartgen::RenderChart(Frame(wc.width, wc.height, wc.scale), &picture, &L, &error))
        << error;
    Gray gray;
    ASSERT_TRUE(ToGray(picture, &gray));
    for (uint32_t slot = 0; slot < IQ_SLOT_COUNT; ++slot) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        const WedgeLayout& w = L.wedges[slot];
        Gray wedge;
        ASSERT_TRUE(CutWedge(gray.image, slot, w.region, &wedge));
        // The first tracked row and rows further down while the period is at least 3.5
        // columns, lines 2 to n - 1 (slot 5's last line has the mark's head).
        const double closing = w.patternTop + w.drawnRows - w.closingRows;
        uint32_t checked = 0;
        for (uint32_t r = w.startRow + 4u; r < closing; r += 16u) {
            const double period =
                2.0 * wc.height / chartgen::DrawnResolution(L, slot, r) * w.columnsPerPixel;
            if (period < 3.5) break;
            SCOPED_TRACE("row " + std::to_string(r));
            const std::vector<DarkRun> runs = DarkRuns(wedge.image, r, slot == 5 ? 1u : 0u);
            ASSERT_EQ(runs.size(), w.lines);
            const DarkRun& a = runs[1];
            const DarkRun& b = runs[w.lines - 2u];
            const double spacing =
                ((b.first + b.last) - (a.first + a.last)) / 2.0 / static_cast<double>(w.lines - 3u);
            EXPECT_LE(fabs(spacing - period), 0.5) << "spacing " << spacing << " drawn " << period;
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
    const size_t paper = ((L.barTop - 30u) * 1280u + L.barLeft + L.barWidth / 2u) * 3u;
    EXPECT_GT(warm.bgr[paper + 2], gray.bgr[paper + 2]);
    EXPECT_EQ(warm.bgr[paper + 1], gray.bgr[paper + 1]);
    EXPECT_LT(warm.bgr[paper], gray.bgr[paper]);
}

}  // namespace
