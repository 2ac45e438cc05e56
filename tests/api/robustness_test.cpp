// robustness_test.cpp - damaged chart files: the calls answer with a failure code or a
// result, never crash or touch memory they do not own (run under the sanitizers in CI),
// and leave the file as it was whenever they fail.
#include <gtest/gtest.h>
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "api/analyze.h"
#include "api_support.h"
#include "fault_alloc.h"
#include "test_files.h"
#include "zr_sdk_iq.h"

namespace {

// Header fields whose damage is tried: everything but width and height, which would only
// make the reader allocate what a huge picture needs (tested on their own below).
const size_t kHeaderBytes[] = {0,  1,  2,  3,  4,  5,  10, 11, 12, 13, 14, 15, 16,
                               17, 26, 27, 28, 29, 30, 31, 34, 35, 36, 37, 38, 46};

void CheckCall(const std::string& path, const std::vector<uint8_t>& bytes, long live) {
    iqtest::WriteFileBytes(path, bytes);
    uint32_t results[3] = {7, 8, 9};
    const int32_t rc = IQ_GetResolution(path.c_str(), results);
    EXPECT_TRUE(rc == 0 || rc == 1) << rc;
    if (rc != 0) {
        EXPECT_EQ(results[0], 7u);
    }
    const int32_t orc = IQ_OptimizeResolution(path.c_str());
    EXPECT_TRUE(orc == 0 || orc == ZR_ERR_IQ_FAILED) << orc;
    if (orc != 0) {
        EXPECT_EQ(iqtest::ReadFileBytes(path), bytes);
    }
    EXPECT_EQ(iqtest::LiveBlocks(), live);
}

TEST(DamagedFiles, HeaderPixelAndLengthDamageIsSurvived) {
    iqtest::ScratchDir dir;
    const std::string original = dir.File("chart.bmp");
    iqtest::RenderChartFile(iqtest::Chart(800, 600, 0.7), original);
    const std::vector<uint8_t> good = iqtest::ReadFileBytes(original);
    const long live = iqtest::LiveBlocks();
    std::mt19937 rng(12345);
    const std::string path = dir.File("damaged.bmp");
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(testing::Message() << "round " << round);
        std::vector<uint8_t> bytes = good;
        const int kind = round % 3;
        if (kind == 0) {  // a few header bytes
            for (int k = 0; k < 3; ++k) {
                bytes[kHeaderBytes[rng() % (sizeof kHeaderBytes / sizeof kHeaderBytes[0])]] =
                    static_cast<uint8_t>(rng());
            }
        } else if (kind == 1) {  // a band of pixels through the bar and the wedges
            const size_t at = 54 + rng() % (bytes.size() - 54 - 4096);
            for (size_t i = 0; i < 4096; ++i) bytes[at + i] = static_cast<uint8_t>(rng());
        } else {  // cut short anywhere, header included
            bytes.resize(rng() % bytes.size());
        }
        CheckCall(path, bytes, live);
    }
}

TEST(DamagedFiles, ImplausibleSizesAreRefusedOrReadSafely) {
    iqtest::ScratchDir dir;
    const std::string path = dir.File("sizes.bmp");
    const long live = iqtest::LiveBlocks();
    struct Case {
        uint32_t width, height, imageSize;
    } cases[] = {
        {0, 0, 0},           {0, 600, 0},         {800, 0, 0},         {1, 1, 0},
        {0x80000000u, 1, 0}, {1, 0x80000000u, 0}, {0xFFFFFFFFu, 1, 0}, {65536, 65536, 0},
        {700, 500, 12},      {3000, 2000, 0},  // a short file that claims a larger picture: zero
                                               // rows
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        iqtest::BmpHeader h;
        h.width = c.width;
        h.height = c.height;
        h.imageSize = c.imageSize;
        CheckCall(path, iqtest::BuildBmp(h, std::vector<uint8_t>(4000, 180)), live);
    }
}

}  // namespace
