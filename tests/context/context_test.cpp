// context_test.cpp - what the analysis context creates and releases, and the edit lists.
#include "context/context.h"

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "fault_alloc.h"
#include "image/image.h"
#include "iq_alloc.h"

namespace {

// Plain copy of the fields of a list node that matter to a test, without the links, so a whole
// list can be compared with a literal vector in one EXPECT_EQ.
struct Edit {
    uint32_t x, y;
    uint8_t value;
    bool operator==(const Edit& o) const { return x == o.x && y == o.y && value == o.value; }
};

// Lets a failed comparison print readable edits. The unary plus promotes the uint8_t to int;
// without it the stream would write the value as a character, so 65 would show as A.
std::ostream& operator<<(std::ostream& os, const Edit& e) {
    return os << "(" << e.x << "," << e.y << ":" << +e.value << ")";
}

// The list oldest first; also checks that walking backwards gives the same nodes reversed.
std::vector<Edit> Walk(PixelEditList list) {
    std::vector<Edit> out;
    // The list is a ring around a sentinel: the walk starts behind it and stops on meeting it
    // again, so an empty list yields nothing and the sentinel's own fields are not collected.
    for (PixelEdit* n = list->next; n != list; n = n->next) out.push_back({n->x, n->y, n->value});
    std::vector<Edit> back;
    // Inserting at the front turns the newest-first walk back into oldest-first, so the two
    // vectors match exactly when both link directions agree.
    for (PixelEdit* n = list->prev; n != list; n = n->prev)
        back.insert(back.begin(), Edit{n->x, n->y, n->value});
    EXPECT_EQ(back, out) << "prev links disagree with next links";
    return out;
}

// A color image in a buffer from the allocation seam (the context takes it over).
ColorImage MakeColor(uint32_t width, uint32_t height, uint8_t fill) {
    const uint32_t size = width * height * 3;
    // Filling all three channels with one value keeps the expected gray simple: a fill of 100
    // converts to gray 100.
    ColorImage c = {width, height, 3, width * height, size, static_cast<uint8_t*>(IQ_Alloc(size))};
    memset(c.pixels, fill, size);
    return c;
}

// The exported functions' end: the color pixels, then everything else.
void ReleaseAll(AnalysisContext* ctx) { EXPECT_EQ(IQ_ReleaseAnalysis(ctx), IQ_OK); }

// Gives each test a zeroed context and checks for leaks afterwards. Whatever a test hands to the
// context is freed by TearDown, so a test must not free it as well.
class ContextTest : public testing::Test {
protected:
    void SetUp() override {
        // Zeroing comes first because IQ_InitContext looks at what is already there: color or gray
        // pixels that are not null are kept, and the release in TearDown needs null where nothing
        // was allocated.
        memset(&ctx_, 0, sizeof ctx_);
        // Counted before the test body allocates its image, so the color pixels also have to be
        // gone when TearDown compares.
        live_ = iqtest::LiveBlocks();
    }
    void TearDown() override {
        ReleaseAll(&ctx_);
        EXPECT_EQ(iqtest::LiveBlocks(), live_) << "blocks leaked";
    }
    AnalysisContext ctx_;
    long live_ = 0;
};

// ---- IQ_InitContext ----

TEST_F(ContextTest, InitTakesTheImageAndSetsUpEverySlot) {
    ColorImage img = MakeColor(3, 2, 100);
    // Values planted in fields that the set-up should leave alone; the end of the test looks for
    // them again.
    ctx_.chartSpan = 3.5;
    ctx_.slots[4].region = {1, 2, 3, 4};
    ctx_.slots[1].track.startRow = 17;
    ASSERT_EQ(IQ_InitContext(&img, &ctx_), IQ_OK);

    EXPECT_EQ(ctx_.color.width, 3u);  // all six fields
    EXPECT_EQ(ctx_.color.height, 2u);
    EXPECT_EQ(ctx_.color.bytesPerPixel, 3u);
    EXPECT_EQ(ctx_.color.pixelCount, 6u);
    EXPECT_EQ(ctx_.color.dataSize, 18u);
    // The same address, not a copy: from here on the buffer belongs to the context.
    EXPECT_EQ(ctx_.color.pixels, img.pixels);
    EXPECT_EQ(ctx_.gray.width, 3u);
    EXPECT_EQ(ctx_.gray.height, 2u);
    ASSERT_NE(ctx_.gray.pixels, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(ctx_.gray.pixels, ctx_.gray.pixels + 6),
              std::vector<uint8_t>(6, 100));
    // Even slots expect 9 edges and odd slots 5, and two neighbouring slots share a group: slot 3
    // has 5 edges and group 3 / 2 = 1.
    const uint8_t expected[IQ_SLOT_COUNT] = {9, 5, 9, 5, 9, 5};
    const uint32_t groups[IQ_SLOT_COUNT] = {0, 0, 1, 1, 2, 2};
    for (uint32_t s = 0; s < IQ_SLOT_COUNT; ++s) {
        SCOPED_TRACE(s);
        const WedgeTrack& t = ctx_.slots[s].track;
        EXPECT_EQ(t.expectedEdges, expected[s]);
        EXPECT_EQ(t.group, groups[s]);
        ASSERT_NE(t.edits, nullptr);
        // A sentinel linked to itself in both directions is the empty list.
        EXPECT_EQ(t.edits->next, t.edits);
        EXPECT_EQ(t.edits->prev, t.edits);
        EXPECT_EQ(t.edits->x, 0u);
        EXPECT_EQ(t.edits->y, 0u);
        EXPECT_EQ(t.edits->value, 0);
        EXPECT_EQ(t.edgeCounts, nullptr);
        EXPECT_EQ(t.edgeRows, nullptr);
    }
    // Nothing else is touched.
    EXPECT_EQ(ctx_.chartSpan, 3.5);
    EXPECT_EQ(ctx_.slots[4].region.width, 3u);
    EXPECT_EQ(ctx_.slots[1].track.startRow, 17u);
}

// The later passes: the context keeps its own (edited) pixels and rebuilds only the gray.
TEST_F(ContextTest, LaterPassKeepsColorAndRebuildsGrayFromIt) {
    ColorImage img = MakeColor(2, 2, 100);
    ASSERT_EQ(IQ_InitContext(&img, &ctx_), IQ_OK);
    ASSERT_EQ(IQ_ReleaseContext(&ctx_), IQ_OK);
    EXPECT_EQ(ctx_.gray.pixels, nullptr);
    EXPECT_EQ(ctx_.gray.width, 2u);  // sizes stay
    EXPECT_EQ(ctx_.gray.height, 2u);
    EXPECT_EQ(ctx_.color.pixels, img.pixels);

    // Pixel 1 starts at byte 1 * 3 = 3. Editing the context's own buffer shows that the next gray
    // image is computed from it and not from the image passed in.
    ctx_.color.pixels[3] = 0;  // pixel 1 becomes (0, 100, 100): 88.6 + 0 -> 88
    ctx_.color.pixels[4] = 100;
    ctx_.color.pixels[5] = 100;
    // With null pixels and a 5 by 5 size, any use of this image would show up in the checks of
    // width, dataSize and pointer below.
    ColorImage other = {5, 5, 3, 25, 75, nullptr};  // differs; must be ignored
    ASSERT_EQ(IQ_InitContext(&other, &ctx_), IQ_OK);
    EXPECT_EQ(ctx_.color.width, 2u);
    EXPECT_EQ(ctx_.color.dataSize, 12u);
    EXPECT_EQ(ctx_.color.pixels, img.pixels);
    EXPECT_EQ(std::vector<uint8_t>(ctx_.gray.pixels, ctx_.gray.pixels + 4),
              (std::vector<uint8_t>{100, 88, 100, 100}));
}

TEST_F(ContextTest, InitKeepsAnExistingGrayImage) {
    ColorImage img = MakeColor(2, 1, 100);
    ctx_.gray = {2, 1, static_cast<uint8_t*>(IQ_Alloc(2))};
    ctx_.gray.pixels[0] = 7;
    ctx_.gray.pixels[1] = 8;
    uint8_t* gray = ctx_.gray.pixels;
    ASSERT_EQ(IQ_InitContext(&img, &ctx_), IQ_OK);
    EXPECT_EQ(ctx_.gray.pixels, gray);
    // Converting the color image would have written 100 here, so the 7 shows that the conversion
    // was skipped, not merely that the buffer was reused.
    EXPECT_EQ(gray[0], 7);
}

TEST_F(ContextTest, InitPassesOnAGrayFailure) {
    ColorImage img = MakeColor(2, 1, 100);
    img.bytesPerPixel = 2;  // gray conversion refuses it
    EXPECT_EQ(IQ_InitContext(&img, &ctx_), IQ_FAIL);
    // The image is taken over before the gray conversion runs, so even after this failure the
    // context frees the pixels, and the caller must not.
    EXPECT_EQ(ctx_.color.pixels, img.pixels);  // owned by the context already
    // The conversion fails before the slots are set up, so the zero from SetUp is still here.
    EXPECT_EQ(ctx_.slots[0].track.edits, nullptr);
}

TEST_F(ContextTest, InitAndReleaseRefuseMissingPointers) {
    ColorImage img = {};
    EXPECT_EQ(IQ_InitContext(nullptr, &ctx_), IQ_BAD_PARAM);
    EXPECT_EQ(IQ_InitContext(&img, nullptr), IQ_BAD_PARAM);
    EXPECT_EQ(IQ_ReleaseContext(nullptr), IQ_BAD_PARAM);
    EXPECT_EQ(IQ_FreeGray(nullptr), IQ_BAD_PARAM);
}

// Each failing allocation of the set-up returns at once; the final release frees the rest.
TEST(ContextAlloc, InitNoMemoryLeavesNothingAfterRelease) {
    ColorImage img = MakeColor(4, 3, 60);  // kept by the test across the runs
    // Taken after the image is allocated, so the shared buffer is part of the baseline and each
    // run must return to exactly this count.
    const long live = iqtest::LiveBlocks();
    AnalysisContext ctx;
    IqStatus st = IQ_OK;
    const long failures = iqtest::SweepAllocationFailures(
        [&] {
            // Each run needs a blank context; pointers left from the run before would make the
            // set-up skip work and change the number of allocations.
            memset(&ctx, 0, sizeof ctx);
            st = IQ_InitContext(&img, &ctx);
            // Detaches the borrowed pixels before the release, since the test reuses them in the
            // next run and frees them itself at the end.
            ctx.color.pixels = nullptr;
            EXPECT_EQ(IQ_ReleaseContext(&ctx), IQ_OK);
        },
        [&](long) {
            EXPECT_EQ(st, IQ_NO_MEMORY);
            EXPECT_EQ(iqtest::LiveBlocks(), live);
        });
    EXPECT_EQ(failures, 7);  // the gray image, six sentinels
    EXPECT_EQ(st, IQ_OK);
    EXPECT_EQ(iqtest::LiveBlocks(), live);
    IQ_FreeNull(&img.pixels);
}

// ---- IQ_ReleaseContext ----

TEST_F(ContextTest, ReleaseOfAZeroedContextTwice) {
    EXPECT_EQ(IQ_ReleaseContext(&ctx_), IQ_OK);
    EXPECT_EQ(IQ_ReleaseContext(&ctx_), IQ_OK);
    EXPECT_EQ(iqtest::LiveBlocks(), live_);
}

// The release of a whole analysis: the color pixels too, safe twice, refused for null.
TEST_F(ContextTest, ReleaseAnalysisFreesTheColorPixelsToo) {
    ColorImage img = MakeColor(4, 3, 90);
    ASSERT_EQ(IQ_InitContext(&img, &ctx_), IQ_OK);
    // A real node behind the sentinel, so the release has to free the whole list and not just its
    // head.
    ASSERT_EQ(IQ_PushEdit(ctx_.slots[3].track.edits, 1, 1, 7), IQ_OK);
    EXPECT_EQ(IQ_ReleaseAnalysis(&ctx_), IQ_OK);
    EXPECT_EQ(ctx_.color.pixels, nullptr);
    EXPECT_EQ(ctx_.gray.pixels, nullptr);
    EXPECT_EQ(iqtest::LiveBlocks(), live_);
    // The first call left null pointers behind, which is what makes a second one harmless.
    EXPECT_EQ(IQ_ReleaseAnalysis(&ctx_), IQ_OK);
    EXPECT_EQ(IQ_ReleaseAnalysis(nullptr), IQ_BAD_PARAM);
}

// Edge tables: rows below trackFromRow have no array; a slot whose tracking stopped early
// has no table at all. Everything but the color pixels and the plain fields goes.
TEST_F(ContextTest, ReleaseFreesEdgeTablesListsAndGray) {
    ColorImage img = MakeColor(3, 3, 40);
    ASSERT_EQ(IQ_InitContext(&img, &ctx_), IQ_OK);
    WedgeTrack& t = ctx_.slots[2].track;
    t.trackFromRow = 2;
    t.rowCapacity = 6;
    t.edgeCounts = static_cast<uint8_t*>(IQ_Alloc(6));
    t.edgeRows = static_cast<uint32_t**>(IQ_Alloc(6 * sizeof(uint32_t*)));
    for (uint32_t r = 0; r < 6; ++r) {
        // Rows 2, 3 and 5 get an array; rows 0 and 1 lie below trackFromRow, and row 4 is a gap
        // inside the tracked range, so the release must cope with null entries there too.
        t.edgeRows[r] = r >= 2 && r != 4 ? static_cast<uint32_t*>(IQ_Alloc(10 * 4)) : nullptr;
    }
    WedgeTrack& counts = ctx_.slots[5].track;  // counts only, no rows
    counts.edgeCounts = static_cast<uint8_t*>(IQ_Alloc(3));
    ASSERT_EQ(IQ_PushEdit(ctx_.slots[0].track.edits, 1, 2, 3), IQ_OK);
    ASSERT_EQ(IQ_PushEdit(ctx_.slots[0].track.edits, 4, 5, 6), IQ_OK);
    ctx_.chartSpan = 12.25;

    ASSERT_EQ(IQ_ReleaseContext(&ctx_), IQ_OK);
    // Before the release there were 16 blocks: color, gray, six sentinels, two pushed edits, two
    // tables and three rows for slot 2, and the counts of slot 5.
    EXPECT_EQ(iqtest::LiveBlocks(), live_ + 1);  // the color pixels only
    EXPECT_EQ(ctx_.color.pixels, img.pixels);
    EXPECT_EQ(ctx_.color.width, 3u);
    EXPECT_EQ(ctx_.gray.pixels, nullptr);
    EXPECT_EQ(ctx_.gray.width, 3u);
    for (uint32_t s = 0; s < IQ_SLOT_COUNT; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(ctx_.slots[s].track.edits, nullptr);
        EXPECT_EQ(ctx_.slots[s].track.edgeCounts, nullptr);
        EXPECT_EQ(ctx_.slots[s].track.edgeRows, nullptr);
    }
    // The reference t is still valid, because the slots are part of the context itself and only
    // the memory they point to was freed.
    EXPECT_EQ(t.trackFromRow, 2u);
    EXPECT_EQ(t.rowCapacity, 6u);
    EXPECT_EQ(t.expectedEdges, 9);
    EXPECT_EQ(ctx_.chartSpan, 12.25);

    // Ready for the next pass.
    ASSERT_EQ(IQ_InitContext(&img, &ctx_), IQ_OK);
    EXPECT_NE(ctx_.slots[0].track.edits, nullptr);
    EXPECT_NE(ctx_.gray.pixels, nullptr);
}

// Unlike IQ_ReleaseContext, which keeps the gray sizes for the next pass, this call clears them,
// even when there were no pixels to free.
TEST(FreeGray, FreesPixelsAndZeroesSizes) {
    const long live = iqtest::LiveBlocks();
    GrayImage g = {4, 2, static_cast<uint8_t*>(IQ_Alloc(8))};
    ASSERT_EQ(IQ_FreeGray(&g), IQ_OK);
    EXPECT_EQ(g.pixels, nullptr);
    EXPECT_EQ(g.width, 0u);
    EXPECT_EQ(g.height, 0u);
    EXPECT_EQ(iqtest::LiveBlocks(), live);
    GrayImage empty = {3, 3, nullptr};
    ASSERT_EQ(IQ_FreeGray(&empty), IQ_OK);
    EXPECT_EQ(empty.width, 0u);
}

// ---- Edit lists ----

class EditListTest : public testing::Test {
protected:
    void SetUp() override {
        memset(&ctx_, 0, sizeof ctx_);
        live_ = iqtest::LiveBlocks();
        // The smallest image that lets the set-up succeed; it is needed only to obtain the
        // sentinels.
        ColorImage img = MakeColor(1, 1, 0);
        ASSERT_EQ(IQ_InitContext(&img, &ctx_), IQ_OK);
        // Borrowed from slot 0; the context still owns the list and frees it in TearDown.
        list_ = ctx_.slots[0].track.edits;
    }
    void TearDown() override {
        ReleaseAll(&ctx_);
        EXPECT_EQ(iqtest::LiveBlocks(), live_) << "blocks leaked";
    }
    void Push(const std::vector<Edit>& edits) {
        for (const Edit& e : edits) ASSERT_EQ(IQ_PushEdit(list_, e.x, e.y, e.value), IQ_OK);
    }
    AnalysisContext ctx_;
    long live_ = 0;
    PixelEditList list_ = nullptr;
};

TEST_F(EditListTest, PushKeepsOrderAndLowEightBits) {
    ASSERT_EQ(IQ_PushEdit(list_, 1, 2, 30), IQ_OK);
    // Only the low byte is stored: 0x1FF becomes 255, and the 256 below becomes 0.
    ASSERT_EQ(IQ_PushEdit(list_, 3, 4, 0x1FF), IQ_OK);
    ASSERT_EQ(IQ_PushEdit(list_, 1, 2, 256), IQ_OK);  // the same pixel again: kept apart
    EXPECT_EQ(Walk(list_), (std::vector<Edit>{{1, 2, 30}, {3, 4, 255}, {1, 2, 0}}));
    EXPECT_EQ(list_->x, 0u);  // the sentinel stays blank
    EXPECT_EQ(list_->value, 0);
}

TEST_F(EditListTest, RemoveMiddleKeepsTheOthersInOrder) {
    Push({{1, 7, 11}, {2, 7, 22}, {3, 7, 33}});
    // Both bounds are exclusive: of columns 1, 2 and 3 in row 7, only 2 lies strictly between 1
    // and 3.
    ASSERT_EQ(IQ_RemoveEdits(list_, 7, 1, 3), IQ_OK);
    EXPECT_EQ(Walk(list_), (std::vector<Edit>{{1, 7, 11}, {3, 7, 33}}));
}

// Strict bounds, one row only, unsigned comparison.
TEST_F(EditListTest, RemoveBounds) {
    // One removal and the edits that must survive it, in their original order.
    struct Case {
        const char* name;
        uint32_t row, fromX, toX;
        std::vector<Edit> left;
    };
    // Pixel (6, 4) occurs twice, apart from each other, so a removal has to go on after its first
    // match; (6, 3) and (7, 5) have matching columns in other rows and must stay.
    const std::vector<Edit> all = {{5, 4, 1}, {6, 4, 2}, {6, 3, 3}, {7, 4, 4},
                                   {8, 4, 5}, {7, 5, 6}, {6, 4, 7}};
    const Case cases[] = {
        {"5 to 6 removes nothing", 4, 5, 6, all},
        {"5 to 8: columns 6 and 7 of that row",
         4,
         5,
         8,
         {{5, 4, 1}, {6, 3, 3}, {8, 4, 5}, {7, 5, 6}}},
        {"other row", 3, 5, 8, {{5, 4, 1}, {6, 4, 2}, {7, 4, 4}, {8, 4, 5}, {7, 5, 6}, {6, 4, 7}}},
        {"reversed bounds", 4, 8, 5, all},
        {"row without edits", 9, 0, 100, all},
        {"whole row", 4, 0, 0xFFFFFFFFu, {{6, 3, 3}, {7, 5, 6}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Push(all);
        ASSERT_EQ(IQ_RemoveEdits(list_, c.row, c.fromX, c.toX), IQ_OK);
        EXPECT_EQ(Walk(list_), c.left);
        // Rows 3, 4 and 5 are the only ones used and their columns run from 5 to 8, so these three
        // calls clear whatever the case left and the next one starts empty.
        ASSERT_EQ(IQ_RemoveEdits(list_, 3, 0, 100), IQ_OK);  // empty the list again
        ASSERT_EQ(IQ_RemoveEdits(list_, 4, 0, 100), IQ_OK);
        ASSERT_EQ(IQ_RemoveEdits(list_, 5, 0, 100), IQ_OK);
        EXPECT_EQ(list_->next, list_);
        EXPECT_EQ(list_->prev, list_);
    }
    EXPECT_EQ(IQ_RemoveEdits(nullptr, 0, 0, 1), IQ_BAD_PARAM);
}

TEST_F(EditListTest, PushNoMemoryLeavesTheList) {
    Push({{1, 1, 1}, {2, 2, 2}});
    IqStatus st = IQ_OK;
    const long failures = iqtest::SweepAllocationFailures(
        [&] { st = IQ_PushEdit(list_, 9, 9, 9); },
        [&](long) {
            EXPECT_EQ(st, IQ_NO_MEMORY);
            // A push that fails must not have linked anything, in either direction, as Walk checks
            // both.
            EXPECT_EQ(Walk(list_), (std::vector<Edit>{{1, 1, 1}, {2, 2, 2}}));
        });
    EXPECT_EQ(failures, 1);
    // The run that succeeds adds the edit exactly once, so the failed attempt before it left no
    // second copy.
    EXPECT_EQ(Walk(list_), (std::vector<Edit>{{1, 1, 1}, {2, 2, 2}, {9, 9, 9}}));
}

}  // namespace
