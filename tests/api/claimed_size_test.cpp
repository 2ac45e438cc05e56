// claimed_size_test.cpp - small files whose headers claim huge pictures: the memory of a
// call stays within a small multiple of the file's real size, whatever the header says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/analyze.h"
#include "api_support.h"
#include "fault_alloc.h"
#include "image/image.h"
#include "iq_alloc.h"
#include "test_files.h"
#include "zr_sdk_iq.h"

namespace {

using iqtest::Le32;

void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

struct Measured {
    int32_t measure, retouch;
    unsigned long long requested;  // bytes asked for by both calls together
    unsigned long long largest;    // the largest single request
};

Measured RunBothCalls(const std::string& path, const std::vector<uint8_t>& bytes) {
    iqtest::WriteFileBytes(path, bytes);
    const long live = iqtest::LiveBlocks();
    const unsigned long long before = iqtest::RequestedBytes();
    iqtest::ResetLargestRequest();
    uint32_t values[3] = {0, 0, 0};
    Measured m;
    m.measure = IQ_GetResolution(path.c_str(), values);
    m.retouch = IQ_OptimizeResolution(path.c_str());
    m.requested = iqtest::RequestedBytes() - before;
    m.largest = iqtest::LargestRequest();
    EXPECT_EQ(iqtest::LiveBlocks(), live);
    EXPECT_EQ(iqtest::ReadFileBytes(path), bytes);
    return m;
}

// Headers that claim far more rows than the file holds are refused before any buffer is
// taken; before, each of these cost hundreds of MiB to gigabytes.
TEST(ClaimedSize, HostileHeadersAreRefusedWithoutLargeAllocations) {
    iqtest::ScratchDir dir;
    const std::string chartPath = dir.File("chart.bmp");
    iqtest::RenderChartFile(iqtest::Chart(640, 480, 0.7), chartPath);
    const std::vector<uint8_t> chart = iqtest::ReadFileBytes(chartPath);
    ASSERT_EQ(chart.size(), 921654u);

    struct Case {
        const char* name;
        std::vector<uint8_t> file;
    };
    auto bare = [](uint32_t w, uint32_t h) {
        iqtest::BmpHeader hd;
        hd.width = w;
        hd.height = h;
        hd.imageSize = 0;
        return iqtest::BuildBmp(hd, {});
    };
    std::vector<uint8_t> wideBit = chart;
    PutLe32(wideBit, 18, Le32(chart, 18) | (1u << 18));  // 640 -> 262784
    std::vector<uint8_t> tall = chart;
    PutLe32(tall, 22, 0xFFFF);
    // Less than half of the padded rows: one byte short of the half.
    std::vector<uint8_t> underHalf = chart;
    underHalf.resize(54 + (chart.size() - 54) / 2 - 1);
    const Case cases[] = {
        {"54 bytes claiming 32768 x 43690", bare(32768, 43690)},
        {"54 bytes claiming 640 x 2236962", bare(640, 2236962)},
        {"a chart with a flipped width bit", wideBit},
        {"a chart with the height 0xFFFF", tall},
        {"a chart cut just below half of its rows", underHalf},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Measured m = RunBothCalls(dir.File("hostile.bmp"), c.file);
        EXPECT_EQ(m.measure, 1);
        EXPECT_EQ(m.retouch, ZR_ERR_IQ_FAILED);
        EXPECT_LE(m.requested, 2 * c.file.size() + 4096);
    }
}

// A file that holds just half of its rows is read (the missing rows as 0): its buffers stay
// within a few times the file's size.
TEST(ClaimedSize, HalfPresentFileIsReadWithBoundedMemory) {
    iqtest::ScratchDir dir;
    const std::string chartPath = dir.File("chart.bmp");
    iqtest::RenderChartFile(iqtest::Chart(640, 480, 0.7), chartPath);
    std::vector<uint8_t> half = iqtest::ReadFileBytes(chartPath);
    half.resize(54 + (half.size() - 54) / 2);
    ColorImage image = {};
    ASSERT_EQ(IQ_ReadBmp(dir.File("half.bmp").c_str(), &image), IQ_FAIL);  // absent yet
    iqtest::WriteFileBytes(dir.File("half.bmp"), half);
    iqtest::ResetLargestRequest();
    ASSERT_EQ(IQ_ReadBmp(dir.File("half.bmp").c_str(), &image), IQ_OK);
    EXPECT_LE(iqtest::LargestRequest(), 2 * half.size());
    IQ_FreeNull(&image.pixels);

    const Measured m = RunBothCalls(dir.File("half.bmp"), half);
    EXPECT_EQ(m.measure, 1);  // the bar's rows are not in the file
    EXPECT_EQ(m.retouch, ZR_ERR_IQ_FAILED);
    EXPECT_LE(m.largest, 2 * half.size());
    EXPECT_LE(m.requested, 2 * 3 * half.size());  // two calls, each color plus gray
}

}  // namespace
