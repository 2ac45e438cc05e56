// gray_fast_test.cpp - the integer gray conversion against the double formula, for every
// colour, in every arrangement the vector loop treats differently.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "image/image.h"
#include "iq_alloc.h"

namespace {

constexpr uint32_t kColours = 1u << 24;

// The reference value of one pixel, through the reference conversion of a 1 x 1 image.
uint8_t ReferenceGray(uint8_t b, uint8_t g, uint8_t r) {
    uint8_t px[3] = {b, g, r};
    ColorImage color = {1, 1, 3, 1, 3, px};
    GrayImage gray = {};
    EXPECT_EQ(IQ_ToGrayReference(&gray, &color), IQ_OK);
    const uint8_t v = gray.pixels[0];
    IQ_FreeNull(&gray.pixels);
    return v;
}

bool SumIsMultipleOf1000(uint32_t c) {
    const uint32_t b = c & 0xFFu, g = (c >> 8) & 0xFFu, r = c >> 16;
    return (587 * g + 299 * r + 114 * b) % 1000 == 0;
}

// Reports the first colour whose fast value differs from the reference.
void ExpectSameBytes(const std::vector<uint32_t>& order, const uint8_t* fast, const uint8_t* ref,
                     const char* what) {
    const size_t count = order.size();
    if (memcmp(fast, ref, count) == 0) return;
    for (size_t i = 0; i < count; ++i) {
        if (fast[i] != ref[i]) {
            ADD_FAILURE() << what << ": colour 0x" << std::hex << order[i] << std::dec << " at "
                          << i << ": fast " << +fast[i] << ", reference " << +ref[i];
            return;
        }
    }
}

// Runs both conversions over `order` (colours as 0xRRGGBB) laid out as one image of the
// given width and compares every byte; reports the first difference.
void ExpectSameOverColours(const std::vector<uint32_t>& order, uint32_t width) {
    const uint32_t count = static_cast<uint32_t>(order.size());
    ASSERT_EQ(count % width, 0u);
    std::vector<uint8_t> px(static_cast<size_t>(count) * 3);
    for (uint32_t i = 0; i < count; ++i) {
        px[3 * static_cast<size_t>(i)] = static_cast<uint8_t>(order[i] & 0xFFu);
        px[3 * static_cast<size_t>(i) + 1] = static_cast<uint8_t>((order[i] >> 8) & 0xFFu);
        px[3 * static_cast<size_t>(i) + 2] = static_cast<uint8_t>(order[i] >> 16);
    }
    ColorImage color = {width, count / width, 3, count, count * 3, px.data()};
    GrayImage fast = {};
    GrayImage ref = {};
    // The whole image through the colour pixels' gray source, the way the stages read it.
    const GraySource source = IQ_ColorGraySource(&color);
    const Rect all = {0, 0, color.width, color.height};
    ASSERT_EQ(IQ_CutGrayFrom(&source, &all, &fast), IQ_OK);
    ASSERT_EQ(IQ_ToGrayReference(&ref, &color), IQ_OK);
    EXPECT_EQ(fast.width, ref.width);
    EXPECT_EQ(fast.height, ref.height);
    ExpectSameBytes(order, fast.pixels, ref.pixels, "colour source");
    // Each vector kernel on its own (the best one is what the source took).
    std::vector<uint8_t> out(count);
    for (uint32_t kernel : {IQ_GRAY_KERNEL_SSE2, IQ_GRAY_KERNEL_SSSE3}) {
        ASSERT_EQ(IQ_GrayPixelsWith(kernel, px.data(), out.data(), count), IQ_OK);
        ExpectSameBytes(order, out.data(), ref.pixels,
                        kernel == IQ_GRAY_KERNEL_SSE2 ? "SSE2" : "SSSE3");
    }
    IQ_FreeNull(&fast.pixels);
    IQ_FreeNull(&ref.pixels);
}

// Every colour in counting order: vectors mix pixels that take the double formula with
// pixels that do not.
TEST(GrayPixels, EveryColourInCountingOrder) {
    std::vector<uint32_t> order(kColours);
    for (uint32_t c = 0; c < kColours; ++c) order[c] = c;
    ExpectSameOverColours(order, 4096);
}

// Every colour again, the sums that are multiples of 1000 gathered at the end, so that
// every other colour is computed by the integer path alone and every gathered one by the
// double path alone.
TEST(GrayPixels, EveryColourWithTheExactSumsApart) {
    std::vector<uint32_t> order;
    order.reserve(kColours);
    std::vector<uint32_t> exact;
    for (uint32_t c = 0; c < kColours; ++c) {
        (SumIsMultipleOf1000(c) ? exact : order).push_back(c);
    }
    EXPECT_GT(exact.size(), 16000u);  // every pure gray pixel is among them
    order.insert(order.end(), exact.begin(), exact.end());
    ExpectSameOverColours(order, 4096);
}

// Runs of pure gray pixels (whole vectors of them take their own path): every gray level
// repeated over two vectors, then all levels in order, then levels with one coloured pixel
// in each vector.
TEST(GrayPixels, RunsOfPureGray) {
    std::vector<uint32_t> order;
    for (uint32_t v = 0; v < 256; ++v) {
        for (int k = 0; k < 32; ++k) order.push_back(v * 0x010101u);
    }
    for (uint32_t v = 0; v < 256; ++v) order.push_back(v * 0x010101u);
    for (uint32_t v = 0; v < 256; ++v) {
        order.push_back((v % 7 == 0) ? (v * 0x010101u) ^ 0x000100u : v * 0x010101u);
    }
    while (order.size() % 64 != 0) order.push_back(0x7F7F7Fu);
    ExpectSameOverColours(order, 64);
}

// The documented values at every lane of a vector and in the scalar tail: runs of 1 to 70
// pixels starting at every byte offset of a 32-pixel block.
TEST(GrayPixels, KnownValuesAtEveryPositionAndLength) {
    struct Case {
        uint8_t b, g, r, want;
    };
    const Case cases[] = {
        {255, 255, 255, 255}, {100, 100, 100, 100}, {1, 1, 1, 0},     {127, 127, 127, 126},
        {128, 128, 128, 127}, {254, 254, 254, 253}, {0, 0, 255, 76},  {0, 255, 0, 149},
        {255, 0, 0, 29},      {0, 0, 0, 0},         {10, 20, 30, 21},
    };
    const uint32_t n = sizeof cases / sizeof cases[0];
    for (uint32_t start = 0; start < 32; ++start) {
        for (uint32_t len = 1; len <= 70; ++len) {
            std::vector<uint8_t> px(static_cast<size_t>(start + len) * 3);
            std::vector<uint8_t> want(start + len);
            for (uint32_t i = 0; i < start + len; ++i) {
                const Case& c = cases[(i * 7 + len) % n];
                px[3 * i] = c.b;
                px[3 * i + 1] = c.g;
                px[3 * i + 2] = c.r;
                want[i] = c.want;
            }
            for (uint32_t kernel : {IQ_GRAY_KERNEL_SSE2, IQ_GRAY_KERNEL_SSSE3}) {
                SCOPED_TRACE(kernel == IQ_GRAY_KERNEL_SSE2 ? "SSE2" : "SSSE3");
                std::vector<uint8_t> got(start + len + 1, 0xA5);
                ASSERT_EQ(IQ_GrayPixelsWith(kernel, px.data() + 3 * start, got.data() + start, len),
                          IQ_OK);
                for (uint32_t i = start; i < start + len; ++i) {
                    ASSERT_EQ(got[i], want[i]) << "start " << start << " len " << len << " i " << i;
                }
                EXPECT_EQ(got[start + len], 0xA5) << "wrote past the end";
                if (start > 0) {
                    EXPECT_EQ(got[start - 1], 0xA5) << "wrote before the start";
                }
            }
        }
    }
    for (const Case& c : cases) EXPECT_EQ(ReferenceGray(c.b, c.g, c.r), c.want);
}

TEST(GrayPixels, NullPointersAndEmptyRuns) {
    uint8_t px[3] = {1, 2, 3};
    uint8_t out[1] = {0};
    EXPECT_EQ(IQ_GrayPixels(nullptr, out, 1), IQ_BAD_PARAM);
    EXPECT_EQ(IQ_GrayPixels(px, nullptr, 1), IQ_BAD_PARAM);
    EXPECT_EQ(IQ_GrayPixels(nullptr, nullptr, 0), IQ_OK);
    EXPECT_EQ(IQ_GrayPixelsWith(3, px, out, 1), IQ_BAD_PARAM);
    EXPECT_EQ(out[0], 0);
}

}  // namespace
