// bmp_rows_test.cpp - the row reader against the whole-file loader, and the block writer
// against the row-by-row writer: the same bytes for every layout of a file.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "fault_alloc.h"
#include "image/image.h"
#include "iq_alloc.h"
#include "test_files.h"

namespace {

using iqtest::BmpHeader;
using iqtest::BuildBmp;
using iqtest::ScratchDir;

std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1u;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        v[i] = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

struct FileCase {
    const char* name;
    uint32_t width, height;
    uint32_t headerSize, pixelOffset, imageSize;  // imageSize all ones: the pixel bytes
    double keep;                                  // fraction of the file kept
    long cutAt;                                   // or, when >= 0, the byte count kept
};

// A file of the case's layout with distinct bytes everywhere (padding included).
std::vector<uint8_t> MakeFile(const FileCase& c) {
    BmpHeader h;
    h.width = c.width;
    h.height = c.height;
    h.headerSize = c.headerSize;
    h.pixelOffset = c.pixelOffset;
    h.imageSize = c.imageSize;
    const size_t stride = (static_cast<size_t>(c.width) * 3 + 3) / 4 * 4;
    std::vector<uint8_t> f = BuildBmp(h, Bytes(stride * c.height, c.width + c.height));
    size_t n = c.cutAt >= 0 ? static_cast<size_t>(c.cutAt)
                            : static_cast<size_t>(static_cast<double>(f.size()) * c.keep);
    if (n < f.size()) f.resize(n);
    return f;
}

// Every row through IQ_ReadBmpRows (alone, in blocks of three and in pieces) equals the
// row IQ_ReadBmp loads, and so does the whole buffer of IQ_LoadBmpRows; the fields set and
// the statuses agree.
TEST(ReadBmpRows, SameBytesAsTheWholeLoad) {
    const FileCase cases[] = {
        {"padding 0", 8, 5, 40, 54, 0xFFFFFFFFu, 1.0, -1},
        {"padding 1", 9, 5, 40, 54, 0xFFFFFFFFu, 1.0, -1},
        {"padding 2", 10, 5, 40, 54, 0xFFFFFFFFu, 1.0, -1},
        {"padding 3", 11, 6, 40, 54, 0xFFFFFFFFu, 1.0, -1},
        {"long header", 11, 6, 124, 138, 0xFFFFFFFFu, 1.0, -1},
        {"image size 0", 11, 6, 40, 54, 0, 1.0, -1},
        {"image size too small", 11, 6, 40, 54, 7, 1.0, -1},
        {"cut inside a row", 11, 6, 40, 54, 0xFFFFFFFFu, 0.7, -1},
        {"cut inside the padding", 11, 6, 40, 54, 0xFFFFFFFFu, 1.0, 54 + 36 * 3 + 34},
        {"cut at a row's end", 11, 6, 40, 54, 0xFFFFFFFFu, 1.0, 54 + 36 * 4},
        {"cut in the header", 11, 6, 40, 54, 0xFFFFFFFFu, 1.0, 30},
        {"one column", 1, 7, 40, 54, 0xFFFFFFFFu, 1.0, -1},
        {"no columns", 0, 7, 40, 54, 0xFFFFFFFFu, 1.0, -1},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string path = dir.File("f.bmp");
        iqtest::WriteFileBytes(path, MakeFile(c));

        ColorImage whole = {};
        ColorImage rows = {};
        int32_t wholeOutcome = -1;
        int32_t rowsOutcome = -1;
        const IqStatus ws = IQ_ReadBmpWhy(path.c_str(), &whole, &wholeOutcome);
        BmpRowFile file;
        const IqStatus rs = IQ_OpenBmpRows(path.c_str(), &file, &rows, &rowsOutcome);
        ASSERT_EQ(rs, ws);
        EXPECT_EQ(rowsOutcome, wholeOutcome);
        EXPECT_EQ(rows.width, whole.width);
        EXPECT_EQ(rows.height, whole.height);
        EXPECT_EQ(rows.bytesPerPixel, whole.bytesPerPixel);
        EXPECT_EQ(rows.pixelCount, whole.pixelCount);
        EXPECT_EQ(rows.dataSize, whole.dataSize);
        EXPECT_EQ(rows.pixels, nullptr);
        if (ws != IQ_OK) continue;

        const uint32_t rowBytes = whole.width * 3;
        for (uint32_t y = 0; y < whole.height; ++y) {
            const uint8_t* want = whole.pixels + static_cast<size_t>(y) * rowBytes;
            std::vector<uint8_t> got(rowBytes + 1, 0xA5);
            ASSERT_EQ(IQ_ReadBmpRows(&file, y, 1, 0, rowBytes, got.data()), IQ_OK);
            EXPECT_EQ(memcmp(got.data(), want, rowBytes), 0) << "row " << y;
            EXPECT_EQ(got[rowBytes], 0xA5) << "wrote past the row";
            if (rowBytes > 4) {  // a piece from byte 2
                ASSERT_EQ(IQ_ReadBmpRows(&file, y, 1, 2, rowBytes - 3, got.data()), IQ_OK);
                EXPECT_EQ(memcmp(got.data(), want + 2, rowBytes - 3), 0) << "piece of row " << y;
            }
        }
        // Three rows in one read: image row y + j at (2 - j) strides.
        const uint32_t stride = (rowBytes + 3) / 4 * 4;
        for (uint32_t y = 0; y + 3 <= whole.height && rowBytes > 0; ++y) {
            std::vector<uint8_t> got(2 * stride + rowBytes);
            ASSERT_EQ(IQ_ReadBmpRows(&file, y, 3, 0, rowBytes, got.data()), IQ_OK);
            for (uint32_t j = 0; j < 3; ++j) {
                EXPECT_EQ(memcmp(got.data() + (2 - j) * stride,
                                 whole.pixels + static_cast<size_t>(y + j) * rowBytes, rowBytes),
                          0)
                    << "row " << y + j << " of the block at " << y;
            }
        }
        // The whole load through the row file: every byte of the buffer as IQ_ReadBmp's.
        ColorImage loaded = rows;
        ASSERT_EQ(IQ_LoadBmpRows(&file, &loaded), IQ_OK);
        EXPECT_EQ(loaded.dataSize, whole.dataSize);
        EXPECT_EQ(memcmp(loaded.pixels, whole.pixels, whole.dataSize), 0);
        IQ_FreeNull(&loaded.pixels);
        uint8_t one = 0;
        EXPECT_EQ(IQ_ReadBmpRows(&file, whole.height, 1, 0, 1, &one), IQ_FAIL);
        EXPECT_EQ(IQ_ReadBmpRows(&file, 0, 1, rowBytes, 1, &one), IQ_FAIL);
        EXPECT_EQ(IQ_CloseBmpRows(&file), IQ_OK);
        IQ_FreeNull(&whole.pixels);
    }
}

TEST(ReadBmpRows, RefusedFilesAndNoMemory) {
    ScratchDir dir;
    const std::string path = dir.File("f.bmp");
    iqtest::WriteFileBytes(path, iqtest::EncodeBmp24(3, 2, Bytes(18, 3)));
    BmpRowFile file;
    ColorImage img = {};
    EXPECT_EQ(IQ_OpenBmpRows(nullptr, &file, &img, nullptr), IQ_BAD_PARAM);
    int32_t outcome = IQ_BMP_NOT_RUN;
    EXPECT_EQ(IQ_OpenBmpRows(dir.File("missing.bmp").c_str(), &file, &img, &outcome), IQ_FAIL);
    EXPECT_EQ(outcome, IQ_BMP_NOT_FOUND);
    EXPECT_EQ(IQ_OpenBmpRows(dir.path().c_str(), &file, &img, &outcome), IQ_FAIL);  // a folder
    EXPECT_EQ(outcome, IQ_BMP_CANNOT_OPEN);
    const long live = iqtest::LiveBlocks();
    IqStatus st = IQ_OK;
    const long failures = iqtest::SweepAllocationFailures(
        [&] {
            st = IQ_OpenBmpRows(path.c_str(), &file, &img, &outcome);
            if (st == IQ_OK) (void)IQ_CloseBmpRows(&file);
        },
        [&](long) {
            EXPECT_EQ(st, IQ_NO_MEMORY);
            EXPECT_EQ(outcome, IQ_BMP_NO_MEMORY);
            EXPECT_EQ(iqtest::LiveBlocks(), live);
        });
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(iqtest::LiveBlocks(), live);
}

// The gathered writer writes exactly the row-by-row writer's bytes, for every padding, for
// pictures of a few rows and of more rows than one batch of pieces holds (with and without
// padding pieces), and for empty pictures.
TEST(WriteBmpGathered, SameBytesAsRowByRow) {
    for (uint32_t width : {0u, 1u, 2u, 3u, 4u, 13u}) {
        for (uint32_t height : {0u, 1u, 7u, 63u, 64u, 200u}) {
            SCOPED_TRACE(testing::Message() << width << " x " << height);
            std::vector<uint8_t> px = Bytes(static_cast<size_t>(width) * height * 3 + 1, width);
            ColorImage img = {
                width, height, 3, width * height, static_cast<uint32_t>(px.size() - 1), px.data()};
            ScratchDir dir;
            const std::string a = dir.File("a.bmp");
            const std::string b = dir.File("b.bmp");
            ASSERT_EQ(IQ_WriteBmp(a.c_str(), &img), IQ_OK);
            ASSERT_EQ(IQ_WriteBmpGathered(b.c_str(), &img), IQ_OK);
            EXPECT_EQ(iqtest::ReadFileBytes(b), iqtest::ReadFileBytes(a));
        }
    }
}

}  // namespace
