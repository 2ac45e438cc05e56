// measure_test.cpp - measuring chart photographs end to end through the public call.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "api/analyze.h"
#include "api_support.h"
#include "context/context.h"
#include "fault_alloc.h"
#include "image/bmp_file.h"
#include "image/gray.h"
#include "iq_alloc.h"
#include "readout/readout.h"
#include "test_files.h"

namespace {

using iqtest::Chart;
using iqtest::RenderChartFile;

// The status is kept beside the context because the context has to be released by the caller,
// through Release, once its fields have been read.
struct Analysis {
    IqStatus status;
    AnalysisContext ctx;
};

// Runs the measuring analysis and keeps the context for inspection.
Analysis Analyze(const std::string& path) {
    Analysis a;
    memset(&a.ctx, 0, sizeof a.ctx);
    const AnalysisSource source = IQ_FileSource(path.c_str(), IQ_VIA_FAST);
    a.status = IQ_Analyze(&source, IQ_MODE_MEASURE, &a.ctx);
    return a;
}

// The release status is dropped on purpose: these tests judge the analysis, not its cleanup.
// Nothing may be read from the context afterwards.
void Release(AnalysisContext* ctx) { (void)IQ_ReleaseAnalysis(ctx); }

// A uniform picture with an optional dark bar drawn into it.
std::vector<uint8_t> Plain(uint32_t w, uint32_t h, uint8_t v) {
    // Widened before multiplying so that the byte count is not computed in 32 bits.
    return std::vector<uint8_t>(static_cast<size_t>(w) * h * 3, v);
}

// Draws a bar leaning to the right at the top: row r starts lean * (height - 1 - r) pixels,
// rounded down, right of left. With height 250 and lean 0.09 the top row is shifted by 22 and the
// bottom row by 0. Nothing is clipped, so the caller must keep the whole bar, shift included,
// inside the picture.
void DarkBar(std::vector<uint8_t>& bgr, uint32_t w, uint32_t left, uint32_t top, uint32_t width,
             uint32_t height, double lean) {
    for (uint32_t r = 0; r < height; ++r) {
        uint32_t x0 = left + static_cast<uint32_t>(lean * (height - 1 - r));
        for (uint32_t c = x0; c < x0 + width; ++c) {
            size_t i = (static_cast<size_t>(top + r) * w + c) * 3;
            bgr[i] = bgr[i + 1] = bgr[i + 2] = 20;
        }
    }
}

TEST(GetResolution, MissingArgumentsAnswerTwoWithoutReadingTheFile) {
    iqtest::ScratchDir dir;
    std::string path = dir.File("chart.bmp");
    // A good chart, so that the answer 2 can only come from the missing argument.
    RenderChartFile(Chart(1920, 1080), path);
    uint32_t results[3] = {7, 8, 9};
    // An unchanged allocation count stands in for not having started on the file.
    long calls = iqtest::AllocationCalls();
    EXPECT_EQ(IQ_GetResolution(nullptr, results), 2);
    EXPECT_EQ(IQ_GetResolution(path.c_str(), nullptr), 2);
    EXPECT_EQ(iqtest::AllocationCalls(), calls);
    EXPECT_EQ(results[0], 7u);
    EXPECT_EQ(results[1], 8u);
    EXPECT_EQ(results[2], 9u);
}

TEST(GetResolution, RefusedInputsAnswerOneAndKeepTheResults) {
    iqtest::ScratchDir dir;
    const uint32_t W = 1920, H = 1080;

    // Each bar misses in one respect. A chart's bar is 0.3 of the frame height, 324 rows of 1080,
    // and leans about 29 columns in 323 rows, or 0.09. The first bar has nearly the right height
    // but no lean; the second has the lean but only 250 rows.
    std::vector<uint8_t> upright = Plain(W, H, 230);
    DarkBar(upright, W, 930, 200, 55, 330, 0.0);
    std::vector<uint8_t> shortBar = Plain(W, H, 230);
    DarkBar(shortBar, W, 930, 200, 55, 250, 0.09);
    // The sizes isolate the reason for refusal: 639x480 is one column narrower than the 640x480
    // chart that SmallerFramesAreLocated accepts, and the 32-bit file is 640x480, so it is not
    // refused for its size.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"blank", iqtest::EncodeBmp24(W, H, Plain(W, H, 230))},
        {"upright bar", iqtest::EncodeBmp24(W, H, upright)},
        {"bar too short", iqtest::EncodeBmp24(W, H, shortBar)},
        {"too small", iqtest::EncodeBmp24(639, 480, Plain(639, 480, 230))},
        {"32-bit", iqtest::Bmp32File(640, 480)},
        {"not a bmp", std::vector<uint8_t>{'P', '6', '\n', '1', ' ', '1'}},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.File("in.bmp");
        iqtest::WriteFileBytes(path, c.bytes);
        // Three different values, so that a cleared, swapped or partly written result is noticed.
        uint32_t results[3] = {7, 8, 9};
        EXPECT_EQ(IQ_GetResolution(path.c_str(), results), 1);
        EXPECT_EQ(results[0], 7u);
        EXPECT_EQ(results[1], 8u);
        EXPECT_EQ(results[2], 9u);
        // Measuring must leave a refused file as it was, byte for byte.
        EXPECT_EQ(iqtest::ReadFileBytes(path), c.bytes);
    }
    uint32_t results[3] = {7, 8, 9};
    EXPECT_EQ(IQ_GetResolution(dir.File("missing.bmp").c_str(), results), 1);
    EXPECT_EQ(results[0], 7u);
}

TEST(GetResolution, ReadOnlyFileIsRefused) {
    // Root may write to a file whatever its mode bits say, so the refusal could not be seen.
    if (!iqtest::PermissionsApply()) GTEST_SKIP() << "permissions do not apply to root";
    iqtest::ScratchDir dir;
    std::string path = dir.File("chart.bmp");
    RenderChartFile(Chart(1920, 1080), path);
    // Mode 0444 still allows reading; only the missing write permission can cause the refusal.
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    uint32_t results[3] = {7, 8, 9};
    EXPECT_EQ(IQ_GetResolution(path.c_str(), results), 1);
    EXPECT_EQ(results[0], 7u);
}

// True when the optics leave every line of `slot` deeper, over its first rows (from the end
// of the faint lead six rows on, where the tracker's first row lies), than the reader's edge
// threshold at that row can be: a quarter of the row's contrast, which is at most the ink's
// step, plus 1.5 levels, with three deviations of a two-pixel noise difference to spare. The
// depth is taken half a pixel from the line's centre, the farthest its nearest pixel lies.
// Where this fails the lines the tracker's first row must count fade into the threshold and
// the tracker may refuse that row (IQ_ERR_FIRST_ROW_MISMATCH) or lose the wedge at once: a
// true reading of what was drawn. It fails for slot 5 from a blur of about 0.7 pixels on: its
// first line runs 1.4 columns a row, drawn 2.4 columns along the row, so about a pixel across
// itself (34 levels deep at sigma 1 against a threshold of 45).
bool FirstRowsSeen(const chartgen::ChartOptions& o, uint32_t slot) {
    chartgen::ChartLayout layout;
    std::string error;
    if (!chartgen::ComputeLayout(o, &layout, &error)) return false;
    const chartgen::WedgeLayout& w = layout.wedges[slot];
    const double threshold = 0.25 * chartgen::InkStep(o) + 1.5 + 3.0 * 1.4142 * o.noise;
    const double first = w.patternTop + w.leadRows;
    for (double r = first; r <= first + 6.0; r += 0.5) {
        for (uint32_t line = 1; line <= w.lines; ++line) {
            if (chartgen::LineDepth(o, slot, line, r, 0.5) < threshold) return false;
        }
    }
    return true;
}

// Sharp to moderately blurred charts at several frame heights: located, every wedge whose
// first rows the optics leave above the reader's threshold (FirstRowsSeen) followed past its
// first ten rows to its loss, the others followed or refused at their first row, and each
// value near or below the frame height, the sampling limit in lines per picture height.
// Lines finer than that alias into coarser ones the reader counts as lines, as they would in
// a photograph, while their modulation lasts: the pixel's aperture keeps 0.64 of it at the
// sampling limit and a blur of sigma pixels exp(-pi^2 sigma^2 / 2), together 0.19 at sigma
// 0.5 (about the reader's contrast threshold of a fifth of the ink's step) but 0.06 at 0.7.
// Below a blur of 0.7 a value may lie up to a tenth beyond the limit (1920 x 1080 at 0.5:
// 1101).
TEST(GetResolution, RenderedChartsAreTrackedInEverySlot) {
    struct Case {
        uint32_t w, h;
        double blur, scale;
    } cases[] = {
        {1920, 1080, 0.0, 1.0},  {1920, 1080, 0.5, 1.0},  {1920, 1080, 1.0, 1.0},
        {1920, 1080, 0.7, 0.95}, {1920, 1080, 0.7, 1.05}, {2560, 1440, 0.8, 1.0},
        {3840, 2160, 1.0, 1.0},
    };
    iqtest::ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.w << "x" << c.h << " blur " << c.blur << " scale " << c.scale);
        std::string path = dir.File("chart.bmp");
        const chartgen::ChartOptions o = Chart(c.w, c.h, c.blur, 0.5, c.scale);
        RenderChartFile(o, path);
        Analysis a = Analyze(path);
        ASSERT_EQ(a.status, IQ_OK);
        for (uint32_t s = 0; s < IQ_SLOT_COUNT; ++s) {
            const WedgeTrack& t = a.ctx.slots[s].track;
            if (FirstRowsSeen(o, s)) {
                EXPECT_EQ(a.ctx.trackStatus[s], IQ_OK) << "slot " << s;
                EXPECT_GT(t.firstLossRow, t.trackFromRow + 10u) << "slot " << s;
            } else if (a.ctx.trackStatus[s] != IQ_OK) {
                EXPECT_EQ(a.ctx.trackStatus[s], IQ_ERR_FIRST_ROW_MISMATCH) << "slot " << s;
            }
        }
        uint32_t results[3] = {0, 0, 0};
        ASSERT_EQ(IQ_ComputeResolution(&a.ctx, results), IQ_OK);
        for (uint32_t g = 0; g < 3; ++g) {
            EXPECT_GT(results[g], 0u) << "group " << g;
            EXPECT_LT(results[g], c.blur < 0.7 ? c.h * 11 / 10 : c.h) << "group " << g;
        }
        Release(&a.ctx);
    }
}

// Only the success code is checked here, down to the smallest frame, 640x480; the values are left
// open.
TEST(GetResolution, SmallerFramesAreLocated) {
    iqtest::ScratchDir dir;
    const uint32_t sizes[][2] = {{640, 480}, {800, 600}, {1024, 768}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1]);
        std::string path = dir.File("chart.bmp");
        RenderChartFile(Chart(s[0], s[1]), path);
        uint32_t results[3] = {7, 8, 9};
        EXPECT_EQ(IQ_GetResolution(path.c_str(), results), 0);
    }
}

TEST(GetResolution, BlurNeverRaisesTheReading) {
    iqtest::ScratchDir dir;
    const double blurs[] = {0.0, 0.5, 1.0, 1.5, 2.0, 3.0};
    // Starts at the largest value so that the first blur passes whatever it reads; after that each
    // reading is the limit for the next.
    uint32_t previous[3] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    for (double b : blurs) {
        SCOPED_TRACE(testing::Message() << "blur " << b);
        std::string path = dir.File("chart.bmp");
        RenderChartFile(Chart(1920, 1080, b), path);
        uint32_t results[3] = {0, 0, 0};
        // A strongly blurred group may read 0 while the call still succeeds, so success is
        // required at every blur.
        ASSERT_EQ(IQ_GetResolution(path.c_str(), results), 0);
        for (int g = 0; g < 3; ++g) {
            // Equal readings are allowed, since values are whole numbers and a group that has
            // dropped to 0 stays there.
            EXPECT_LE(results[g], previous[g]) << "group " << g;
            previous[g] = results[g];
        }
    }
}

TEST(GetResolution, RepeatedCallsAgree) {
    iqtest::ScratchDir dir;
    std::string path = dir.File("chart.bmp");
    // The noise is fixed once the file is written, so every call sees the same pixels and must
    // give identical values.
    RenderChartFile(Chart(1920, 1080, 0.8, 2.0), path);
    std::vector<uint8_t> before = iqtest::ReadFileBytes(path);
    uint32_t first[3] = {0, 0, 0};
    ASSERT_EQ(IQ_GetResolution(path.c_str(), first), 0);
    for (int i = 0; i < 3; ++i) {
        uint32_t again[3] = {0, 0, 0};
        ASSERT_EQ(IQ_GetResolution(path.c_str(), again), 0);
        EXPECT_EQ(again[0], first[0]);
        EXPECT_EQ(again[1], first[1]);
        EXPECT_EQ(again[2], first[2]);
    }
    // An unchanged file shows that the calls did not affect each other through it.
    EXPECT_EQ(iqtest::ReadFileBytes(path), before);
}

// Every allocation of a whole measuring call may fail: the call answers 1, keeps the
// results, and leaves nothing allocated. The sweep visits every one of the first calls and
// then every 37th, which covers each kind of allocation of the analysis.
TEST(GetResolution, EveryFailedAllocationAnswersOneAndLeaksNothing) {
    iqtest::ScratchDir dir;
    std::string path = dir.File("chart.bmp");
    RenderChartFile(Chart(1024, 768), path);
    // Taken after the chart is rendered, so that only blocks left by the measuring calls can
    // change it.
    const long live = iqtest::LiveBlocks();
    long calls = iqtest::AllocationCalls();
    uint32_t want[3];
    ASSERT_EQ(IQ_GetResolution(path.c_str(), want), 0);
    // The clean run above gives the number of allocations in one call, which bounds the sweep.
    const long total = iqtest::AllocationCalls() - calls;
    ASSERT_GT(total, 10);
    // Visits 1 to 64 one by one, then 101, 138 and so on.
    for (long n = 1; n <= total; n += (n < 64 ? 1 : 37)) {
        SCOPED_TRACE(testing::Message() << "failing allocation " << n << " of " << total);
        uint32_t results[3] = {7, 8, 9};
        iqtest::FailAllocationAfter(n);
        EXPECT_EQ(IQ_GetResolution(path.c_str(), results), 1);
        // Confirms that allocation n was really reached, so the answer 1 is not put down to a
        // failure that never happened.
        EXPECT_TRUE(iqtest::AllocationFailureFired());
        iqtest::FailAllocationAfter(0);
        EXPECT_EQ(results[0], 7u);
        EXPECT_EQ(iqtest::LiveBlocks(), live);
    }
    uint32_t results[3];
    // One past the last allocation of the call: the failure is armed but never due, so the call
    // must succeed with the values of the clean run.
    iqtest::FailAllocationAfter(total + 1);
    EXPECT_EQ(IQ_GetResolution(path.c_str(), results), 0);
    iqtest::FailAllocationAfter(0);
    EXPECT_EQ(results[0], want[0]);
}

// A camera's photograph of the printed chart.
TEST(GetResolution, RealPhotograph) {
    IQ_TEST_SHARED_FILE(jpg, "realdata/SFR_ISO12233-2000_EOS10D.jpg");
    iqtest::ScratchDir dir;
    std::string path = dir.File("photo.bmp");
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(iqtest::ConvertToBmp24(jpg, path, &w, &h));
    // The context is inspected for the slots and released first; the public call below then runs
    // an analysis of its own on the same file.
    Analysis a = Analyze(path);
    ASSERT_EQ(a.status, IQ_OK);
    for (uint32_t s = 0; s < IQ_SLOT_COUNT; ++s) {
        EXPECT_EQ(a.ctx.trackStatus[s], IQ_OK) << "slot " << s;
    }
    Release(&a.ctx);
    uint32_t results[3] = {0, 0, 0};
    ASSERT_EQ(IQ_GetResolution(path.c_str(), results), 0);
    // The readings are printed for the log, since the checks below only bound them between 0 and
    // the photograph's height.
    printf("photograph %ux%u: %u %u %u\n", w, h, results[0], results[1], results[2]);
    for (int g = 0; g < 3; ++g) {
        EXPECT_GT(results[g], 0u) << "group " << g;
        EXPECT_LT(results[g], h) << "group " << g;
    }
}

// A measurement handed to an inspector keeps the gray rows the bar scan converted, and a
// rectangle cut from the context while it runs is the same pixels whether it lies inside
// those rows (served from them), across their edge or outside them (converted afresh): each
// cut equals the same rectangle of the whole gray image by the reference formula.
TEST(GetResolution, CutsInsideTheBarScansRowsAreThePicturesOwnPixels) {
    iqtest::ScratchDir dir;
    const std::string path = dir.File("chart.bmp");
    RenderChartFile(Chart(3072, 2048, 1.0, 2.0), path);
    ColorImage color;
    memset(&color, 0, sizeof color);
    ASSERT_EQ(IQ_ReadBmp(path.c_str(), &color), IQ_OK);
    GrayImage whole = {0, 0, nullptr};
    ASSERT_EQ(IQ_ToGrayReference(&whole, &color), IQ_OK);
    IQ_FreeNull(&color.pixels);
    struct Seen {
        const GrayImage* whole;
        bool kept;
        int compared;
    } seen = {&whole, false, 0};
    AnalysisInspector inspector = {};
    inspector.user = &seen;
    inspector.inspect = [](void* user, IqStatus, AnalysisContext* ctx) {
        Seen* s = static_cast<Seen*>(user);
        s->kept = ctx->scanRows.pixels != nullptr;
        if (!s->kept) return;
        const Rect k = ctx->scanRowsAt;
        const ChartBar& b = ctx->bar;
        const uint32_t cx = b.left - 1u + b.width / 2u, cy = b.top - 1u + b.height / 2u;
        const Rect cuts[] = {
            {cx - 20u, cy - 100u, 41u, 201u},                    // the ink box's place
            {k.x, k.y, k.width, k.height},                       // the rows themselves
            {k.x + k.width - 10u, k.y + 5u, 20u, 30u},           // across their right edge
            {k.x + 3u, k.y + k.height - 7u, 50u, 15u},           // across their foot
            {k.x + k.width + 5u, k.y + k.height + 5u, 30u, 30u}  // outside them
        };
        for (const Rect& r : cuts) {
            GrayImage cut = {0, 0, nullptr}, want = {0, 0, nullptr};
            ASSERT_EQ(IQ_CutContextGray(ctx, &r, &cut), IQ_OK);
            ASSERT_EQ(IQ_CropGray(&want, &r, s->whole), IQ_OK);
            ASSERT_EQ(cut.width, want.width);
            ASSERT_EQ(cut.height, want.height);
            EXPECT_EQ(memcmp(cut.pixels, want.pixels, size_t{cut.width} * cut.height), 0)
                << r.x << "," << r.y << " " << r.width << "x" << r.height;
            (void)IQ_FreeGray(&cut);
            (void)IQ_FreeGray(&want);
            ++s->compared;
        }
    };
    AnalysisContext ctx;
    const AnalysisSource source = IQ_FileSource(path.c_str(), IQ_VIA_FAST);
    ASSERT_EQ(IQ_Analyze(&source, IQ_MODE_MEASURE, &ctx, &inspector), IQ_OK);
    EXPECT_TRUE(seen.kept);
    EXPECT_EQ(seen.compared, 5);
    // Kept only while the analysis runs.
    EXPECT_EQ(ctx.scanRows.pixels, nullptr);
    Release(&ctx);
    (void)IQ_FreeGray(&whole);
}

}  // namespace
