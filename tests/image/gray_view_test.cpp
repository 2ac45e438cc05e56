// gray_view_test.cpp - the gray source's view of colour pixels in memory against the same
// pixels turned, cut and copied into an image of their own.
#include <gtest/gtest.h>
#include <stdint.h>

#include <vector>

#include "image/gray_source.h"
#include "image/turns.h"
#include "iq_alloc.h"

namespace {

struct Picture {
    uint32_t width, height;
    uint64_t stride;
    std::vector<uint8_t> bytes;
};

Picture Noise(uint32_t w, uint32_t h, uint64_t pad) {
    Picture p = {w, h, uint64_t{w} * 3 + pad, {}};
    p.bytes.resize(p.stride * h);
    uint32_t seed = w * 7919u + h;
    for (uint8_t& b : p.bytes) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return p;
}

// The view of `rect` of the picture turned `turn` quarter turns clockwise, as the finder
// frames it: pixel (x, y) of the turned picture at origin + x * stepX + y * stepY.
PixelView ViewOf(const Picture& p, uint32_t turn, const Rect& rect) {
    const int64_t s = static_cast<int64_t>(p.stride);
    const int64_t lastRow = (int64_t{p.height} - 1) * s, lastCol = (int64_t{p.width} - 1) * 3;
    int64_t origin = 0, sx = 3, sy = s;
    switch (turn) {
        case 1:
            origin = lastRow, sx = -s, sy = 3;
            break;
        case 2:
            origin = lastRow + lastCol, sx = -3, sy = -s;
            break;
        case 3:
            origin = lastCol, sx = s, sy = -3;
            break;
        default:
            break;
    }
    return {
        p.bytes.data(), origin + int64_t{rect.x} * sx + int64_t{rect.y} * sy, sx, sy, rect.width,
        rect.height};
}

// The same rectangle copied out of the turned picture, B G R, rows back to back.
std::vector<uint8_t> CopyOf(const Picture& p, uint32_t turn, const Rect& rect) {
    std::vector<uint8_t> out(size_t{rect.width} * rect.height * 3);
    for (uint32_t y = 0; y < rect.height; ++y) {
        for (uint32_t x = 0; x < rect.width; ++x) {
            uint32_t sx = 0, sy = 0;
            IQ_UnturnPoint(p.width, p.height, turn, rect.x + x, rect.y + y, &sx, &sy);
            for (size_t c = 0; c < 3; ++c) {
                out[(size_t{y} * rect.width + x) * 3 + c] = p.bytes[sy * p.stride + sx * 3 + c];
            }
        }
    }
    return out;
}

// Every turn, rows with and without gaps between them, rows longer than the pieces a view
// gathers at a time: the gray pixels of any rectangle of the view are those of its copy.
TEST(GrayView, AnyRectangleOfATurnedCutViewIsThatOfItsCopy) {
    for (const Picture& p : {Noise(37, 23, 0), Noise(41, 19, 5), Noise(700, 9, 3)}) {
        for (uint32_t turn = 0; turn < 4; ++turn) {
            uint32_t tw = 0, th = 0;
            IQ_TurnedSize(p.width, p.height, turn, &tw, &th);
            const Rect frame = {tw / 5, th / 4, tw - tw / 5 - 1, th - th / 4};
            const PixelView view = ViewOf(p, turn, frame);
            std::vector<uint8_t> copy = CopyOf(p, turn, frame);
            ColorImage image = {frame.width,
                                frame.height,
                                3,
                                frame.width * frame.height,
                                static_cast<uint32_t>(copy.size()),
                                copy.data()};
            const GraySource viewed = IQ_ViewGraySource(&view);
            const GraySource copied = IQ_ColorGraySource(&image);
            uint32_t w = 0, h = 0;
            ASSERT_TRUE(IQ_GraySourceSize(&viewed, &w, &h));
            EXPECT_EQ(w, frame.width);
            EXPECT_EQ(h, frame.height);
            EXPECT_TRUE(IQ_GraySourceHasPixels(&viewed));
            EXPECT_EQ(IQ_GrayInPlace(&viewed), nullptr);
            const Rect rects[] = {
                {0, 0, w, h}, {1, 2, w - 3, h - 2}, {w - 1, h - 1, 1, 1}, {0, h / 2, w, 1}};
            for (const Rect& r : rects) {
                std::vector<uint8_t> a(size_t{r.width} * r.height), b(a.size());
                ASSERT_EQ(IQ_ReadGray(&viewed, &r, a.data(), r.width), IQ_OK);
                ASSERT_EQ(IQ_ReadGray(&copied, &r, b.data(), r.width), IQ_OK);
                EXPECT_EQ(a, b) << p.width << "x" << p.height << " turn " << turn;
            }
            // Outside the view: refused as every backend refuses it.
            const Rect outside = {1, 0, w, 1};
            uint8_t row[1024];
            EXPECT_EQ(IQ_ReadGray(&viewed, &outside, row, sizeof row), IQ_FAIL);
            EXPECT_EQ(IQ_ReadGray(&copied, &outside, row, sizeof row), IQ_FAIL);
        }
    }
}

// A gray view reads the gray pixels of the turned, cut picture as they are.
TEST(GrayView, AGrayViewReadsItsPixelsAsTheyLie) {
    const uint32_t W = 29, H = 17;
    const uint64_t stride = W + 3;
    const Picture noise = Noise(static_cast<uint32_t>(stride), H, 0);  // bytes to use as gray
    for (uint32_t turn = 0; turn < 4; ++turn) {
        uint32_t tw = 0, th = 0;
        IQ_TurnedSize(W, H, turn, &tw, &th);
        const Rect frame = {2, 1, tw - 3, th - 2};
        const int64_t s = static_cast<int64_t>(stride);
        const int64_t lastRow = (int64_t{H} - 1) * s, lastCol = int64_t{W} - 1;
        const int64_t origins[4] = {0, lastRow, lastRow + lastCol, lastCol};
        const int64_t stepsX[4] = {1, -s, -1, s}, stepsY[4] = {s, 1, -s, -1};
        const PixelView view = {
            noise.bytes.data(),
            origins[turn] + int64_t{frame.x} * stepsX[turn] + int64_t{frame.y} * stepsY[turn],
            stepsX[turn],
            stepsY[turn],
            frame.width,
            frame.height};
        std::vector<uint8_t> expected(size_t{frame.width} * frame.height);
        for (uint32_t y = 0; y < frame.height; ++y) {
            for (uint32_t x = 0; x < frame.width; ++x) {
                uint32_t sx = 0, sy = 0;
                IQ_UnturnPoint(W, H, turn, frame.x + x, frame.y + y, &sx, &sy);
                expected[size_t{y} * frame.width + x] = noise.bytes[sy * stride + sx];
            }
        }
        const GraySource src = IQ_GrayViewSource(&view);
        std::vector<uint8_t> got(expected.size());
        const Rect all = {0, 0, frame.width, frame.height};
        ASSERT_EQ(IQ_ReadGray(&src, &all, got.data(), frame.width), IQ_OK);
        EXPECT_EQ(got, expected) << "turn " << turn;
        GrayImage cut = {0, 0, nullptr};
        const Rect part = {1, 1, frame.width - 2, 2};
        ASSERT_EQ(IQ_CutGrayFrom(&src, &part, &cut), IQ_OK);
        EXPECT_EQ(cut.pixels[0], expected[size_t{frame.width} + 1]);
        IQ_Free(cut.pixels);
    }
}

}  // namespace
