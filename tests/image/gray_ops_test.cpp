// gray_ops_test.cpp - gray conversion, crops and the quarter and 45-degree turns.
#include <gtest/gtest.h>
#include <string.h>

#include <utility>
#include <vector>

#include "fault_alloc.h"
#include "image/image.h"
#include "iq_alloc.h"

namespace {

using Pos = std::pair<uint32_t, uint32_t>;  // (row, column)

// A gray image whose buffer comes from the allocation seam, as the library's own do.
GrayImage MakeGray(uint32_t width, uint32_t height, const std::vector<uint8_t>& bytes) {
    // The buffer is sized by bytes, not by width * height, so a caller may describe a small image
    // over a larger buffer; the diagonal turn needs that. The caller frees pixels with
    // IQ_FreeNull.
    GrayImage g = {width, height, static_cast<uint8_t*>(IQ_Alloc(bytes.size()))};
    // An empty vector may hand out a null data(), which memcpy must not be given even for zero
    // bytes.
    if (!bytes.empty()) memcpy(g.pixels, bytes.data(), bytes.size());
    return g;
}

// Copies width * height bytes as the image now describes them, rows back to back. The cast makes
// the product a size_t rather than a 32-bit one.
std::vector<uint8_t> Bytes(const GrayImage& g) {
    return std::vector<uint8_t>(g.pixels, g.pixels + static_cast<size_t>(g.width) * g.height);
}

// Wraps the vector's storage without copying it, so bytes must outlive the image and must not be
// resized meanwhile. The pixel count is a 32-bit product and may wrap: 65536 x 65536 gives 0,
// which RefusedSources relies on being harmless to build.
ColorImage ColorOver(std::vector<uint8_t>& bytes, uint32_t width, uint32_t height,
                     uint32_t bytesPerPixel) {
    ColorImage c = {
        width,       height, bytesPerPixel, width * height, static_cast<uint32_t>(bytes.size()),
        bytes.data()};
    return c;
}

// ---- Gray conversion ----

// Values just below an integer before truncation are the point of these cases.
TEST(ToGrayReference, WeightedSumTruncated) {
    struct Case {
        uint8_t b, g, r;
        uint8_t want;
    };
    // Truncation shows in the single channels: full green is 0.587 * 255 = 149.685 and gives 149,
    // where rounding would give 150. The grays show the double sum: 1, 1, 1 adds up to just under
    // 1 and gives 0, while 100 stays 100.
    const Case cases[] = {
        {255, 255, 255, 255}, {100, 100, 100, 100}, {1, 1, 1, 0},     {127, 127, 127, 126},
        {128, 128, 128, 127}, {254, 254, 254, 253}, {0, 0, 255, 76},  {0, 255, 0, 149},
        {255, 0, 0, 29},      {0, 0, 0, 0},         {10, 20, 30, 21},  // 11.74 + 8.97 + 1.14
    };
    for (const Case& c : cases) {
        // The unary plus promotes each uint8_t to int, so the trace prints a number instead of a
        // character.
        SCOPED_TRACE(testing::Message() << "B" << +c.b << " G" << +c.g << " R" << +c.r);
        std::vector<uint8_t> px = {c.b, c.g, c.r};
        ColorImage color = ColorOver(px, 1, 1, 3);
        GrayImage gray = {};
        ASSERT_EQ(IQ_ToGrayReference(&gray, &color), IQ_OK);
        EXPECT_EQ(gray.pixels[0], c.want);
        IQ_FreeNull(&gray.pixels);
    }
}

TEST(ToGrayReference, PixelsInRowOrderAndWiderPixels) {
    // 2 x 2 at 4 bytes per pixel: the fourth byte is skipped, rows stay top to bottom.
    std::vector<uint8_t> px = {0, 0, 255, 9, 255, 255, 255, 9, 0, 255, 0, 9, 1, 1, 1, 9};
    ColorImage color = ColorOver(px, 2, 2, 4);
    GrayImage gray = {};
    ASSERT_EQ(IQ_ToGrayReference(&gray, &color), IQ_OK);
    EXPECT_EQ(gray.width, 2u);
    EXPECT_EQ(gray.height, 2u);
    // Pure red gives 76, white 255, pure green 149 and (1, 1, 1) gives 0. Reading the pixels 3
    // bytes apart would pull the 9s into the channels and change these values.
    EXPECT_EQ(Bytes(gray), (std::vector<uint8_t>{76, 255, 149, 0}));
    IQ_FreeNull(&gray.pixels);
}

// A width of 0 with 5 rows is a success, not a refusal: the sizes are carried over and pixels is
// non-null, which keeps an empty result distinct from the null left when memory runs out.
TEST(ToGrayReference, EmptyImageGivesAValidBuffer) {
    std::vector<uint8_t> px;
    ColorImage color = ColorOver(px, 0, 5, 3);
    GrayImage gray = {};
    ASSERT_EQ(IQ_ToGrayReference(&gray, &color), IQ_OK);
    EXPECT_EQ(gray.width, 0u);
    EXPECT_EQ(gray.height, 5u);
    EXPECT_NE(gray.pixels, nullptr);
    IQ_FreeNull(&gray.pixels);
}

// Sources whose buffer could not hold the pixels: refused, the gray image untouched.
TEST(ToGrayReference, RefusedSources) {
    struct Case {
        const char* name;
        uint32_t width, height, bytesPerPixel, dataSize;
        IqStatus want;
    };
    // Each case isolates one check. 64 bytes are ample for 2 x 2 pixels of 2 bytes, so the pixel
    // size alone is refused; 11 is one short of 2 * 2 * 3 = 12; 65536 * 65536 is 2^32 and wraps to
    // 0; 65536 * 32768 is 2^31 and still fits, but three times that does not.
    const Case cases[] = {
        {"2 bytes per pixel", 2, 2, 2, 64, IQ_FAIL},
        {"buffer too short", 2, 2, 3, 11, IQ_FAIL},
        {"pixel count beyond 32 bits", 65536, 65536, 3, 64, IQ_FAIL},
        {"byte count beyond 32 bits", 65536, 32768, 3, 64, IQ_FAIL},
    };
    std::vector<uint8_t> px(64, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ColorImage color = ColorOver(px, c.width, c.height, c.bytesPerPixel);
        // ColorOver filled in the vector's real 64 bytes; the case's claimed size replaces it, so
        // the short buffer is short by its description only.
        color.dataSize = c.dataSize;
        // 7 and 8 are marker sizes: any write to the image before the refusal would show up in the
        // checks below.
        GrayImage gray = {7, 8, nullptr};
        const long live = iqtest::LiveBlocks();
        EXPECT_EQ(IQ_ToGrayReference(&gray, &color), c.want);
        EXPECT_EQ(gray.width, 7u);
        EXPECT_EQ(gray.height, 8u);
        EXPECT_EQ(gray.pixels, nullptr);
        EXPECT_EQ(iqtest::LiveBlocks(), live);
    }
    GrayImage gray = {};
    ColorImage color = ColorOver(px, 1, 1, 3);
    EXPECT_EQ(IQ_ToGrayReference(nullptr, &color), IQ_BAD_PARAM);
    EXPECT_EQ(IQ_ToGrayReference(&gray, nullptr), IQ_BAD_PARAM);
}

// Running out of memory differs from a refused source: the sizes are already those of the result,
// 3 x 4, while pixels is null. The status or the pointer tells the failure, not the sizes.
TEST(ToGrayReference, NoMemoryKeepsSizesWithoutBuffer) {
    std::vector<uint8_t> px(3 * 4 * 3, 50);
    ColorImage color = ColorOver(px, 3, 4, 3);
    const long live = iqtest::LiveBlocks();
    GrayImage gray = {};
    IqStatus st = IQ_OK;
    // The first callback is run again with an allocation failing until a run gets through; the
    // second checks the state after a failed run. The return value is the number of failed runs.
    const long failures = iqtest::SweepAllocationFailures(
        [&] {
            // Starting each run from a cleared image keeps sizes or a pointer from an earlier run
            // from satisfying the checks.
            gray = {};
            st = IQ_ToGrayReference(&gray, &color);
            if (st == IQ_OK) IQ_FreeNull(&gray.pixels);
        },
        [&](long) {
            EXPECT_EQ(st, IQ_NO_MEMORY);
            EXPECT_EQ(gray.width, 3u);
            EXPECT_EQ(gray.height, 4u);
            EXPECT_EQ(gray.pixels, nullptr);
            EXPECT_EQ(iqtest::LiveBlocks(), live);
        });
    // One failed run means the conversion allocates exactly once; a second allocation in it would
    // change this count.
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(st, IQ_OK);
}

// ---- Crop ----

// Source 4 x 3, pixel (r, c) = 10 r + c.
GrayImage CropSource() {
    // The tens digit names the row and the units digit the column, so a wrong byte in a crop tells
    // where it was read from. This holds for fewer than 10 columns.
    std::vector<uint8_t> b;
    for (uint32_t r = 0; r < 3; ++r) {
        for (uint32_t c = 0; c < 4; ++c) b.push_back(static_cast<uint8_t>(10 * r + c));
    }
    return MakeGray(4, 3, b);
}

TEST(CropGray, CopiesTheRectangle) {
    struct Case {
        const char* name;
        Rect rect;
        std::vector<uint8_t> want;
    };
    // Rectangles are x, y, width, height: the inner block {1, 1, 2, 2} takes columns 1 and 2 of
    // rows 1 and 2, hence 11, 12, 21, 22. The empty ones start at x = 4 and y = 3, exactly on the
    // edge, which is still inside.
    const Case cases[] = {
        {"whole image", {0, 0, 4, 3}, {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23}},
        {"one column", {2, 0, 1, 3}, {2, 12, 22}},
        {"last column", {3, 0, 1, 3}, {3, 13, 23}},
        {"one row", {0, 1, 4, 1}, {10, 11, 12, 13}},
        {"inner block", {1, 1, 2, 2}, {11, 12, 21, 22}},
        {"bottom-right corner", {3, 2, 1, 1}, {23}},
        {"zero width", {4, 0, 0, 3}, {}},
        {"zero height", {0, 3, 4, 0}, {}},
    };
    GrayImage src = CropSource();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GrayImage dst = {};
        ASSERT_EQ(IQ_CropGray(&dst, &c.rect, &src), IQ_OK);
        EXPECT_EQ(dst.width, c.rect.width);
        EXPECT_EQ(dst.height, c.rect.height);
        // An empty crop must have a buffer too. The test stops here on null because Bytes reads
        // through the pointer.
        ASSERT_NE(dst.pixels, nullptr);
        EXPECT_EQ(Bytes(dst), c.want);
        IQ_FreeNull(&dst.pixels);
    }
    IQ_FreeNull(&src.pixels);
}

TEST(CropGray, RectangleOutsideTheSourceFails) {
    // The first two are the full size shifted by one, so they end one column or one row too far.
    // {5, 0, 0, 1} is empty yet refused, because it starts beyond the edge at 4. The sums that
    // wrap must be judged by their true value, not by the small remainder.
    const Rect cases[] = {
        {1, 0, 4, 3},           {0, 1, 4, 3},           {4, 0, 1, 1}, {0, 3, 1, 1},
        {5, 0, 0, 1},           {0xFFFFFFFFu, 0, 2, 1},  // x + width wraps to 1
        {0, 0xFFFFFFFFu, 1, 2}, {0, 0, 0xFFFFFFFFu, 1},
    };
    GrayImage src = CropSource();
    for (const Rect& r : cases) {
        SCOPED_TRACE(testing::Message() << r.x << "," << r.y << " " << r.width << "x" << r.height);
        const long live = iqtest::LiveBlocks();
        GrayImage dst = {7, 8, nullptr};
        EXPECT_EQ(IQ_CropGray(&dst, &r, &src), IQ_FAIL);
        EXPECT_EQ(dst.width, 7u);
        EXPECT_EQ(dst.height, 8u);
        EXPECT_EQ(dst.pixels, nullptr);
        EXPECT_EQ(iqtest::LiveBlocks(), live);
    }
    GrayImage dst = {};
    const Rect r = {0, 0, 1, 1};
    EXPECT_EQ(IQ_CropGray(nullptr, &r, &src), IQ_BAD_PARAM);
    EXPECT_EQ(IQ_CropGray(&dst, nullptr, &src), IQ_BAD_PARAM);
    EXPECT_EQ(IQ_CropGray(&dst, &r, nullptr), IQ_BAD_PARAM);
    IQ_FreeNull(&src.pixels);
}

TEST(CropGray, NoMemoryLeavesNoBuffer) {
    GrayImage src = CropSource();
    const Rect r = {1, 1, 2, 2};
    // The source is allocated before this baseline, so its block is part of the count and must not
    // be freed until the sweep is over.
    const long live = iqtest::LiveBlocks();
    GrayImage dst = {};
    IqStatus st = IQ_OK;
    const long failures = iqtest::SweepAllocationFailures(
        [&] {
            dst = {};
            st = IQ_CropGray(&dst, &r, &src);
            if (st == IQ_OK) IQ_FreeNull(&dst.pixels);
        },
        [&](long) {
            EXPECT_EQ(st, IQ_NO_MEMORY);
            // Only the pointer is checked after a failure; unlike the conversion test, this one
            // makes no promise about the sizes.
            EXPECT_EQ(dst.pixels, nullptr);
            EXPECT_EQ(iqtest::LiveBlocks(), live);
        });
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(st, IQ_OK);
    IQ_FreeNull(&src.pixels);
}

// ---- Quarter turns ----

TEST(RotateGray, QuarterTurnsOfThreeByTwo) {
    // Rows (a, b, c) and (d, e, f).
    const std::vector<uint8_t> src = {'a', 'b', 'c', 'd', 'e', 'f'};
    struct Case {
        uint32_t direction;
        const char* want;  // rows of the 2 x 3 result, back to back
    };
    // Direction 0 is clockwise: each result row is a source column read upwards, giving da, eb,
    // fc. Direction 1 takes the columns from the last to the first, read downwards, giving cf, be,
    // ad.
    const Case cases[] = {{0, "daebfc"}, {1, "cfbead"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.direction);
        GrayImage g = MakeGray(3, 2, src);
        ASSERT_EQ(IQ_RotateGray(&g, c.direction, IQ_TURN_QUARTER), IQ_OK);
        EXPECT_EQ(g.width, 2u);
        EXPECT_EQ(g.height, 3u);
        EXPECT_EQ(Bytes(g), std::vector<uint8_t>(c.want, c.want + 6));
        IQ_FreeNull(&g.pixels);
    }
}

TEST(RotateGray, QuarterTurnsUndoEachOther) {
    // Unequal sides and 15 distinct bytes make a missed swap of width and height, or a misplaced
    // pixel, visible in the round trip.
    std::vector<uint8_t> src(5 * 3);
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i + 1);
    GrayImage g = MakeGray(5, 3, src);
    ASSERT_EQ(IQ_RotateGray(&g, IQ_TURN_CLOCKWISE, IQ_TURN_QUARTER), IQ_OK);
    ASSERT_EQ(IQ_RotateGray(&g, IQ_TURN_COUNTER_CLOCKWISE, IQ_TURN_QUARTER), IQ_OK);
    EXPECT_EQ(g.width, 5u);
    EXPECT_EQ(g.height, 3u);
    EXPECT_EQ(Bytes(g), src);
    IQ_FreeNull(&g.pixels);
}

// ---- 45-degree resampling ----

// The square source of side w + h - 1 with each byte naming its position (16 r + c), turned;
// the result decoded back to source positions, row by row.
std::vector<std::vector<Pos>> Diagonal(uint32_t w, uint32_t h, uint32_t direction,
                                       uint32_t* outW = nullptr, uint32_t* outH = nullptr) {
    // The diagonal turn of a w x h image reads from a square of this side. The encoding below
    // needs it to be at most 16, so that row and column each fit in four bits; the largest used
    // here is 6 + 6 - 1 = 11.
    const uint32_t s = w + h - 1;
    std::vector<uint8_t> square;
    for (uint32_t r = 0; r < s; ++r) {
        for (uint32_t c = 0; c < s; ++c) square.push_back(static_cast<uint8_t>(16 * r + c));
    }
    GrayImage g = MakeGray(s, s, square);
    // The buffer keeps all s * s bytes while the sizes now name the w x h region; the turn takes w
    // and h from the image and expects the square behind them.
    g.width = w;
    g.height = h;
    std::vector<std::vector<Pos>> rows;
    if (IQ_RotateGray(&g, direction, IQ_TURN_DIAGONAL) != IQ_OK) {
        // ASSERT macros return without a value and cannot be used in a function that returns one,
        // so the failure is recorded by hand and an empty table is returned.
        ADD_FAILURE() << "resampling failed";
        IQ_FreeNull(&g.pixels);
        return rows;
    }
    for (uint32_t r = 0; r < g.height; ++r) {
        std::vector<Pos> row;
        for (uint32_t c = 0; c < g.width; ++c) {
            // g now has the turned sizes, so its own width is the row stride. A byte of 33 decodes
            // to row 2, column 1.
            const uint8_t v = g.pixels[r * g.width + c];
            row.push_back({v / 16u, v % 16u});
        }
        rows.push_back(row);
    }
    // The sizes are taken from the image because a result without rows still has a width that the
    // table cannot show.
    if (outW != nullptr) *outW = g.width;
    if (outH != nullptr) *outH = g.height;
    IQ_FreeNull(&g.pixels);
    return rows;
}

TEST(RotateGray, DiagonalSampleTables) {
    struct Case {
        uint32_t w, h, direction;
        std::vector<std::vector<Pos>> want;
    };
    // For 3 x 2 counter-clockwise the result is 2 * 2 - 1 = 3 wide and 2 * 3 - 2 = 4 high. Its
    // first row goes from (0, 2) to (1, 3) in its even columns, with the in-between sample at (1,
    // 2). These tables are what pins down the odd columns; DiagonalGeometry skips them.
    const Case cases[] = {
        {2, 2, 0, {{{1, 0}, {1, 1}, {0, 1}}, {{2, 1}, {1, 1}, {1, 2}}}},
        {2, 2, 1, {{{0, 1}, {1, 1}, {1, 2}}, {{1, 0}, {1, 1}, {2, 1}}}},
        {3,
         2,
         1,
         {{{0, 2}, {1, 2}, {1, 3}},
          {{1, 1}, {1, 2}, {2, 2}},
          {{1, 1}, {2, 1}, {2, 2}},
          {{2, 0}, {2, 1}, {3, 1}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "W" << c.w << " H" << c.h << " dir " << c.direction);
        EXPECT_EQ(Diagonal(c.w, c.h, c.direction), c.want);
    }
}

// Sizes 2W-1 x 2H-2 (clockwise) and 2H-1 x 2W-2 (counter-clockwise); even columns step one
// pixel diagonally (up-right clockwise, down-right counter-clockwise), and two rows down
// the sampled diagonal has moved by one pixel across itself (down-right clockwise,
// down-left counter-clockwise). Every read stays inside the exact square.
TEST(RotateGray, DiagonalGeometry) {
    // Sides of 1 are included on purpose: clockwise with h = 1, or counter-clockwise with w = 1,
    // gives no rows, and then the size checks alone apply.
    for (uint32_t w = 1; w <= 6; ++w) {
        for (uint32_t h = 1; h <= 6; ++h) {
            for (uint32_t dir = 0; dir <= 1; ++dir) {
                SCOPED_TRACE(testing::Message() << "W" << w << " H" << h << " dir " << dir);
                uint32_t outW = 0, outH = 0;
                const std::vector<std::vector<Pos>> rows = Diagonal(w, h, dir, &outW, &outH);
                EXPECT_EQ(outW, dir == 0 ? 2 * w - 1 : 2 * h - 1);
                EXPECT_EQ(outH, dir == 0 ? 2 * h - 2 : 2 * w - 2);
                // One sign serves both directions: along a row the source row changes by dr, and
                // two rows down the source column changes by -dr.
                const int dr = dir == 0 ? -1 : 1;
                for (size_t r = 0; r < rows.size(); ++r) {
                    for (size_t c = 0; c + 2 < rows[r].size(); c += 2) {
                        // The positions are unsigned and dr may be -1, so the comparison is made
                        // in int.
                        EXPECT_EQ(static_cast<int>(rows[r][c + 2].first),
                                  static_cast<int>(rows[r][c].first) + dr);
                        EXPECT_EQ(rows[r][c + 2].second, rows[r][c].second + 1);
                    }
                    if (r + 2 < rows.size()) {
                        // Comparing the first column is enough, since the steps along each row are
                        // checked above and carry the shift to the other even columns.
                        const Pos a = rows[r][0], b = rows[r + 2][0];
                        EXPECT_EQ(b.first, a.first + 1);
                        EXPECT_EQ(static_cast<int>(b.second), static_cast<int>(a.second) - dr);
                    }
                }
            }
        }
    }
}

TEST(RotateGray, DiagonalWithoutRowsIsAnEmptyImage) {
    struct Case {
        uint32_t w, h, direction, outW;
    };
    // The height 2h - 2, or 2w - 2 counter-clockwise, is 0 when that side is 1. The width still
    // follows the formula: 2 * 4 - 1 = 7 for the side of 4, and 1 for a single pixel.
    const Case cases[] = {{4, 1, 0, 7}, {1, 4, 1, 7}, {1, 1, 0, 1}, {1, 1, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "W" << c.w << " H" << c.h << " dir " << c.direction);
        const uint32_t s = c.w + c.h - 1;
        // The buffer holds the whole square, 16 bytes for 4 x 1, although the image is described
        // as w x h.
        GrayImage g = MakeGray(c.w, c.h, std::vector<uint8_t>(s * s, 3));
        ASSERT_EQ(IQ_RotateGray(&g, c.direction, IQ_TURN_DIAGONAL), IQ_OK);
        EXPECT_EQ(g.width, c.outW);
        EXPECT_EQ(g.height, 0u);
        EXPECT_NE(g.pixels, nullptr);
        IQ_FreeNull(&g.pixels);
    }
}

// Refused turns leave the image exactly as it was: same buffer, same sizes, same bytes.
TEST(RotateGray, RefusedTurnsLeaveTheImage) {
    struct Case {
        const char* name;
        uint32_t w, h, direction, kind;
        IqStatus want;
    };
    // 40000 x 40000 would still fit as a pixel count, but its square has the side 79999 and about
    // 6.4 billion pixels. For the width 0x80000001 the turned width is 0x100000001, which would
    // wrap to 1.
    const Case cases[] = {
        {"direction 2", 3, 2, 2, 0, IQ_BAD_PARAM},
        {"kind 2", 3, 2, 0, 2, IQ_BAD_PARAM},
        {"zero width", 0, 2, 0, 0, IQ_FAIL},
        {"zero height", 3, 0, 1, 0, IQ_FAIL},
        {"zero width, diagonal", 0, 2, 1, 1, IQ_FAIL},
        {"quarter turn beyond 32 bits", 65536, 65536, 0, 0, IQ_FAIL},
        {"diagonal beyond 32 bits", 40000, 40000, 0, 1, IQ_FAIL},
        {"diagonal width beyond 32 bits", 0x80000001u, 1, 0, 1, IQ_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GrayImage g = MakeGray(1, 6, {1, 2, 3, 4, 5, 6});  // sizes below are never read through
        g.width = c.w;
        g.height = c.h;
        // A successful turn may replace the buffer, so the pointer itself is compared to show that
        // a refused one did not.
        uint8_t* before = g.pixels;
        const long live = iqtest::LiveBlocks();
        EXPECT_EQ(IQ_RotateGray(&g, c.direction, c.kind), c.want);
        EXPECT_EQ(g.pixels, before);
        EXPECT_EQ(g.width, c.w);
        EXPECT_EQ(g.height, c.h);
        // Six bytes are read by a fixed count, because the image's sizes no longer describe the
        // buffer.
        EXPECT_EQ(std::vector<uint8_t>(g.pixels, g.pixels + 6),
                  (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
        EXPECT_EQ(iqtest::LiveBlocks(), live);
        IQ_FreeNull(&g.pixels);
    }
    EXPECT_EQ(IQ_RotateGray(nullptr, 0, 0), IQ_BAD_PARAM);
}

TEST(RotateGray, NoMemoryLeavesTheImage) {
    const std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    for (uint32_t kind = 0; kind <= 1; ++kind) {
        SCOPED_TRACE(kind);
        const uint32_t w = kind == 0 ? 3 : 2;  // kind 1: 2 x 2 over the 3 x 3 square
        const uint32_t h = kind == 0 ? 3 : 2;
        GrayImage g = MakeGray(3, 3, src);
        g.width = w;
        g.height = h;
        uint8_t* before = g.pixels;
        const long live = iqtest::LiveBlocks();
        IqStatus st = IQ_OK;
        const long failures = iqtest::SweepAllocationFailures(
            [&] { st = IQ_RotateGray(&g, IQ_TURN_CLOCKWISE, kind); },  // only the last run succeeds
            [&](long) {
                EXPECT_EQ(st, IQ_NO_MEMORY);
                EXPECT_EQ(g.pixels, before);
                EXPECT_EQ(g.width, w);
                EXPECT_EQ(g.height, h);
                // All nine bytes are compared, also for the diagonal kind, where the sizes cover
                // just four of them.
                EXPECT_EQ(std::vector<uint8_t>(g.pixels, g.pixels + 9), src);
                EXPECT_EQ(iqtest::LiveBlocks(), live);
            });
        EXPECT_EQ(failures, 1);
        EXPECT_EQ(st, IQ_OK);
        // Frees whichever buffer the image holds after the successful turn, so this must go
        // through g and not through before.
        IQ_FreeNull(&g.pixels);
    }
}

// ---- Slot geometry ----

// Every pixel of every slot's wedge image maps back onto the gray pixel it was sampled
// from: the picture holds each pixel's index in two planes (low and high byte).
TEST(SlotGeometry, WedgeToImageUndoesCutWedge) {
    // 1600 pixels need more than one byte for an index, hence the two planes: pixel (5, 7) has
    // index 7 * 40 + 5 = 285, stored as 29 in the low plane and 1 in the high one.
    const uint32_t width = 40, height = 40;
    std::vector<uint8_t> lo(width * height), hi(width * height);
    for (uint32_t i = 0; i < width * height; ++i) {
        lo[i] = static_cast<uint8_t>(i);
        hi[i] = static_cast<uint8_t>(i >> 8);
    }
    const GrayImage loImage = {width, height, lo.data()};
    const GrayImage hiImage = {width, height, hi.data()};
    const Rect upright = {5, 7, 6, 9};
    // The square has the side 4 + 6 - 1 = 9 and starts width - 1 = 3 rows above the region's y, so
    // it covers rows 17 to 25 and stays inside the picture.
    const Rect diagonal = {5, 20, 4, 6};  // its square starts at row 17
    for (uint32_t slot = 0; slot < IQ_SLOT_COUNT; ++slot) {
        SCOPED_TRACE(slot);
        const Rect region = slot < 4 ? upright : diagonal;
        GrayImage a = {}, b = {};
        bool inA = false, inB = false;
        // Both planes are cut with the same slot and region, so equal positions in a and b come
        // from the same source pixel.
        ASSERT_EQ(IQ_CutWedge(&loImage, slot, &region, &a, &inA), IQ_OK);
        ASSERT_EQ(IQ_CutWedge(&hiImage, slot, &region, &b, &inB), IQ_OK);
        ASSERT_TRUE(inA && inB);
        // An empty wedge would skip the loops below and let the test pass without checking
        // anything.
        ASSERT_GT(a.width * a.height, 0u);
        for (uint32_t y = 0; y < a.height; ++y) {
            for (uint32_t x = 0; x < a.width; ++x) {
                uint32_t px = 0, py = 0;
                ASSERT_TRUE(IQ_WedgeToImage(slot, &region, x, y, width, height, &px, &py));
                const size_t at = static_cast<size_t>(y) * a.width + x;
                // The cast applies before the shift and the shift before the OR, so the high byte
                // is widened first and the two halves join into the index.
                const uint32_t index = a.pixels[at] | static_cast<uint32_t>(b.pixels[at]) << 8;
                ASSERT_EQ(py * width + px, index) << "wedge pixel " << x << ", " << y;
            }
        }
        (void)IQ_FreeGray(&a);
        (void)IQ_FreeGray(&b);
    }
}

// A region that is empty or does not lie inside the image is not cut: IQ_OK, *inside
// false and nothing allocated.
TEST(SlotGeometry, RegionsOutsideTheImageAreNotCut) {
    std::vector<uint8_t> bytes(20 * 20, 7);
    const GrayImage gray = {20, 20, bytes.data()};
    struct Case {
        uint32_t slot;
        Rect region;
    };
    // The regions of the two square cases lie inside the image themselves; it is the square that
    // does not fit. {0, 2, 4, 3} would start at row 2 - 3 = -1, and {10, 10, 6, 6} would end at
    // column 10 + 11 = 21 of 20.
    const Case cases[] = {
        {0, {0, 0, 0, 5}},            // empty
        {1, {15, 0, 6, 5}},           // one column too far right
        {3, {0, 16, 5, 5}},           // one row too far down
        {4, {0, 2, 4, 3}},            // its square would start above row 0
        {5, {10, 10, 6, 6}},          // its square of side 11 passes the right edge
        {4, {0, 0xFFFFFFFFu, 2, 2}},  // sums that would wrap in 32 bits
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        GrayImage wedge = {};
        // Starts as true so that the check below proves the call wrote false. The status is IQ_OK
        // here, so a caller has to look at this flag to know whether there is a wedge.
        bool inside = true;
        const long live = iqtest::LiveBlocks();
        EXPECT_EQ(IQ_CutWedge(&gray, c.slot, &c.region, &wedge, &inside), IQ_OK);
        EXPECT_FALSE(inside);
        EXPECT_EQ(wedge.pixels, nullptr);
        EXPECT_EQ(iqtest::LiveBlocks(), live);
        Rect cut;
        // The rectangle function must refuse the same regions as the cut, so that the two agree on
        // what lies inside.
        EXPECT_FALSE(IQ_SlotCutRect(c.slot, &c.region, gray.width, gray.height, &cut));
    }
}

}  // namespace
