// equivalence_test.cpp - the exported calls' way through an analysis against the reference
// way (whole file in memory, whole gray image by the double formula): the same codes, the
// same values and the same written bytes on every kind of file.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "api/analyze.h"
#include "api_support.h"
#include "test_files.h"

namespace {

using iqtest::BmpHeader;
using iqtest::Chart;

// A rendered chart as file bytes.
std::vector<uint8_t> ChartBytes(const chartgen::ChartOptions& o) {
    chartgen::Picture pic;
    std::string error;
    EXPECT_TRUE(chartgen::RenderChart(o, &pic, &error)) << error;
    return iqtest::EncodeBmp24(pic.width, pic.height, pic.bgr);
}

// The pixel bytes of a file written with a 54-byte header, under another header.
std::vector<uint8_t> Reheader(const std::vector<uint8_t>& file, const BmpHeader& h) {
    // The pixel rows are copied unchanged, padding included, so the new header must give the width
    // and height the file was written with. The file must hold at least 54 bytes; exactly 54
    // leaves no pixel data.
    return iqtest::BuildBmp(h, std::vector<uint8_t>(file.begin() + 54, file.end()));
}

// Cuts at a byte count rounded down, with fraction between 0 and 1. The 1920x1080 chart has 54 +
// 1080 * 5760 = 6220854 bytes: 0.000005 keeps 31 of them, less than the header, and 0.5 keeps
// 3110427, which ends 27 bytes short of the 540th stored row.
std::vector<uint8_t> Prefix(const std::vector<uint8_t>& file, double fraction) {
    const size_t n = static_cast<size_t>(static_cast<double>(file.size()) * fraction);
    return std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(n));
}

// Three unequal channel factors on a slightly blurred, noisy chart, so that a neutral area mostly
// comes out with unequal blue, green and red.
chartgen::ChartOptions Cast(uint32_t w, uint32_t h) {
    chartgen::ChartOptions o = Chart(w, h, 1.0, 2.0);
    o.castR = 1.1;
    o.castG = 0.97;
    o.castB = 0.8;
    return o;
}

// The bytes come from a function so that each large picture is built only when its turn comes and
// is freed after it.
struct Case {
    const char* name;
    std::function<std::vector<uint8_t>()> make;
};

// Both ways on copies of `bytes`: measure codes and values, retouch codes and bytes.
void ExpectSameBothWays(const std::vector<uint8_t>& bytes) {
    // Each way gets its own file because retouching may rewrite the file it is given; on a shared
    // file the second way would start from the first one's output.
    iqtest::ScratchDir dir;
    const std::string a = dir.File("fast.bmp");
    const std::string b = dir.File("reference.bmp");
    iqtest::WriteFileBytes(a, bytes);
    iqtest::WriteFileBytes(b, bytes);

    // Both arrays start from the same pattern, so two refusals that leave the results alone
    // compare equal, while a way that writes values the other does not shows up.
    uint32_t fast[3] = {0xC3C3C3C3u, 0xC3C3C3C3u, 0xC3C3C3C3u};
    uint32_t ref[3] = {0xC3C3C3C3u, 0xC3C3C3C3u, 0xC3C3C3C3u};
    // Measuring has to come before retouching, while both files still hold the original bytes.
    const int32_t fastCode = IQ_GetResolutionVia(a.c_str(), fast, IQ_VIA_FAST);
    const int32_t refCode = IQ_GetResolutionVia(b.c_str(), ref, IQ_VIA_REFERENCE);
    EXPECT_EQ(fastCode, refCode);
    EXPECT_EQ(std::vector<uint32_t>(fast, fast + 3), std::vector<uint32_t>(ref, ref + 3));

    // The codes are compared with each other, not with success, since refused files are among the
    // cases.
    EXPECT_EQ(IQ_OptimizeResolutionVia(a.c_str(), IQ_VIA_FAST),
              IQ_OptimizeResolutionVia(b.c_str(), IQ_VIA_REFERENCE));
    const std::vector<uint8_t> fastBytes = iqtest::ReadFileBytes(a);
    const std::vector<uint8_t> refBytes = iqtest::ReadFileBytes(b);
    EXPECT_EQ(fastBytes.size(), refBytes.size());
    // Compared as a single bool so that a mismatch does not print megabytes of bytes.
    EXPECT_TRUE(fastBytes == refBytes) << "the retouched files differ";
}

TEST(BothWays, SameResultsAndBytesOnEveryKindOfFile) {
    // Static storage also lets the lambdas below use it without a capture.
    static std::vector<uint8_t> sharp;  // shared by the cases below; rendered once
    if (sharp.empty()) sharp = ChartBytes(Chart(1920, 1080));
    // Rows are padded to a multiple of 4 bytes: 1281 pixels take 3843 bytes and 1 of padding, 1282
    // take 3846 and 2, 1283 take 3849 and 3.
    const Case cases[] = {
        {"1920x1080 sharp", [] { return sharp; }},
        {"1920x1080 blur and noise", [] { return ChartBytes(Chart(1920, 1080, 1.2, 2.0)); }},
        {"colour cast (few pure gray pixels)", [] { return ChartBytes(Cast(1600, 1200)); }},
        {"row padding 1", [] { return ChartBytes(Chart(1281, 961, 0.6, 1.0)); }},
        {"row padding 2", [] { return ChartBytes(Chart(1282, 961, 0.6, 1.0)); }},
        {"row padding 3", [] { return ChartBytes(Cast(1283, 961)); }},
        {"3072x2048", [] { return ChartBytes(Chart(3072, 2048, 2.0, 1.0)); }},
        {"smaller chart in the frame",
         [] { return ChartBytes(Chart(2560, 1440, 0.6, 0.0, 0.95)); }},
        {"124-byte information header",
         [] {
             BmpHeader h;
             h.width = 1920;
             h.height = 1080;
             h.headerSize = 124;
             // 14 bytes of file header plus the 124 of the information header.
             h.pixelOffset = 138;
             return Reheader(sharp, h);
         }},
        {"image size 0: the file size decides",
         [] {
             BmpHeader h;
             h.width = 1920;
             h.height = 1080;
             h.imageSize = 0;
             return Reheader(sharp, h);
         }},
        {"image size too small for the rows",
         [] {
             BmpHeader h;
             h.width = 1920;
             h.height = 1080;
             // Far less than a single row, which takes 5760 bytes here.
             h.imageSize = 7;
             return Reheader(sharp, h);
         }},
        {"pixel offset beyond the end of the file",
         [] {
             BmpHeader h;
             h.width = 1920;
             h.height = 1080;
             // Reheader drops the first 54 bytes, so 54 zeros leave a header with no pixels behind
             // it.
             std::vector<uint8_t> f = Reheader(std::vector<uint8_t>(54, 0), h);
             // The offset is stored low byte first in bytes 10 to 13, so this sets its highest
             // byte and keeps the low 0x36, which is 54.
             f[13] = 0x7F;  // pixel offset 0x7F000036, far beyond the 54 bytes
             return f;
         }},
        {"truncated to 30 %", [] { return Prefix(sharp, 0.30); }},
        {"truncated to 85 %", [] { return Prefix(sharp, 0.85); }},
        {"truncated to 99 %", [] { return Prefix(sharp, 0.99); }},
        {"truncated inside a row", [] { return Prefix(sharp, 0.5); }},
        {"truncated inside the header", [] { return Prefix(sharp, 0.000005); }},
        {"no chart in a plain picture",
         [] { return iqtest::EncodeBmp24(800, 600, std::vector<uint8_t>(800 * 600 * 3, 180)); }},
        {"a 32-bit file", [] { return iqtest::Bmp32File(64, 48); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectSameBothWays(c.make());
    }
}

TEST(BothWays, RealPhotographWholeAndTruncated) {
    const std::string jpg = iqtest::SharedDir() + "/realdata/SFR_ISO12233-2000_EOS10D.jpg";
    if (!iqtest::FileExists(jpg)) GTEST_SKIP() << "no photograph at " << jpg;
    iqtest::ScratchDir dir;
    const std::string path = dir.File("photo.bmp");
    ASSERT_TRUE(iqtest::ConvertToBmp24(jpg, path));
    // Kept in memory once; the rounds below write their own copies, so retouching never reaches
    // these bytes.
    const std::vector<uint8_t> photo = iqtest::ReadFileBytes(path);
    {
        SCOPED_TRACE("whole");
        ExpectSameBothWays(photo);
    }
    for (double f : {0.5, 0.9}) {
        SCOPED_TRACE(testing::Message() << "truncated to " << f);
        ExpectSameBothWays(Prefix(photo, f));
    }
}

}  // namespace
