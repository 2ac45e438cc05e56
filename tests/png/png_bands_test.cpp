// png_bands_test.cpp - zriq's PNG encoder: the rows filtered and deflated in bands on workers
// decode (libpng, which checks every chunk's CRC and the zlib stream's adler32) to exactly
// the pixels of libpng's own row-by-row encode, for any split of the rows.
#include <gtest/gtest.h>
#include <png.h>
#include <string.h>
#include <zlib.h>

#include <vector>

#include "png_encode.h"
#include "worker_pool.h"

namespace {

// B, G, R rows like a drawn-over photograph: smooth shading, noise, flat runs and a few
// rows equal to the one above (all-zero differences), so every kind of deflate block shows.
std::vector<uint8_t> Picture(uint32_t w, uint32_t h) {
    std::vector<uint8_t> bgr(static_cast<size_t>(w) * h * 3);
    uint32_t seed = 12345u + w * 31u + h;
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* row = bgr.data() + static_cast<size_t>(y) * w * 3;
        if (y % 7 == 3) {
            memcpy(row, row - static_cast<size_t>(w) * 3, static_cast<size_t>(w) * 3);
            continue;
        }
        for (uint32_t x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            const uint8_t noise = static_cast<uint8_t>(seed >> 24) & 15;
            const bool flat = (x / 64 + y / 16) % 3 == 0;
            row[3 * x] = flat ? 200 : static_cast<uint8_t>(x + noise);
            row[3 * x + 1] = flat ? 40 : static_cast<uint8_t>(y * 3 + noise);
            row[3 * x + 2] = flat ? 90 : static_cast<uint8_t>(x ^ y);
        }
    }
    return bgr;
}

// The PNG's pixels as B, G, R, or empty when libpng refuses the file.
std::vector<uint8_t> Decode(const std::vector<uint8_t>& png, uint32_t* w, uint32_t* h) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) return {};
    image.format = PNG_FORMAT_BGR;
    std::vector<uint8_t> bgr(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, bgr.data(), 0, nullptr) == 0) {
        png_image_free(&image);
        return {};
    }
    *w = image.width;
    *h = image.height;
    return bgr;
}

uint32_t Be32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

struct Chunk {
    size_t at;  // of its length field
    uint32_t length;
    std::string type;
};

std::vector<Chunk> Chunks(const std::vector<uint8_t>& png) {
    std::vector<Chunk> out;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t length = Be32(&png[at]);
        out.push_back({at, length, std::string(reinterpret_cast<const char*>(&png[at + 4]), 4)});
        at += 12 + size_t{length};
    }
    return out;
}

struct Size {
    uint32_t w, h;
};

// Odd sizes, one pixel, one row, fewer rows than bands, rows wider than the encoder's filter
// buffer, and a picture whose stream spans several IDAT chunks.
const Size kSizes[] = {{1, 1},   {7, 1},     {1, 9},     {5, 3},      {37, 29},
                       {64, 64}, {4001, 11}, {30000, 3}, {333, 1001}, {1500, 1000}};

TEST(PngBands, DecodeToTheReferencePixelsForEverySplit) {
    iqtools::WorkerPool pool(3);
    for (const Size& s : kSizes) {
        const std::vector<uint8_t> bgr = Picture(s.w, s.h);
        std::vector<uint8_t> reference;
        bool oom = true;
        ASSERT_TRUE(zriq::EncodePng(bgr.data(), s.w, s.h, nullptr, &reference, &oom));
        EXPECT_FALSE(oom);
        uint32_t rw = 0, rh = 0;
        const std::vector<uint8_t> pixels = Decode(reference, &rw, &rh);
        ASSERT_EQ(pixels, bgr) << s.w << "x" << s.h;  // the reference itself is lossless
        for (uint32_t bands : {1u, 2u, 4u, 7u}) {
            for (const ZR_SDK_IQ_Workers* workers :
                 {pool.workers(), static_cast<const ZR_SDK_IQ_Workers*>(nullptr)}) {
                SCOPED_TRACE(testing::Message() << s.w << "x" << s.h << ", " << bands
                                                << " bands, workers " << (workers != nullptr));
                std::vector<uint8_t> png;
                ASSERT_TRUE(
                    zriq::EncodePngInBands(bgr.data(), s.w, s.h, bands, workers, &png, &oom));
                uint32_t w = 0, h = 0;
                EXPECT_EQ(Decode(png, &w, &h), bgr);
                EXPECT_EQ(w, s.w);
                EXPECT_EQ(h, s.h);
                // The same header as the reference; IDATs of at most 1 MiB; IEND last and empty.
                ASSERT_GE(png.size(), 33u);
                EXPECT_EQ(memcmp(png.data(), reference.data(), 33), 0);
                const std::vector<Chunk> chunks = Chunks(png);
                ASSERT_GE(chunks.size(), 3u);
                EXPECT_EQ(chunks.front().type, "IHDR");
                EXPECT_EQ(chunks.back().type, "IEND");
                EXPECT_EQ(chunks.back().length, 0u);
                EXPECT_EQ(chunks.back().at + 12, png.size());
                for (size_t k = 1; k + 1 < chunks.size(); ++k) {
                    EXPECT_EQ(chunks[k].type, "IDAT");
                    EXPECT_LE(chunks[k].length, 1u << 20);
                }
            }
        }
    }
}

// A picture without pixels has no PNG: refused by both encoders, never a stream left open.
TEST(PngBands, NoPixelsNoPng) {
    iqtools::WorkerPool pool(2);
    const uint8_t bgr[3] = {1, 2, 3};
    for (const Size& s : {Size{0, 1}, Size{1, 0}, Size{0, 0}}) {
        std::vector<uint8_t> png;
        bool oom = true;
        EXPECT_FALSE(zriq::EncodePng(bgr, s.w, s.h, nullptr, &png, &oom)) << s.w << "x" << s.h;
        EXPECT_FALSE(zriq::EncodePngInBands(bgr, s.w, s.h, 4, pool.workers(), &png, &oom))
            << s.w << "x" << s.h;
        EXPECT_FALSE(oom);
    }
}

// The decode above checks the stream's adler32: a wrong one, under a CRC made to match, is
// refused, and so is a wrong CRC.
TEST(PngBands, TheDecoderChecksTheAdlerAndTheCrc) {
    iqtools::WorkerPool pool(3);
    const std::vector<uint8_t> bgr = Picture(61, 40);
    std::vector<uint8_t> png;
    bool oom = false;
    ASSERT_TRUE(zriq::EncodePngInBands(bgr.data(), 61, 40, 4, pool.workers(), &png, &oom));
    uint32_t w = 0, h = 0;
    ASSERT_EQ(Decode(png, &w, &h), bgr);
    const std::vector<Chunk> chunks = Chunks(png);
    ASSERT_GE(chunks.size(), 3u);
    const Chunk& idat = chunks[chunks.size() - 2];
    ASSERT_EQ(idat.type, "IDAT");
    ASSERT_GE(idat.length, 4u);
    const size_t crcAt = idat.at + 8 + idat.length;

    std::vector<uint8_t> badAdler = png;
    badAdler[crcAt - 1] ^= 1;  // the adler32's last byte
    const uLong crc = crc32(0, &badAdler[idat.at + 4], 4 + idat.length);
    for (int k = 0; k < 4; ++k) badAdler[crcAt + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
    EXPECT_TRUE(Decode(badAdler, &w, &h).empty());

    std::vector<uint8_t> badCrc = png;
    badCrc[crcAt + 3] ^= 1;
    EXPECT_TRUE(Decode(badCrc, &w, &h).empty());
}

}  // namespace
