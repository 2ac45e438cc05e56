// bmp_io_test.cpp - loading and storing BMP files: header fields, padding, limits, and the
// all-or-nothing replacement of the target file.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fault_alloc.h"
#include "image/image.h"
#include "iq_alloc.h"
#include "test_files.h"

namespace {

using iqtest::BmpHeader;
using iqtest::BuildBmp;
using iqtest::EncodeBmp24;
using iqtest::Le16;
using iqtest::Le32;
using iqtest::ReadFileBytes;
using iqtest::ScratchDir;
using iqtest::WriteFileBytes;

// Distinct nonzero bytes, so that a misplaced row or a stray zero shows.
std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(1 + (seed + i * 7) % 251);
    return v;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& v, size_t at, size_t n) {
    return std::vector<uint8_t>(v.data() + at, v.data() + at + n);
}

// A ColorImage over caller-owned bytes.
ColorImage ImageOver(std::vector<uint8_t>& bytes, uint32_t width, uint32_t height,
                     uint32_t bytesPerPixel) {
    ColorImage img = {};
    img.width = width;
    img.height = height;
    img.bytesPerPixel = bytesPerPixel;
    img.pixelCount = width * height;
    img.dataSize = static_cast<uint32_t>(bytes.size());
    img.pixels = bytes.data();
    return img;
}

// Pixel rows of a file: `topDown` rows stored bottom-up, each followed by `padByte` padding.
std::vector<uint8_t> FileRows(const std::vector<uint8_t>& topDown, uint32_t width, uint32_t height,
                              uint8_t padByte) {
    const size_t row = static_cast<size_t>(width) * 3;
    const size_t stride = (row + 3) / 4 * 4;
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < height; ++i) {
        const size_t at = row * (height - 1 - i);
        out.insert(out.end(), topDown.begin() + static_cast<ptrdiff_t>(at),
                   topDown.begin() + static_cast<ptrdiff_t>(at + row));
        out.insert(out.end(), stride - row, padByte);
    }
    return out;
}

struct Loaded {
    IqStatus status;
    ColorImage image;
    std::vector<uint8_t> pixels;  // copy of the first dataSize bytes on IQ_OK
};

Loaded Load(const std::string& path) {
    Loaded l;
    l.image = {};
    l.status = IQ_ReadBmp(path.c_str(), &l.image);
    if (l.status == IQ_OK) {
        l.pixels.assign(l.image.pixels, l.image.pixels + l.image.dataSize);
        IQ_FreeNull(&l.image.pixels);
    }
    return l;
}

Loaded LoadBytes(const ScratchDir& dir, const std::vector<uint8_t>& file) {
    const std::string path = dir.File("in.bmp");
    WriteFileBytes(path, file);
    return Load(path);
}

mode_t ModeOf(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// ---- Reading ----

TEST(ReadBmp, MissingPointersAreBadParam) {
    ColorImage img = {};
    EXPECT_EQ(IQ_ReadBmp(nullptr, &img), IQ_BAD_PARAM);
    EXPECT_EQ(IQ_ReadBmp("x.bmp", nullptr), IQ_BAD_PARAM);
}

TEST(ReadBmp, UnopenableFilesFail) {
    ScratchDir dir;
    ColorImage img = {};
    EXPECT_EQ(IQ_ReadBmp(dir.File("absent.bmp").c_str(), &img), IQ_FAIL);
    EXPECT_EQ(IQ_ReadBmp(dir.path().c_str(), &img), IQ_FAIL);  // a folder
    EXPECT_EQ(img.pixels, nullptr);
}

TEST(ReadBmp, ReadOnlyFileIsRefused) {
    if (!iqtest::PermissionsApply()) GTEST_SKIP() << "file permissions do not bind this user";
    ScratchDir dir;
    const std::string path = dir.File("ro.bmp");
    WriteFileBytes(path, EncodeBmp24(1, 1, {1, 2, 3}));
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    EXPECT_EQ(Load(path).status, IQ_FAIL);
}

// Files refused after they were opened: the reader sets what step 6 sets, allocates nothing.
TEST(ReadBmp, RefusedHeaders) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        bool fieldsSet;  // the header fields were taken before the refusal
        uint32_t width, height, bytesPerPixel;
        int64_t dataSize;  // -1: not looked at
    };
    BmpHeader bad;
    bad.sig1 = 'A';
    BmpHeader bits32;
    bits32.width = 2;
    bits32.height = 3;
    bits32.bitsPerPixel = 32;
    BmpHeader bits8 = bits32;
    bits8.bitsPerPixel = 8;
    BmpHeader negHeight;
    negHeight.width = 2;
    negHeight.height = 0xFFFFFFFEu;  // -2: a top-down file
    BmpHeader bigWidth;
    bigWidth.width = 0x80000000u;
    bigWidth.height = 1;
    BmpHeader rowsOverflow;  // width * height * 3 does not fit 32 bits
    rowsOverflow.width = 65536;
    rowsOverflow.height = 32768;
    BmpHeader strideOverflow;  // 3 * height fits, the padded 4 * height does not
    strideOverflow.width = 1;
    strideOverflow.height = 0x50000000u;
    const Case cases[] = {
        {"empty", {}, false, 0, 0, 0, 0},
        {"signature only", {'B', 'M'}, true, 0, 0, 0, 0},  // bit count reads as 0
        {"bad signature", BuildBmp(bad, {}), false, 0, 0, 0, 0},
        {"32 bits", BuildBmp(bits32, std::vector<uint8_t>(24, 9)), true, 2, 3, 4, 24},
        {"8 bits", BuildBmp(bits8, std::vector<uint8_t>(24, 9)), true, 2, 3, 1, 24},
        {"negative height", BuildBmp(negHeight, {}), true, 2, 0xFFFFFFFEu, 3, -1},
        {"width bit 31", BuildBmp(bigWidth, {}), true, 0x80000000u, 1, 3, -1},
        {"rows overflow", BuildBmp(rowsOverflow, {}), true, 65536, 32768, 3, -1},
        {"stride overflow", BuildBmp(strideOverflow, {}), true, 1, 0x50000000u, 3, -1},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const long live = iqtest::LiveBlocks();
        Loaded l = LoadBytes(dir, c.file);
        EXPECT_EQ(l.status, IQ_FAIL);
        EXPECT_EQ(l.image.pixels, nullptr);
        EXPECT_EQ(iqtest::LiveBlocks(), live);
        if (c.fieldsSet) {
            EXPECT_EQ(l.image.width, c.width);
            EXPECT_EQ(l.image.height, c.height);
            EXPECT_EQ(l.image.bytesPerPixel, c.bytesPerPixel);
            EXPECT_EQ(l.image.pixelCount, c.width * c.height);
            if (c.dataSize >= 0) {
                EXPECT_EQ(l.image.dataSize, static_cast<uint32_t>(c.dataSize));
            }
        } else {
            EXPECT_EQ(l.image.width, 0u);
            EXPECT_EQ(l.image.height, 0u);
        }
    }
}

// What the allocation hook saw of the file being read: whether a descriptor of it was open
// and whether it closes on exec.
std::string g_watched;
bool g_sawOpen = false;
bool g_closesOnExec = true;

void InspectOpenDescriptors() {
    DIR* d = opendir("/proc/self/fd");
    if (d == nullptr) return;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        const int fd = atoi(e->d_name);
        if (fd == dirfd(d)) continue;
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = readlink(link.c_str(), target, sizeof target);
        if (n <= 0 || std::string(target, static_cast<size_t>(n)) != g_watched) continue;
        g_sawOpen = true;
        const int flags = fcntl(fd, F_GETFD);
        if (flags < 0 || (flags & FD_CLOEXEC) == 0) g_closesOnExec = false;
    }
    closedir(d);
}

// The input stays open while the reader allocates its buffer; a child that another thread
// starts meanwhile must not inherit it.
TEST(ReadBmp, InputIsNotInheritedByChildren) {
    ScratchDir dir;
    char real[4096];
    ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
    g_watched = std::string(real) + "/in.bmp";
    WriteFileBytes(g_watched, EncodeBmp24(2, 2, Pattern(12)));
    g_sawOpen = false;
    g_closesOnExec = true;
    iqtest::SetAllocationHook(InspectOpenDescriptors);
    ColorImage img = {};
    const IqStatus st = IQ_ReadBmp(g_watched.c_str(), &img);
    iqtest::SetAllocationHook(nullptr);
    ASSERT_EQ(st, IQ_OK);
    IQ_FreeNull(&img.pixels);
    ASSERT_TRUE(g_sawOpen) << "no descriptor of the input was open during the allocation";
    EXPECT_TRUE(g_closesOnExec);
}

TEST(ReadBmp, RowsAreStoredBottomUp) {
    // Width 1, height 2: the file's first row is the image's last.
    ScratchDir dir;
    BmpHeader h;
    h.width = 1;
    h.height = 2;
    Loaded l = LoadBytes(dir, BuildBmp(h, {1, 2, 3, 0, 4, 5, 6, 0}));
    ASSERT_EQ(l.status, IQ_OK);
    const std::vector<uint8_t> want = {4, 5, 6, 1, 2, 3, 0, 0};
    EXPECT_EQ(l.pixels, want);
}

// Padding bytes (here 0xEE) are skipped, never stored; widths 1 to 4 have 1, 2, 3, 0 bytes.
TEST(ReadBmp, PaddingIsSkippedForWidthsOneToFour) {
    ScratchDir dir;
    for (uint32_t width = 1; width <= 4; ++width) {
        SCOPED_TRACE(width);
        const uint32_t height = 3;
        const uint32_t stride = (width * 3 + 3) / 4 * 4;
        const std::vector<uint8_t> topDown = Pattern(width * height * 3);
        BmpHeader h;
        h.width = width;
        h.height = height;
        Loaded l = LoadBytes(dir, BuildBmp(h, FileRows(topDown, width, height, 0xEE)));
        ASSERT_EQ(l.status, IQ_OK);
        EXPECT_EQ(l.image.width, width);
        EXPECT_EQ(l.image.height, height);
        EXPECT_EQ(l.image.bytesPerPixel, 3u);
        EXPECT_EQ(l.image.pixelCount, width * height);
        EXPECT_EQ(l.image.dataSize, stride * height);
        std::vector<uint8_t> rows(l.pixels.begin(), l.pixels.begin() + width * height * 3);
        EXPECT_EQ(rows, topDown);
        // The room after the rows holds no file byte.
        for (size_t i = width * height * 3; i < l.pixels.size(); ++i) EXPECT_EQ(l.pixels[i], 0);
    }
}

TEST(ReadBmp, ShortPixelDataLeavesTopRowsZero) {
    // Height 3, only the file's first (the image's bottom) row and most of the next present:
    // 13 of 24 padded bytes, just over the half a file must hold.
    ScratchDir dir;
    BmpHeader h;
    h.width = 2;
    h.height = 3;
    h.imageSize = 24;
    Loaded l = LoadBytes(dir, BuildBmp(h, {1, 2, 3, 4, 5, 6, 0xEE, 0xEE, 7, 8, 9, 10, 11}));
    ASSERT_EQ(l.status, IQ_OK);
    const std::vector<uint8_t> want = {0, 0, 0, 0,  0,  0,  // top row: not in the file
                                       7, 8, 9, 10, 11, 0,  // the row cut short
                                       1, 2, 3, 4,  5,  6,  // bottom row
                                       0, 0, 0, 0,  0,  0};
    EXPECT_EQ(l.pixels, want);
}

TEST(ReadBmp, HeaderCutShortReadsMissingFieldsAsZero) {
    // 34 bytes: the bit count is there, the image size field and everything after is not.
    // With a pixel offset of 0 the header's own bytes are the rows (a file must hold half of
    // its rows); the missing image size field reads as 0, so the size comes from the file
    // size field.
    ScratchDir dir;
    BmpHeader h;
    h.width = 2;
    h.height = 2;
    h.fileSize = 5;  // 5 - 0 bytes, below the rows
    h.pixelOffset = 0;
    std::vector<uint8_t> file = BuildBmp(h, {});
    file.resize(34);
    Loaded l = LoadBytes(dir, file);
    ASSERT_EQ(l.status, IQ_OK);
    EXPECT_EQ(l.image.dataSize, 12u);  // raised to width * height * 3
    // File row 0 (bytes 0-5, then 2 padding bytes) is the image's bottom row.
    std::vector<uint8_t> want = Slice(file, 8, 6);
    const std::vector<uint8_t> bottom = Slice(file, 0, 6);
    want.insert(want.end(), bottom.begin(), bottom.end());
    EXPECT_EQ(l.pixels, want);

    // Cut before the pixel offset of 54: no row is present, the file is refused.
    h.fileSize = 40;
    h.pixelOffset = 54;
    file = BuildBmp(h, {});
    file.resize(34);
    EXPECT_EQ(LoadBytes(dir, file).status, IQ_FAIL);
}

// dataSize: the image size field, or file size - pixel offset when it is 0, kept between
// width * height * 3 and stride * height. Width 1, height 2: rows of 3 bytes, stride 4.
TEST(ReadBmp, DataSizeFromHeader) {
    struct Case {
        const char* name;
        uint32_t imageSize, fileSize, pixelOffset;
        uint32_t want;
    };
    const Case cases[] = {
        {"image size field", 7, 54 + 8, 54, 7},
        {"field below the rows", 2, 54 + 8, 54, 6},
        {"field beyond the padded rows", 1000, 54 + 8, 54, 8},
        {"from the file size", 0, 54 + 7, 54, 7},
        {"file size just covers the offset", 0, 54, 54, 6},
        {"offset beyond the file size", 0, 50, 54, 6},
        {"file size far beyond", 0, 0xFFFFFFFFu, 54, 8},
        {"longer header, file size", 0, 70 + 7, 70, 7},
    };
    ScratchDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BmpHeader h;
        h.width = 1;
        h.height = 2;
        h.imageSize = c.imageSize;
        h.fileSize = c.fileSize;
        h.pixelOffset = c.pixelOffset;
        Loaded l = LoadBytes(dir, BuildBmp(h, {1, 2, 3, 0, 4, 5, 6, 0}));
        ASSERT_EQ(l.status, IQ_OK);
        EXPECT_EQ(l.image.dataSize, c.want);
        ASSERT_EQ(l.pixels.size(), c.want);
        EXPECT_EQ(l.pixels[0], 4);
        EXPECT_EQ(l.pixels[5], 3);
    }
}

TEST(ReadBmp, EmptyImageGetsAValidBuffer) {
    ScratchDir dir;
    BmpHeader h;  // width and height 0, no pixel bytes, image size 0
    const std::string path = dir.File("empty.bmp");
    WriteFileBytes(path, BuildBmp(h, {}));
    ColorImage img = {};
    ASSERT_EQ(IQ_ReadBmp(path.c_str(), &img), IQ_OK);
    EXPECT_EQ(img.dataSize, 0u);
    EXPECT_NE(img.pixels, nullptr);
    IQ_FreeNull(&img.pixels);
}

// A zero width with a height near 2^31 has no byte to read: it loads at once instead of
// walking two billion empty rows.
TEST(ReadBmp, ZeroWidthWithAHugeHeightLoadsWithoutWalkingTheRows) {
    ScratchDir dir;
    BmpHeader h;
    h.width = 0;
    h.height = 0x7FFFFFFFu;
    const std::string path = dir.File("spin.bmp");
    WriteFileBytes(path, BuildBmp(h, {}));
    ColorImage img = {};
    ASSERT_EQ(IQ_ReadBmp(path.c_str(), &img), IQ_OK);
    EXPECT_EQ(img.width, 0u);
    EXPECT_EQ(img.height, 0x7FFFFFFFu);
    EXPECT_EQ(img.dataSize, 0u);
    IQ_FreeNull(&img.pixels);
}

TEST(ReadBmp, LongerInfoHeaderAndCompressionAreIgnored) {
    ScratchDir dir;
    const std::vector<uint8_t> topDown = Pattern(2 * 2 * 3);
    BmpHeader h;
    h.width = 2;
    h.height = 2;
    h.headerSize = 108;
    h.pixelOffset = 122;
    h.compression = 3;
    h.xResolution = 2835;
    h.yResolution = 2835;
    std::vector<uint8_t> file = BuildBmp(h, FileRows(topDown, 2, 2, 0));
    for (size_t i = 54; i < 122; ++i) file[i] = 0xAB;  // the rest of the long header
    const std::string path = dir.File("long.bmp");
    WriteFileBytes(path, file);

    ColorImage img = {};
    ASSERT_EQ(IQ_ReadBmp(path.c_str(), &img), IQ_OK);
    EXPECT_EQ(std::vector<uint8_t>(img.pixels, img.pixels + 12), topDown);
    EXPECT_EQ(ReadFileBytes(path), file);  // opened for update, but never written

    // Written back: the plain 54-byte layout, nothing after the last row.
    ASSERT_EQ(IQ_WriteBmp(path.c_str(), &img), IQ_OK);
    IQ_FreeNull(&img.pixels);
    EXPECT_EQ(ReadFileBytes(path), EncodeBmp24(2, 2, topDown));
}

TEST(ReadBmp, NoMemoryLeavesNoBuffer) {
    ScratchDir dir;
    const std::string path = dir.File("a.bmp");
    WriteFileBytes(path, EncodeBmp24(3, 2, Pattern(18)));
    const long live = iqtest::LiveBlocks();
    ColorImage img = {};
    IqStatus st = IQ_OK;
    const long failures = iqtest::SweepAllocationFailures(
        [&] {
            img = {};
            st = IQ_ReadBmp(path.c_str(), &img);
            if (st == IQ_OK) IQ_FreeNull(&img.pixels);
        },
        [&](long) {
            EXPECT_EQ(st, IQ_NO_MEMORY);
            EXPECT_EQ(img.pixels, nullptr);
            EXPECT_EQ(iqtest::LiveBlocks(), live);
        });
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(st, IQ_OK);
    EXPECT_EQ(iqtest::LiveBlocks(), live);
}

// ---- Writing ----

TEST(WriteBmp, MissingPointersAreBadParam) {
    std::vector<uint8_t> px(3);
    ColorImage img = ImageOver(px, 1, 1, 3);
    EXPECT_EQ(IQ_WriteBmp(nullptr, &img), IQ_BAD_PARAM);
    EXPECT_EQ(IQ_WriteBmp("x.bmp", nullptr), IQ_BAD_PARAM);
    img.pixels = nullptr;
    EXPECT_EQ(IQ_WriteBmp("x.bmp", &img), IQ_BAD_PARAM);
}

// Every header field, the rows bottom-up and zero padding, for 1, 2 and 3 bytes per pixel.
TEST(WriteBmp, HeaderFieldsAndPadding) {
    struct Case {
        uint32_t width, height, bytesPerPixel, stride;
    };
    const Case cases[] = {
        {1, 2, 3, 4}, {2, 2, 3, 8}, {3, 2, 3, 12}, {4, 2, 3, 12}, {4, 3, 3, 12},
        {1, 3, 1, 4}, {5, 1, 1, 8}, {3, 2, 2, 8},  {2, 1, 2, 4},  {0, 2, 3, 0},
    };
    ScratchDir dir;
    const std::string path = dir.File("out.bmp");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bytesPerPixel);
        const uint32_t row = c.width * c.bytesPerPixel;
        std::vector<uint8_t> px = Pattern(row * c.height);
        ColorImage img = ImageOver(px, c.width, c.height, c.bytesPerPixel);
        ASSERT_EQ(IQ_WriteBmp(path.c_str(), &img), IQ_OK);
        const std::vector<uint8_t> f = ReadFileBytes(path);
        const uint32_t imageSize = c.stride * c.height;
        ASSERT_EQ(f.size(), 54u + imageSize);
        EXPECT_EQ(f[0], 0x42);
        EXPECT_EQ(f[1], 0x4D);
        EXPECT_EQ(Le32(f, 2), 54u + imageSize);
        EXPECT_EQ(Le16(f, 6), 0u);
        EXPECT_EQ(Le16(f, 8), 0u);
        EXPECT_EQ(Le32(f, 10), 54u);
        EXPECT_EQ(Le32(f, 14), 40u);
        EXPECT_EQ(Le32(f, 18), c.width);
        EXPECT_EQ(Le32(f, 22), c.height);
        EXPECT_EQ(Le16(f, 26), 1u);
        EXPECT_EQ(Le16(f, 28), 8 * c.bytesPerPixel);
        EXPECT_EQ(Le32(f, 30), 0u);
        EXPECT_EQ(Le32(f, 34), imageSize);
        for (size_t at = 38; at < 54; at += 4) EXPECT_EQ(Le32(f, at), 0u) << "offset " << at;
        for (uint32_t i = 0; i < c.height; ++i) {
            const size_t at = 54 + static_cast<size_t>(i) * c.stride;
            const size_t from = static_cast<size_t>(c.height - 1 - i) * row;
            EXPECT_EQ(Slice(f, at, row), Slice(px, from, row)) << "file row " << i;
            for (size_t p = row; p < c.stride; ++p) EXPECT_EQ(f[at + p], 0) << "padding";
        }
    }
}

// A zero width with a height near 2^31 has no byte to write: the file is its header.
TEST(WriteBmp, ZeroWidthWithAHugeHeightWritesTheHeaderOnly) {
    ScratchDir dir;
    const std::string path = dir.File("empty.bmp");
    uint8_t none = 0;
    ColorImage img = {0, 0x7FFFFFFFu, 3, 0, 0, &none};
    ASSERT_EQ(IQ_WriteBmp(path.c_str(), &img), IQ_OK);
    const std::vector<uint8_t> f = ReadFileBytes(path);
    ASSERT_EQ(f.size(), 54u);
    EXPECT_EQ(Le32(f, 22), 0x7FFFFFFFu);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"empty.bmp"});
}

TEST(WriteBmp, RoundTripMatchesAnIndependentEncoder) {
    ScratchDir dir;
    const std::string path = dir.File("rt.bmp");
    for (uint32_t width = 1; width <= 5; ++width) {
        SCOPED_TRACE(width);
        const uint32_t height = 4;
        std::vector<uint8_t> px = Pattern(width * height * 3, static_cast<uint8_t>(width));
        ColorImage img = ImageOver(px, width, height, 3);
        ASSERT_EQ(IQ_WriteBmp(path.c_str(), &img), IQ_OK);
        EXPECT_EQ(ReadFileBytes(path), EncodeBmp24(width, height, px));
        Loaded l = Load(path);
        ASSERT_EQ(l.status, IQ_OK);
        EXPECT_EQ(l.image.width, width);
        EXPECT_EQ(l.image.height, height);
        l.pixels.resize(px.size());
        EXPECT_EQ(l.pixels, px);
    }
}

// Refusals before anything is touched: the target keeps its bytes, no file appears.
TEST(WriteBmp, RefusedImagesLeaveTheTarget) {
    struct Case {
        const char* name;
        uint32_t width, height, bytesPerPixel, dataSize;
    };
    const Case cases[] = {
        {"0 bytes per pixel", 2, 2, 0, 64},
        {"4 bytes per pixel", 2, 2, 4, 64},
        {"buffer shorter than the rows", 2, 2, 3, 11},
        {"row length beyond 32 bits", 0x60000000u, 1, 3, 64},
        {"padded size beyond 32 bits", 1, 0x50000000u, 3, 64},
    };
    ScratchDir dir;
    const std::string path = dir.File("keep.bmp");
    const std::vector<uint8_t> original = EncodeBmp24(1, 1, {7, 8, 9});
    WriteFileBytes(path, original);
    std::vector<uint8_t> px(64, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ColorImage img = ImageOver(px, c.width, c.height, c.bytesPerPixel);
        img.dataSize = c.dataSize;
        EXPECT_EQ(IQ_WriteBmp(path.c_str(), &img), IQ_FAIL);
        EXPECT_EQ(ReadFileBytes(path), original);
        EXPECT_EQ(dir.List(), std::vector<std::string>{"keep.bmp"});
    }
}

TEST(WriteBmp, FailedWriteLeavesTheOriginalAndNoTemporaryFile) {
    ScratchDir dir;
    const std::string path = dir.File("photo.bmp");
    const std::vector<uint8_t> original = EncodeBmp24(2, 1, {1, 2, 3, 4, 5, 6});
    WriteFileBytes(path, original);

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child may grow no file beyond 4 KiB; the write then fails with EFBIG.
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim = {4096, 4096};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(100);
        std::vector<uint8_t> px(200 * 100 * 3, 0x5A);
        ColorImage img = ImageOver(px, 200, 100, 3);
        _exit(static_cast<int>(IQ_WriteBmp(path.c_str(), &img)));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(IQ_FAIL));
    EXPECT_EQ(ReadFileBytes(path), original);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"photo.bmp"});
}

TEST(WriteBmp, FailedRenameRemovesTheTemporaryFile) {
    ScratchDir dir;
    const std::string path = dir.File("taken");
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);  // a folder cannot be replaced by a file
    std::vector<uint8_t> px = Pattern(12);
    ColorImage img = ImageOver(px, 2, 2, 3);
    EXPECT_EQ(IQ_WriteBmp(path.c_str(), &img), IQ_FAIL);
    EXPECT_EQ(dir.List(), std::vector<std::string>{"taken"});
    EXPECT_TRUE(iqtest::FileExists(path + "/."));
}

TEST(WriteBmp, MissingFolderFails) {
    ScratchDir dir;
    std::vector<uint8_t> px = Pattern(3);
    ColorImage img = ImageOver(px, 1, 1, 3);
    EXPECT_EQ(IQ_WriteBmp(dir.File("no/such.bmp").c_str(), &img), IQ_FAIL);
    EXPECT_TRUE(dir.List().empty());
}

TEST(WriteBmp, PermissionBits) {
    ScratchDir dir;
    std::vector<uint8_t> px = Pattern(3);
    ColorImage img = ImageOver(px, 1, 1, 3);

    // An existing target keeps its bits.
    const std::string kept = dir.File("kept.bmp");
    WriteFileBytes(kept, {1, 2, 3});
    ASSERT_EQ(chmod(kept.c_str(), 0640), 0);
    ASSERT_EQ(IQ_WriteBmp(kept.c_str(), &img), IQ_OK);
    EXPECT_EQ(ModeOf(kept), 0640u);
    EXPECT_EQ(ReadFileBytes(kept), EncodeBmp24(1, 1, px));

    // A new target gets what the umask leaves of 0666.
    const mode_t old = umask(027);
    const std::string fresh = dir.File("new.bmp");
    const IqStatus st = IQ_WriteBmp(fresh.c_str(), &img);
    umask(old);
    ASSERT_EQ(st, IQ_OK);
    EXPECT_EQ(ModeOf(fresh), 0640u);
    EXPECT_EQ(ReadFileBytes(fresh), EncodeBmp24(1, 1, px));
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"kept.bmp", "new.bmp"}));
}

// The temporary file is a short name in the target's folder, so a target whose name or path
// is as long as the system allows is still rewritten.
TEST(WriteBmp, LongestNameAndPathAreRewritten) {
    ScratchDir dir;
    std::vector<uint8_t> px = Pattern(12);
    ColorImage img = ImageOver(px, 2, 2, 3);

    const std::string name(255, 'n');  // NAME_MAX: the name and ".bmp" would not fit
    const std::string longName = dir.File(name);
    WriteFileBytes(longName, EncodeBmp24(1, 1, {1, 2, 3}));
    ASSERT_EQ(IQ_WriteBmp(longName.c_str(), &img), IQ_OK);
    EXPECT_EQ(ReadFileBytes(longName), EncodeBmp24(2, 2, px));
    EXPECT_EQ(dir.List(), std::vector<std::string>{name});
    ASSERT_EQ(unlink(longName.c_str()), 0);

    // Nested folders up to a path of 4095 bytes (PATH_MAX with its terminating zero).
    std::vector<std::string> folders;
    std::string deep = dir.path();
    const std::string file = "f.bmp";
    while (deep.size() + 1 + 200 + 1 + file.size() <= 4095) {
        deep += "/" + std::string(200, 'd');
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0) << deep.size();
        folders.push_back(deep);
    }
    const size_t last = 4095 - deep.size() - 1 - 1 - file.size();
    deep += "/" + std::string(last, 'e');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    folders.push_back(deep);
    const std::string target = deep + "/" + file;
    ASSERT_EQ(target.size(), 4095u);
    WriteFileBytes(target, EncodeBmp24(1, 1, {1, 2, 3}));
    EXPECT_EQ(IQ_WriteBmp(target.c_str(), &img), IQ_OK);
    EXPECT_EQ(ReadFileBytes(target), EncodeBmp24(2, 2, px));
    Loaded l = Load(target);
    EXPECT_EQ(l.status, IQ_OK);

    EXPECT_EQ(unlink(target.c_str()), 0);  // the folder held nothing else
    for (size_t i = folders.size(); i > 0; --i) EXPECT_EQ(rmdir(folders[i - 1].c_str()), 0);
}

// Names in a folder other than "." and "..", in the order the folder gives them.
std::vector<std::string> FolderEntries(const std::string& path) {
    std::vector<std::string> names;
    DIR* d = opendir(path.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    closedir(d);
    return names;
}

std::string LinkText(const std::string& path) {
    char buf[4096];
    const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
    return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
}

bool IsLink(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A symbolic link stays a link: the file it names (through any chain of links, relative to
// each link's own folder) is the one replaced.
TEST(WriteBmp, SymbolicLinksStayLinksAndTheirTargetIsReplaced) {
    ScratchDir dir;
    ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.File("other").c_str(), 0755), 0);
    const std::string target = dir.File("sub/photo.bmp");
    struct Link {
        std::string path, text;
    };
    struct Case {
        const char* name;
        std::vector<Link> links;  // created in order; the last one is written through
    };
    const Case cases[] = {
        {"relative", {{dir.File("rel.bmp"), "sub/photo.bmp"}}},
        {"absolute", {{dir.File("abs.bmp"), target}}},
        {"chain across folders",
         {{dir.File("sub/next.bmp"), "photo.bmp"},         // relative to sub/
          {dir.File("other/mid.bmp"), "../sub/next.bmp"},  // relative to other/
          {dir.File("chain.bmp"), dir.File("other/mid.bmp")}}},
    };
    std::vector<uint8_t> px = Pattern(12);
    ColorImage img = ImageOver(px, 2, 2, 3);
    const std::vector<uint8_t> original = EncodeBmp24(1, 1, {1, 2, 3});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(target, original);
        for (const Link& l : c.links) ASSERT_EQ(symlink(l.text.c_str(), l.path.c_str()), 0);
        const std::vector<std::string> top = dir.List();
        ASSERT_EQ(IQ_WriteBmp(c.links.back().path.c_str(), &img), IQ_OK);
        EXPECT_EQ(ReadFileBytes(target), EncodeBmp24(2, 2, px));
        for (const Link& l : c.links) {
            EXPECT_TRUE(IsLink(l.path)) << l.path;
            EXPECT_EQ(LinkText(l.path), l.text);
        }
        EXPECT_EQ(dir.List(), top);  // no temporary file left in any folder
        for (const Link& l : c.links) ASSERT_EQ(unlink(l.path.c_str()), 0);
        EXPECT_EQ(FolderEntries(dir.File("sub")), std::vector<std::string>{"photo.bmp"});
        EXPECT_TRUE(FolderEntries(dir.File("other")).empty());
    }
    (void)unlink(target.c_str());
    (void)rmdir(dir.File("sub").c_str());
    (void)rmdir(dir.File("other").c_str());
}

TEST(WriteBmp, LoopOfLinksFailsAndLeavesNothing) {
    ScratchDir dir;
    ASSERT_EQ(symlink("b.bmp", dir.File("a.bmp").c_str()), 0);
    ASSERT_EQ(symlink("a.bmp", dir.File("b.bmp").c_str()), 0);
    std::vector<uint8_t> px = Pattern(3);
    ColorImage img = ImageOver(px, 1, 1, 3);
    EXPECT_EQ(IQ_WriteBmp(dir.File("a.bmp").c_str(), &img), IQ_FAIL);
    EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.bmp", "b.bmp"}));
    EXPECT_EQ(LinkText(dir.File("a.bmp")), "b.bmp");
}

// The name written is replaced atomically: another hard link keeps the old bytes.
TEST(WriteBmp, OtherHardLinksKeepTheOldBytes) {
    ScratchDir dir;
    const std::string path = dir.File("photo.bmp");
    const std::string other = dir.File("backup.bmp");
    const std::vector<uint8_t> original = EncodeBmp24(1, 1, {1, 2, 3});
    WriteFileBytes(path, original);
    ASSERT_EQ(link(path.c_str(), other.c_str()), 0);
    std::vector<uint8_t> px = Pattern(12);
    ColorImage img = ImageOver(px, 2, 2, 3);
    ASSERT_EQ(IQ_WriteBmp(path.c_str(), &img), IQ_OK);
    EXPECT_EQ(ReadFileBytes(path), EncodeBmp24(2, 2, px));
    EXPECT_EQ(ReadFileBytes(other), original);
}

// Owner and group of the target are kept where the caller may give them: both as root; as
// another user, the group when the caller belongs to it.
TEST(WriteBmp, OwnerAndGroupAreKept) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
    ScratchDir dir;
    const std::string path = dir.File("photo.bmp");
    WriteFileBytes(path, EncodeBmp24(1, 1, {1, 2, 3}));
    ASSERT_EQ(chown(path.c_str(), 4321, 8765), 0);
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    std::vector<uint8_t> px = Pattern(12);
    ColorImage img = ImageOver(px, 2, 2, 3);
    ASSERT_EQ(IQ_WriteBmp(path.c_str(), &img), IQ_OK);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 8765u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFileBytes(path), EncodeBmp24(2, 2, px));
}

// A caller that may not give the owner away keeps the file writable for itself: the owner
// becomes the caller, the group and bits stay. Run in a child that drops root.
TEST(WriteBmp, RefusedOwnerIsIgnored) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to set up a file of another owner";
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    const std::string path = dir.File("photo.bmp");
    WriteFileBytes(path, EncodeBmp24(1, 1, {1, 2, 3}));
    ASSERT_EQ(chown(path.c_str(), 4321, 8765), 0);
    ASSERT_EQ(chmod(path.c_str(), 0664), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Member of the file's group, not its owner.
        const gid_t groups[] = {8765};
        if (setgroups(1, groups) != 0 || setgid(1234) != 0 || setuid(5555) != 0) _exit(100);
        std::vector<uint8_t> px = Pattern(12);
        ColorImage img = ImageOver(px, 2, 2, 3);
        _exit(static_cast<int>(IQ_WriteBmp(path.c_str(), &img)));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), static_cast<int>(IQ_OK));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 5555u);
    EXPECT_EQ(st.st_gid, 8765u);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
}

// A folder its owner may write and search but not list still has its files rewritten (as
// before the writer reached files through their folder). Run in a child that drops root.
TEST(WriteBmp, FolderWithoutReadPermissionStillWorks) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run as an ordinary user";
    ScratchDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    const std::string folder = dir.File("wx");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string path = folder + "/photo.bmp";
    WriteFileBytes(path, EncodeBmp24(1, 1, {1, 2, 3}));
    ASSERT_EQ(chown(folder.c_str(), 5555, 5555), 0);
    ASSERT_EQ(chown(path.c_str(), 5555, 5555), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0300), 0);
    std::vector<uint8_t> px = Pattern(12);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(5555) != 0 || setuid(5555) != 0) _exit(100);
        ColorImage img = ImageOver(px, 2, 2, 3);
        _exit(static_cast<int>(IQ_WriteBmp(path.c_str(), &img)));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(IQ_OK));
    EXPECT_EQ(ReadFileBytes(path), EncodeBmp24(2, 2, px));
    EXPECT_EQ(FolderEntries(folder), std::vector<std::string>{"photo.bmp"});
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(rmdir(folder.c_str()), 0);
}

TEST(WriteBmp, NoMemoryLeavesTheTarget) {
    ScratchDir dir;
    const std::string path = dir.File("t.bmp");
    const std::vector<uint8_t> original = EncodeBmp24(1, 1, {7, 8, 9});
    WriteFileBytes(path, original);
    std::vector<uint8_t> px = Pattern(12);
    ColorImage img = ImageOver(px, 2, 2, 3);
    const long live = iqtest::LiveBlocks();
    IqStatus st = IQ_OK;
    const long failures = iqtest::SweepAllocationFailures(
        [&] { st = IQ_WriteBmp(path.c_str(), &img); },
        [&](long) {
            EXPECT_EQ(st, IQ_NO_MEMORY);
            EXPECT_EQ(ReadFileBytes(path), original);
            EXPECT_EQ(dir.List(), std::vector<std::string>{"t.bmp"});
            EXPECT_EQ(iqtest::LiveBlocks(), live);
        });
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(st, IQ_OK);
    EXPECT_EQ(ReadFileBytes(path), EncodeBmp24(2, 2, px));
    EXPECT_EQ(iqtest::LiveBlocks(), live);
}

}  // namespace
