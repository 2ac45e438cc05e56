// bmp_header_test.cpp - the reader's header rules from a table of header bytes and file
// lengths, without files; and the status of a failed open.
#include "image/bmp_header.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "platform/file_io.h"
#include "test_files.h"

namespace {

using iqtest::BmpHeader;

// A 24-bit header of w x h with the image size field set (0: let the file size decide).
BmpHeader Header(uint32_t w, uint32_t h, uint32_t imageSize = 0) {
    BmpHeader hd;
    hd.width = w;
    hd.height = h;
    hd.imageSize = imageSize;
    // With the pixel offset of 54 this leaves 54 - 54 = 0 bytes as the size taken from the file
    // size field, so a test that needs another value sets fileSize itself.
    hd.fileSize = 54;
    return hd;
}

TEST(ParseBmpHeader, RefusalRulesInOrder) {
    struct Case {
        const char* name;
        BmpHeader header;
        // The length is passed to the parser as a plain number, so a case can claim 2^40 bytes
        // while only a header exists in memory.
        uint64_t fileLength;
        BmpRefusal want;
    };
    BmpHeader noSig = Header(2, 2);
    noSig.sig0 = 'M';
    noSig.sig1 = 'B';
    BmpHeader bits32 = Header(2, 2);
    bits32.bitsPerPixel = 32;
    BmpHeader bits32NoSig = bits32;  // the signature is looked at first
    bits32NoSig.sig1 = 'X';
    BmpHeader offsetPast = Header(2, 2);
    // The case gives a length of 70. An unsigned 70 - 1000 that wrapped round would look like
    // plenty of pixel data and be accepted.
    offsetPast.pixelOffset = 1000;  // past the end: no row present
    // 640 x 480 chart: stride 1920, 921600 padded bytes, half of them 460800.
    const uint64_t chart = 54 + 921600;
    // Each length is chosen so that the wanted rule decides. 65536 x 32768 needs 6442450944 row
    // bytes, beyond 32 bits, while 2^40 bytes would satisfy the row rule. 32768 x 43690 needs
    // 4294901760, which just fits, so only the missing rows refuse it. An image without rows or
    // columns needs 0 bytes, which even a file of length 0 provides.
    const Case cases[] = {
        {"accepted", Header(2, 2), 54 + 16, BmpRefusal::kNone},
        {"no signature", noSig, 54 + 16, BmpRefusal::kNotBmpSignature},
        {"32 bits", bits32, 54 + 32, BmpRefusal::kNot24Bits},
        {"32 bits and no signature", bits32NoSig, 54 + 32, BmpRefusal::kNotBmpSignature},
        {"negative height", Header(2, 0xFFFFFFFEu), 1u << 20, BmpRefusal::kTopDownOrAbsurd},
        {"width bit 31", Header(0x80000000u, 1), 1u << 20, BmpRefusal::kTopDownOrAbsurd},
        {"negative height before the bit count",
         [] {
             BmpHeader b = Header(2, 0xFFFFFFFEu);
             // Height and bit count are both unacceptable here; the wanted verdict shows that the
             // bit count is judged before the dimensions.
             b.bitsPerPixel = 8;
             return b;
         }(),
         1u << 20, BmpRefusal::kNot24Bits},
        {"rows beyond 32 bits", Header(65536, 32768), 1ull << 40, BmpRefusal::kSizeOverflow},
        {"padding beyond 32 bits", Header(1, 0x50000000u), 1ull << 40, BmpRefusal::kSizeOverflow},
        {"54 bytes claiming 32768 x 43690", Header(32768, 43690), 54,
         BmpRefusal::kRowsMostlyAbsent},
        {"54 bytes claiming 640 x 2236962", Header(640, 2236962), 54,
         BmpRefusal::kRowsMostlyAbsent},
        {"chart with a flipped width bit", Header(640 | (1u << 18), 480), chart,
         BmpRefusal::kRowsMostlyAbsent},
        {"chart with the height 0xFFFF", Header(640, 0xFFFF), chart, BmpRefusal::kRowsMostlyAbsent},
        {"chart, half of the rows", Header(640, 480), 54 + 460800, BmpRefusal::kNone},
        {"chart, one byte under half", Header(640, 480), 54 + 460799,
         BmpRefusal::kRowsMostlyAbsent},
        {"pixel offset past the end", offsetPast, 54 + 16, BmpRefusal::kRowsMostlyAbsent},
        {"no rows", Header(640, 0), 54, BmpRefusal::kNone},
        {"no columns, 2^31 - 1 rows", Header(0, 0x7FFFFFFFu), 54, BmpRefusal::kNone},
        {"file shorter than the header", Header(0, 0), 0, BmpRefusal::kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = iqtest::BuildBmp(c.header, {});
        // The parser gets a bare pointer, and fileLength says nothing about the size of this
        // vector, so a full header must be present before the call.
        ASSERT_GE(bytes.size(), kBmpHeaderBytes);
        BmpFields f;
        // The filler makes a field the parser never wrote differ from 0, which the checks on
        // refused headers rely on.
        memset(&f, 0xA5, sizeof f);
        // The message is evaluated only on a mismatch; it parses again to name the verdict
        // actually given.
        EXPECT_EQ(IQ_ParseBmpHeader(bytes.data(), c.fileLength, &f), c.want)
            << IQ_BmpRefusalText(IQ_ParseBmpHeader(bytes.data(), c.fileLength, &f));
        // The fields are read whatever the verdict.
        EXPECT_EQ(f.width, c.header.width);
        EXPECT_EQ(f.height, c.header.height);
        EXPECT_EQ(f.bits, c.header.bitsPerPixel);
        EXPECT_EQ(f.pixelOffset, c.header.pixelOffset);
        if (c.want != BmpRefusal::kNone) {
            EXPECT_EQ(f.dataSize, 0u);
            EXPECT_EQ(f.stride, 0u);
        }
    }
}

// dataSize, rowBytes and stride of accepted headers (width 1: rows of 3 bytes, stride 4).
TEST(ParseBmpHeader, SizesOfAcceptedHeaders) {
    struct Case {
        uint32_t width, height, imageSize, fileSize;
        uint32_t rowBytes, stride, dataSize;
    };
    // For 1 x 2 the size is kept between 3 * 2 = 6 and 4 * 2 = 8: a field of 7 stays, 2 becomes 6,
    // 1000 becomes 8. With a field of 0, 61 - 54 gives 7, and 50, below the offset, gives 6 rather
    // than a wrapped difference cut to 8.
    const Case cases[] = {
        {1, 2, 7, 62, 3, 4, 7},         {1, 2, 2, 62, 3, 4, 6}, {1, 2, 1000, 62, 3, 4, 8},
        {1, 2, 0, 61, 3, 4, 7},         {1, 2, 0, 50, 3, 4, 6}, {4, 3, 0, 0xFFFFFFFFu, 12, 12, 36},
        {5, 1, 0, 54 + 16, 15, 16, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.imageSize);
        BmpHeader hd = Header(c.width, c.height, c.imageSize);
        hd.fileSize = c.fileSize;
        const std::vector<uint8_t> bytes = iqtest::BuildBmp(hd, {});
        BmpFields f;
        // The length covers all padded rows, so the row rule cannot interfere.
        ASSERT_EQ(IQ_ParseBmpHeader(bytes.data(), 54 + c.stride * c.height, &f), BmpRefusal::kNone);
        EXPECT_EQ(f.rowBytes, c.rowBytes);
        EXPECT_EQ(f.stride, c.stride);
        EXPECT_EQ(f.dataSize, c.dataSize);
    }
}

TEST(ParseBmpHeader, EveryRefusalHasItsOwnText) {
    // The list is kept by hand: a new refusal value is compared only once it is added here.
    const BmpRefusal all[] = {BmpRefusal::kNone,         BmpRefusal::kNotBmpSignature,
                              BmpRefusal::kNot24Bits,    BmpRefusal::kTopDownOrAbsurd,
                              BmpRefusal::kSizeOverflow, BmpRefusal::kRowsMostlyAbsent};
    for (size_t i = 0; i < sizeof all / sizeof all[0]; ++i) {
        // Stopping below i compares each pair once and no text with itself.
        for (size_t j = 0; j < i; ++j) {
            EXPECT_STRNE(IQ_BmpRefusalText(all[i]), IQ_BmpRefusalText(all[j]));
        }
    }
    EXPECT_STREQ(IQ_BmpRefusalText(BmpRefusal::kRowsMostlyAbsent), "pixel rows mostly absent");
}

// An open that fails for lack of memory is out of memory (public 1 / 359), any other reason
// a refusal of the file.
TEST(OpenErrorStatus, OnlyLackOfMemoryIsOutOfMemory) {
    EXPECT_EQ(IQ_OpenErrorStatus(ENOMEM), IQ_NO_MEMORY);
    // Running out of descriptors (EMFILE, ENFILE) counts as a refusal too, as does 0, where no
    // error was recorded.
    const int others[] = {ENOENT, EACCES, EISDIR, ENAMETOOLONG, EMFILE, ENFILE, ELOOP, EEXIST, 0};
    for (int e : others) EXPECT_EQ(IQ_OpenErrorStatus(e), IQ_FAIL) << e;
}

}  // namespace
