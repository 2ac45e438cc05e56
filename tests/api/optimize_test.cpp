// optimize_test.cpp - retouching chart photographs end to end through the public call.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "api/analyze.h"
#include "api_support.h"
#include "context/context.h"
#include "fault_alloc.h"
#include "image/image.h"
#include "iq_alloc.h"
#include "test_files.h"
#include "zr_sdk_iq.h"

namespace {

using iqtest::Chart;
using iqtest::RenderChartFile;

// The rectangles of the gray image that the driver cuts for the six wedges.
std::vector<Rect> CutRects(const std::string& path) {
    // Starts zeroed because the release below runs whether or not the analysis succeeded.
    AnalysisContext ctx;
    memset(&ctx, 0, sizeof ctx);
    std::vector<Rect> rects;
    const AnalysisSource source = IQ_FileSource(path.c_str(), IQ_VIA_FAST);
    if (IQ_Analyze(&source, IQ_MODE_MEASURE, &ctx) == IQ_OK) {
        for (uint32_t s = 0; s < IQ_SLOT_COUNT; ++s) {
            Rect r = {};
            // A slot whose cut is refused adds nothing, so the list can be shorter than the slot
            // count, and it is empty when the analysis fails; callers must check its size.
            if (IQ_SlotCutRect(s, &ctx.slots[s].region, ctx.gray.width, ctx.gray.height, &r)) {
                rects.push_back(r);
            }
        }
    }
    (void)IQ_ReleaseAnalysis(&ctx);
    return rects;
}

// Right and bottom edges are exclusive: a rectangle with x 10 and width 5 holds columns 10 to 14,
// not 15.
bool Inside(const std::vector<Rect>& rects, uint32_t x, uint32_t y) {
    for (const Rect& r : rects) {
        if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
    }
    return false;
}

TEST(OptimizeResolution, RewritesTheFileWithAPlainHeader) {
    iqtest::ScratchDir dir;
    std::string path = dir.File("chart.bmp");
    RenderChartFile(Chart(1920, 1080, 1.2), path);
    std::vector<uint8_t> before = iqtest::ReadFileBytes(path);
    ASSERT_EQ(IQ_OptimizeResolution(path.c_str()), 0);
    std::vector<uint8_t> after = iqtest::ReadFileBytes(path);
    ASSERT_EQ(after.size(), before.size());
    // 54 is the 14-byte file header plus the 40-byte info header, so the pixels follow with no
    // palette or gap.
    EXPECT_EQ(iqtest::Le32(after, 10), 54u);
    EXPECT_EQ(iqtest::Le32(after, 14), 40u);
    EXPECT_EQ(iqtest::Le32(after, 18), 1920u);
    EXPECT_EQ(iqtest::Le32(after, 22), 1080u);
    EXPECT_EQ(iqtest::Le16(after, 28), 24u);
    // A row takes 1920 * 3 = 5760 bytes, already a multiple of 4, so the image size holds no row
    // padding.
    EXPECT_EQ(iqtest::Le32(after, 34), 1920u * 3 * 1080);
    EXPECT_NE(after, before);
    // The folder listing shows that no temporary file stays behind after a successful rewrite.
    EXPECT_EQ(dir.List(), std::vector<std::string>{"chart.bmp"});
}

// The retouch changes pixels only inside the rectangles cut for the wedges.
TEST(OptimizeResolution, ChangesOnlyWedgePixels) {
    iqtest::ScratchDir dir;
    std::string path = dir.File("chart.bmp");
    RenderChartFile(Chart(1920, 1080, 1.5, 1.0), path);
    // Has to be read before the retouch, which rewrites this same file in place.
    std::vector<Rect> rects = CutRects(path);
    ASSERT_EQ(rects.size(), 6u);
    std::vector<uint8_t> before = iqtest::ReadFileBytes(path);
    ASSERT_EQ(IQ_OptimizeResolution(path.c_str()), 0);
    // The wedges are located afresh on the retouched pixels and may come out shifted, so a pixel
    // counts as inside when either set of rectangles holds it.
    std::vector<Rect> later = CutRects(path);
    rects.insert(rects.end(), later.begin(), later.end());
    std::vector<uint8_t> after = iqtest::ReadFileBytes(path);
    const uint32_t W = 1920, H = 1080, stride = W * 3;
    long changed = 0, outside = 0;
    for (uint32_t y = 0; y < H; ++y) {
        for (uint32_t x = 0; x < W; ++x) {
            // BMP rows run bottom to top: the top row, y = 0, starts at 54 + 1079 * 5760 =
            // 6215094. Using W * 3 as the stride works only for widths whose rows need no padding.
            size_t i = 54 + static_cast<size_t>(H - 1 - y) * stride + x * 3;
            if (memcmp(&before[i], &after[i], 3) != 0) {
                ++changed;
                if (!Inside(rects, x, y)) ++outside;
            }
        }
    }
    // Without this check, a retouch that did nothing would pass the outside test.
    EXPECT_GT(changed, 0);
    EXPECT_EQ(outside, 0);
}

TEST(OptimizeResolution, FailuresLeaveTheFileAsItWas) {
    iqtest::ScratchDir dir;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t want;
    } cases[] = {
        {"32-bit", iqtest::Bmp32File(640, 480), 357},
        {"blank", iqtest::EncodeBmp24(800, 600, std::vector<uint8_t>(800 * 600 * 3, 240)), 357},
        {"not a bmp", std::vector<uint8_t>{'G', 'I', 'F', '8'}, 357},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.File("in.bmp");
        iqtest::WriteFileBytes(path, c.bytes);
        EXPECT_EQ(IQ_OptimizeResolution(path.c_str()), c.want);
        EXPECT_EQ(iqtest::ReadFileBytes(path), c.bytes);
    }
    EXPECT_EQ(IQ_OptimizeResolution(nullptr), ZR_ERR_IQ_INVALID_PARAM);
    EXPECT_EQ(IQ_OptimizeResolution(dir.File("missing.bmp").c_str()), ZR_ERR_IQ_FAILED);
    // A failed call on a missing path must not create the file either.
    EXPECT_FALSE(iqtest::FileExists(dir.File("missing.bmp")));
}

// An allocation failure in any of the three passes, the later ones included (when the
// pixels in memory were already changed), answers 359 and leaves the file untouched.
TEST(OptimizeResolution, FailedAllocationInAnyPassLeavesTheFile) {
    iqtest::ScratchDir dir;
    std::string path = dir.File("chart.bmp");
    RenderChartFile(Chart(1024, 768, 1.0), path);
    std::vector<uint8_t> before = iqtest::ReadFileBytes(path);
    // Taken before any retouch, so each failed run below must come back to exactly this number of
    // live blocks.
    const long live = iqtest::LiveBlocks();
    std::string copy = dir.File("copy.bmp");
    iqtest::WriteFileBytes(copy, before);
    long calls = iqtest::AllocationCalls();
    // The counting run works on a copy because success rewrites its file; the failing runs need
    // the original bytes to repeat the same allocations.
    ASSERT_EQ(IQ_OptimizeResolution(copy.c_str()), 0);
    const long total = iqtest::AllocationCalls() - calls;
    ASSERT_GT(total, 30);
    // Tries each of the first 40 allocations, then every 53rd: 40, 93, 146 and so on. The stride
    // can step over the last one, so it gets its own run after the loop.
    for (long n = 1; n <= total; n += (n < 40 ? 1 : 53)) {
        SCOPED_TRACE(testing::Message() << "failing allocation " << n << " of " << total);
        iqtest::FailAllocationAfter(n);
        EXPECT_EQ(IQ_OptimizeResolution(path.c_str()), ZR_ERR_IQ_NO_MEMORY);
        // Proves that the error came from the injected failure and that n was really reached.
        EXPECT_TRUE(iqtest::AllocationFailureFired());
        iqtest::FailAllocationAfter(0);
        EXPECT_EQ(iqtest::LiveBlocks(), live);
        // Stops the test at the first difference, since later rounds would start from a changed
        // file.
        ASSERT_EQ(iqtest::ReadFileBytes(path), before);
    }
    // The last allocations belong to the third pass.
    iqtest::FailAllocationAfter(total);
    EXPECT_EQ(IQ_OptimizeResolution(path.c_str()), ZR_ERR_IQ_NO_MEMORY);
    iqtest::FailAllocationAfter(0);
    EXPECT_EQ(iqtest::ReadFileBytes(path), before);
}

// A write that fails (here: the file size limit is hit while the new file is written)
// answers 357 and leaves the original and nothing else in the folder.
TEST(OptimizeResolution, FailedWriteLeavesTheOriginal) {
    iqtest::ScratchDir dir;
    std::string path = dir.File("chart.bmp");
    RenderChartFile(Chart(1920, 1080, 1.0), path);
    std::vector<uint8_t> before = iqtest::ReadFileBytes(path);
    // The size limit and the ignored signal are process-wide, so they are set in a child and
    // cannot affect the other tests.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // By default SIGXFSZ kills the process; once ignored, the write past the limit returns an
        // error that the library can handle.
        signal(SIGXFSZ, SIG_IGN);
        // 1 << 20 is 1048576 bytes, far less than the 6220854 the whole file needs, so the write
        // breaks off partway.
        struct rlimit lim = {1 << 20, 1 << 20};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(100);
        // The child reports through its exit status: 0 for the expected error, 1 for another
        // answer, 100 if the limit could not be set. _exit skips the exit handlers and buffered
        // output inherited from the parent.
        _exit(IQ_OptimizeResolution(path.c_str()) == ZR_ERR_IQ_FAILED ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // The exit status means something only if the child was not ended by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(iqtest::ReadFileBytes(path), before);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"chart.bmp"});
}

struct Reading {
    uint32_t before[3], after[3];
};

// Measures first because the retouch overwrites the file. The checks are EXPECT because ASSERT
// cannot be used in a function that returns a value.
Reading MeasureRetouchMeasure(const std::string& path) {
    Reading r = {};
    EXPECT_EQ(IQ_GetResolution(path.c_str(), r.before), 0);
    EXPECT_EQ(IQ_OptimizeResolution(path.c_str()), 0);
    EXPECT_EQ(IQ_GetResolution(path.c_str(), r.after), 0);
    return r;
}

void PrintReading(const char* label, const Reading& r) {
    printf("%-22s before %5u %5u %5u   after %5u %5u %5u\n", label, r.before[0], r.before[1],
           r.before[2], r.after[0], r.after[1], r.after[2]);
}

// Only the success of the calls is checked; the readings are printed for comparison, and no
// improvement is required.
TEST(OptimizeResolution, BlurSweepMeasuredBeforeAndAfter) {
    iqtest::ScratchDir dir;
    const double blurs[] = {0.0, 0.8, 1.5, 2.5};
    for (double b : blurs) {
        SCOPED_TRACE(testing::Message() << "blur " << b);
        std::string path = dir.File("chart.bmp");
        // Rendered anew for each blur, as the previous round left a retouched chart under this
        // name.
        RenderChartFile(Chart(1920, 1080, b, 0.5), path);
        Reading r = MeasureRetouchMeasure(path);
        char label[64];
        snprintf(label, sizeof label, "1920x1080 blur %.1f", b);
        PrintReading(label, r);
    }
}

TEST(OptimizeResolution, RealPhotograph) {
    IQ_TEST_SHARED_FILE(jpg, "realdata/SFR_ISO12233-2000_EOS10D.jpg");
    iqtest::ScratchDir dir;
    std::string path = dir.File("photo.bmp");
    // The retouch works on a converted copy in the scratch folder, so the shared photograph is not
    // rewritten.
    ASSERT_TRUE(iqtest::ConvertToBmp24(jpg, path));
    Reading r = MeasureRetouchMeasure(path);
    PrintReading("photograph", r);
}

}  // namespace
