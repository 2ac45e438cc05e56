// apply_edits_test.cpp - planned edits carried back through turn and crop into the colors.
#include <gtest/gtest.h>

#include <array>

#include "image/image.h"
#include "repair_fixture.h"

namespace {

using iqtest::RepairTest;
using Bgr = std::array<uint8_t, 3>;

// A context with a color image of one color and a gray image of one value, set apart so
// that the scaling factor is under the test's control, and an empty edit list per slot.
class Picture {
public:
    // The body can take color_.data() because color_ is initialised before it runs. The context
    // only borrows that buffer, so color_ must not be resized while the picture is in use.
    Picture(uint32_t width, uint32_t height, uint8_t channel = 100, uint8_t gray = 100)
        : color_(static_cast<size_t>(width) * height * 3, channel) {
        ctx_.color.width = width;
        ctx_.color.height = height;
        ctx_.color.bytesPerPixel = 3;
        ctx_.color.pixelCount = width * height;
        ctx_.color.dataSize = width * height * 3;
        ctx_.color.pixels = color_.data();
        ctx_.gray.width = width;
        ctx_.gray.height = height;
        // The gray pixels and the list heads come from IQ_Alloc because they belong to the
        // context, which the destructor hands to IQ_ReleaseContext.
        ctx_.gray.pixels = static_cast<uint8_t*>(IQ_Alloc(static_cast<size_t>(width) * height));
        memset(ctx_.gray.pixels, gray, static_cast<size_t>(width) * height);
        for (WedgeSlot& slot : ctx_.slots) {
            PixelEdit* s = static_cast<PixelEdit*>(IQ_Alloc(sizeof(PixelEdit)));
            memset(s, 0, sizeof(PixelEdit));
            // The head is a sentinel of a circular list: pointing at itself in both directions
            // means empty, and it holds no edit.
            s->prev = s;
            s->next = s;
            slot.track.edits = s;
        }
    }
    ~Picture() { (void)IQ_ReleaseContext(&ctx_); }
    // A copy would share the gray buffer and the list heads, and both destructors would release
    // them.
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    AnalysisContext* ctx() { return &ctx_; }
    // Without this call a region is all zero, and an edit in slot 0 then names the image pixel
    // directly.
    void SetRegion(uint32_t slot, Rect r) { ctx_.slots[slot].region = r; }
    void Push(uint32_t slot, uint32_t x, uint32_t y, uint32_t value) {
        ASSERT_EQ(IQ_PushEdit(ctx_.slots[slot].track.edits, x, y, value), IQ_OK);
    }
    size_t EditCount(uint32_t slot) {
        size_t n = 0;
        const PixelEdit* s = ctx_.slots[slot].track.edits;
        // The walk ends on coming back to the sentinel, which is not counted. The slot must have a
        // list head.
        for (const PixelEdit* e = s->next; e != s; e = e->next) ++n;
        return n;
    }
    void SetPixel(uint32_t x, uint32_t y, Bgr bgr, uint8_t gray) {
        // Rows are packed without padding, so one index serves both images: i for the gray byte
        // and i * 3 for the three channels.
        const size_t i = static_cast<size_t>(y) * ctx_.color.width + x;
        for (size_t k = 0; k < 3; ++k) color_[i * 3 + k] = bgr[k];
        ctx_.gray.pixels[i] = gray;
    }
    Bgr Pixel(uint32_t x, uint32_t y) const {
        const size_t i = (static_cast<size_t>(y) * ctx_.color.width + x) * 3;
        return {color_[i], color_[i + 1], color_[i + 2]};
    }
    const std::vector<uint8_t>& colors() const { return color_; }
    // Writable access lets a test restore touched bytes in place without building a new picture.
    std::vector<uint8_t>& colors() { return color_; }

private:
    AnalysisContext ctx_{};
    std::vector<uint8_t> color_;
};

using ApplyEdits = RepairTest;

TEST_F(ApplyEdits, ScalesEachChannelByTheValueOverTheGray) {
    // Each channel is multiplied by value / gray and truncated: 31 * 50 / 100 is 15.5 and gives
    // 15. The case of 49 going to 1 expects 0, not 1, because the factor is formed before the
    // multiplication. A gray of 0 gives black whatever the value, and results above 255 are held
    // at 255.
    struct Case {
        Bgr before;
        uint8_t gray, value;
        Bgr after;
    } cases[] = {
        {{200, 31, 100}, 100, 50, {100, 15, 50}},
        {{49, 49, 49}, 49, 1, {0, 0, 0}},  // 49 * (1 / 49) lies just below 1
        {{10, 20, 30}, 0, 200, {0, 0, 0}},
        {{200, 100, 127}, 100, 200, {255, 200, 254}},  // brightening saturates
        {{255, 255, 255}, 1, 255, {255, 255, 255}},
        {{7, 8, 9}, 100, 100, {7, 8, 9}},
        {{200, 100, 50}, 100, 0, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.gray) << " to " << int(c.value));
        Picture p(4, 4);
        p.SetPixel(1, 2, c.before, c.gray);
        p.Push(0, 1, 2, c.value);
        EXPECT_EQ(IQ_ApplyEdits(p.ctx()), IQ_OK);
        EXPECT_EQ(p.Pixel(1, 2), c.after);
        // An applied edit is also taken out of its list.
        EXPECT_EQ(p.EditCount(0), 0u);
    }
}

TEST_F(ApplyEdits, LeavesAllZeroNodesInTheList) {
    Picture p(8, 8);
    p.SetRegion(0, {2, 3, 4, 4});
    p.SetRegion(3, {1, 1, 4, 4});
    // A node with x, y and value all 0 is not treated as an edit and stays behind. It would
    // otherwise have turned pixel (2, 3) black.
    p.Push(0, 0, 0, 0);
    p.Push(0, 0, 0, 5);  // only its value is set: applied
    p.Push(3, 0, 0, 0);
    EXPECT_EQ(IQ_ApplyEdits(p.ctx()), IQ_OK);
    EXPECT_EQ(p.Pixel(2, 3), (Bgr{5, 5, 5}));
    EXPECT_EQ(p.EditCount(0), 1u);
    EXPECT_EQ(p.EditCount(3), 1u);
    const PixelEdit* kept = p.ctx()->slots[0].track.edits->next;
    // The three fields are unsigned, so for small values like these the sum is 0 only if each of
    // them is.
    EXPECT_EQ(kept->x + kept->y + kept->value, 0u);
    int changed = 0;
    for (uint8_t c : p.colors()) changed += c != 100;
    // Three changed bytes are one pixel, so slot 3's zero node touched nothing.
    EXPECT_EQ(changed, 3);
}

TEST_F(ApplyEdits, MapsEachSlotBackThroughItsTurn) {
    // Slots 0 and 1 only add the region's corner. Slot 2 undoes a turn: X = 10 + 5 - 1 - 1 = 13
    // and Y = 20 + 2 = 22. Slot 3 undoes the opposite one: X = 10 + 1 = 11 and Y = 20 + 7 - 1 - 2
    // = 24. The diagonal slots were resampled, so neighbouring wedge pixels may share an image
    // row: in slot 4, (1, 1), (2, 2) and (3, 2) all land on row 200.
    struct Case {
        uint32_t slot;
        Rect region;
        uint32_t x, y, X, Y;
    } cases[] = {
        {0, {10, 20, 5, 7}, 2, 1, 12, 21},     {1, {10, 20, 5, 7}, 2, 1, 12, 21},
        {2, {10, 20, 5, 7}, 2, 1, 13, 22},     {3, {10, 20, 5, 7}, 2, 1, 11, 24},
        {4, {100, 200, 4, 6}, 3, 2, 103, 200}, {4, {100, 200, 4, 6}, 1, 1, 101, 200},
        {4, {100, 200, 4, 6}, 2, 2, 102, 200}, {5, {100, 200, 4, 6}, 1, 1, 103, 198},
        {5, {100, 200, 4, 6}, 3, 2, 103, 200}, {5, {100, 200, 4, 6}, 2, 3, 102, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "slot " << c.slot << " x " << c.x << " y " << c.y);
        Picture p(120, 220);
        p.SetRegion(c.slot, c.region);
        p.Push(c.slot, c.x, c.y, 50);
        EXPECT_EQ(IQ_ApplyEdits(p.ctx()), IQ_OK);
        EXPECT_EQ(p.Pixel(c.X, c.Y), (Bgr{50, 50, 50}));
        // Counting over the whole picture catches a write to a second place, which looking at the
        // target pixel alone would miss.
        int changed = 0;
        for (uint8_t v : p.colors()) changed += v != 100;
        EXPECT_EQ(changed, 3);
    }
}

// Gray image whose pixel at index i holds the byte of i at bit `shift`.
std::vector<uint8_t> IndexBytes(uint32_t width, uint32_t height, uint32_t shift) {
    std::vector<uint8_t> v(static_cast<size_t>(width) * height);
    // One gray byte cannot hold an index above 255, so a caller cuts the same wedge from two such
    // images, with shift 0 and 8, and joins the bytes.
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i >> shift);
    return v;
}

// The wedge image of a slot, cut and turned from `bytes` as the analysis does it. Written
// out here on purpose, apart from IQ_CutWedge: the reference the write-back's inverse mapping
// (IQ_WedgeToImage) is held against.
std::vector<uint8_t> CutWedge(uint32_t slot, const Rect& r, std::vector<uint8_t> bytes,
                              uint32_t width, uint32_t height, uint32_t* ww, uint32_t* wh) {
    GrayImage src = {width, height, bytes.data()};
    GrayImage wedge = {};
    const uint32_t group = slot / 2;
    const uint32_t wedgeIndex = slot % 2;
    // The diagonal wedge is cut from a square large enough for the turned region: for {5, 20, 4,
    // 6} the side is 4 + 6 - 1 = 9 and the top row 20 - 4 + 1 = 17.
    const uint32_t s = r.width + r.height - 1;
    const Rect crop = group == 2 ? Rect{r.x, r.y - r.width + 1, s, s} : r;
    // EXPECT is used because this function returns a value, and ASSERT only compiles in functions
    // returning void.
    EXPECT_EQ(IQ_CropGray(&wedge, &crop, &src), IQ_OK);
    if (group == 1) {
        // Wedge 0 turns counter-clockwise (direction 1), wedge 1 clockwise.
        EXPECT_EQ(IQ_RotateGray(&wedge, wedgeIndex == 0 ? 1u : 0u, 0), IQ_OK);
    } else if (group == 2) {
        // The resampling turn is given the size of the region, not of the square crop, so both
        // fields are overwritten after the crop and before the call.
        wedge.width = r.width;
        wedge.height = r.height;
        // Wedge 0 is resampled clockwise (direction 0), wedge 1 counter-clockwise.
        EXPECT_EQ(IQ_RotateGray(&wedge, wedgeIndex, 1), IQ_OK);
    }
    *ww = wedge.width;
    *wh = wedge.height;
    std::vector<uint8_t> out;
    if (wedge.pixels != nullptr) {
        // The pixels are copied out because IQ_FreeGray below ends the life of the wedge buffer.
        out.assign(wedge.pixels, wedge.pixels + static_cast<size_t>(wedge.width) * wedge.height);
    }
    (void)IQ_FreeGray(&wedge);
    return out;
}

TEST_F(ApplyEdits, EveryWedgePixelLandsOnThePixelItWasSampledFrom) {
    const uint32_t width = 40, height = 40;
    // The 40 x 40 image has 1600 pixels, more than one byte can number, hence a low and a high
    // image.
    const std::vector<uint8_t> lo = IndexBytes(width, height, 0);
    const std::vector<uint8_t> hi = IndexBytes(width, height, 8);
    const Rect upright = {5, 7, 6, 9};
    const Rect diagonal = {5, 20, 4, 6};  // its square starts at row 17
    for (uint32_t slot = 0; slot < IQ_SLOT_COUNT; ++slot) {
        SCOPED_TRACE(slot);
        const Rect region = slot < 4 ? upright : diagonal;
        uint32_t ww = 0, wh = 0;
        const std::vector<uint8_t> wlo = CutWedge(slot, region, lo, width, height, &ww, &wh);
        const std::vector<uint8_t> whi = CutWedge(slot, region, hi, width, height, &ww, &wh);
        ASSERT_EQ(wlo.size(), static_cast<size_t>(ww) * wh);
        ASSERT_GT(wlo.size(), 0u);
        Picture p(width, height);
        p.SetRegion(slot, region);
        for (uint32_t y = 0; y < wh; ++y) {
            for (uint32_t x = 0; x < ww; ++x) {
                const size_t at = static_cast<size_t>(y) * ww + x;
                // Rebuilds the source index from its two bytes: for pixel 300 the low image holds
                // 44 and the high one 1, and 44 | 1 << 8 is 300.
                const size_t expected = wlo[at] | static_cast<size_t>(whi[at]) << 8;
                p.Push(slot, x, y, 50);
                ASSERT_EQ(IQ_ApplyEdits(p.ctx()), IQ_OK);
                size_t changed = 0, where = 0;
                for (size_t i = 0; i < p.colors().size(); ++i) {
                    if (p.colors()[i] != 100) {
                        ++changed;
                        where = i / 3;
                        // Restoring the byte lets one picture serve every wedge pixel; the gray
                        // image and the emptied list need no reset.
                        p.colors()[i] = 100;
                    }
                }
                ASSERT_EQ(changed, 3u) << "x " << x << " y " << y;
                // The index found in the written colors must equal the index the forward cut read,
                // which proves the two mappings inverse for this pixel.
                ASSERT_EQ(where, expected) << "x " << x << " y " << y;
            }
        }
    }
}

TEST_F(ApplyEdits, EveryEditScalesTheWorkingCopyAndTheLastOneWins) {
    struct Case {
        uint32_t firstSlot, secondSlot;
    } cases[] = {{0, 1}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.firstSlot << " then " << c.secondSlot);
        Picture p(8, 8, 200, 100);
        // Slot 1 starts at (1, 1), so its edit at (2, 2) and slot 0's edit at (3, 3) name the same
        // image pixel.
        p.SetRegion(1, {1, 1, 4, 4});
        const uint32_t shift = c.secondSlot == 1 ? 1 : 0;
        p.Push(c.firstSlot, 3, 3, 50);
        p.Push(c.secondSlot, 3 - shift, 3 - shift, 80);  // the same image pixel (3, 3)
        EXPECT_EQ(IQ_ApplyEdits(p.ctx()), IQ_OK);
        // Both edits start from the color before the call, 200, and the gray of 100. Neither sees
        // the other's result, and the later one overwrites: 200 * 80 / 100 = 160.
        EXPECT_EQ(p.Pixel(3, 3), (Bgr{160, 160, 160}));  // 200 * 0.8, not 100 * 0.8
    }
}

TEST_F(ApplyEdits, EditsOutsideTheImageAreDroppedUnapplied) {
    Picture p(10, 10);
    // The region reaches past the 10 x 10 image on purpose, so that one slot holds edits on both
    // sides of the border.
    p.SetRegion(0, {8, 8, 4, 4});
    p.Push(0, 2, 0, 50);  // X = 10
    p.Push(0, 0, 2, 50);  // Y = 10
    p.Push(0, 1, 1, 50);  // (9, 9): applied
    p.SetRegion(2, {0, 0, 2, 5});
    p.Push(2, 0, 5, 50);  // X = 0 + 2 - 1 - 5 below 0
    p.SetRegion(3, {0, 0, 5, 2});
    p.Push(3, 3, 0, 50);  // Y = 0 + 2 - 1 - 3 below 0
    p.SetRegion(4, {0, 0, 4, 6});
    p.Push(4, 4, 0, 50);  // Y = 0 - 2 + 0 below 0
    p.SetRegion(5, {0xFFFFFFF0u, 0, 4, 6});
    p.Push(5, 0, 0, 50);  // X beyond 32 bits
    EXPECT_EQ(IQ_ApplyEdits(p.ctx()), IQ_OK);
    int changed = 0;
    for (uint8_t v : p.colors()) changed += v != 100;
    // Of the eight edits only the one at (9, 9) may write, which changes three bytes.
    EXPECT_EQ(changed, 3);
    EXPECT_EQ(p.Pixel(9, 9), (Bgr{50, 50, 50}));
    // Dropped edits leave their lists just like applied ones, so a later call does not meet them
    // again.
    for (uint32_t s = 0; s < IQ_SLOT_COUNT; ++s) EXPECT_EQ(p.EditCount(s), 0u);
}

TEST_F(ApplyEdits, EmptyOrMissingListsChangeNothing) {
    Picture p(6, 6);
    // Slot 4 loses its list head while the other slots keep empty lists, so one call covers both
    // forms.
    IQ_FreeNull(&p.ctx()->slots[4].track.edits);
    EXPECT_EQ(IQ_ApplyEdits(p.ctx()), IQ_OK);
    for (uint8_t v : p.colors()) ASSERT_EQ(v, 100);
    EXPECT_EQ(IQ_ApplyEdits(nullptr), IQ_BAD_PARAM);
}

TEST_F(ApplyEdits, AFailedWorkingCopyChangesNothing) {
    Picture p(6, 6);
    p.Push(0, 1, 1, 50);
    p.Push(5, 1, 1, 50);
    // Armed only after both pushes, which allocate too; the next allocation is then the one that
    // fails. Passing 0 switches the failure off again before the checks.
    iqtest::FailAllocationAfter(1);
    EXPECT_EQ(IQ_ApplyEdits(p.ctx()), IQ_NO_MEMORY);
    iqtest::FailAllocationAfter(0);
    for (uint8_t v : p.colors()) ASSERT_EQ(v, 100);
    // The edits are still queued after the failure, so nothing planned is lost.
    EXPECT_EQ(p.EditCount(0), 1u);
    EXPECT_EQ(p.EditCount(5), 1u);
}

// Keeping the edits writes the same pixels, leaves every edit in its list and bounds per
// slot exactly the pixels its edits gave other bytes: an edit that writes the bytes already
// there (the value equal to the gray) widens nothing, and of two edits of one pixel each
// counts against the pixel as the pass left it.
TEST_F(ApplyEdits, KeepingWritesTheSamePixelsAndBoundsWhatChanged) {
    auto plan = [](Picture& p) {
        p.SetRegion(0, {2, 1, 6, 6});
        p.SetRegion(1, {0, 0, 8, 8});
        p.Push(0, 1, 1, 50);   // (3, 2)
        p.Push(0, 4, 3, 50);   // (6, 4)
        p.Push(0, 0, 5, 100);  // (2, 6): the value the pixel has, no change
        p.Push(1, 3, 2, 100);  // (3, 2) again, last: back to what the pass left
        p.Push(1, 7, 7, 100);  // no change
    };
    Picture plain(8, 8);
    plan(plain);
    ASSERT_EQ(IQ_ApplyEdits(plain.ctx()), IQ_OK);
    Picture kept(8, 8);
    plan(kept);
    Rect changed[IQ_SLOT_COUNT];
    memset(changed, 0xA5, sizeof changed);
    ASSERT_EQ(IQ_ApplyEditsKeeping(kept.ctx(), changed), IQ_OK);
    EXPECT_EQ(kept.colors(), plain.colors());
    EXPECT_EQ(kept.Pixel(3, 2), (Bgr{100, 100, 100}));
    EXPECT_EQ(kept.Pixel(6, 4), (Bgr{50, 50, 50}));
    EXPECT_EQ(kept.EditCount(0), 3u);
    EXPECT_EQ(kept.EditCount(1), 2u);
    const Rect want0 = {3, 2, 4, 3};  // (3, 2) to (6, 4)
    EXPECT_EQ(memcmp(&changed[0], &want0, sizeof want0), 0);
    for (uint32_t s = 1; s < IQ_SLOT_COUNT; ++s) EXPECT_EQ(changed[s].width, 0u) << s;
    // Kept, they are applied again the next time: to pixels already scaled.
    ASSERT_EQ(IQ_ApplyEditsKeeping(kept.ctx(), changed), IQ_OK);
    EXPECT_EQ(kept.EditCount(0), 3u);
}

}  // namespace
