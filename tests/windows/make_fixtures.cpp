// make_fixtures.cpp - writes the non-rendered files of the Windows client's case table, on
// the build machine: the shared photograph as a 24-bit BMP, two variants of a rendered chart
// that the reader must still load, and files the library must refuse.
//
//   make_fixtures OUTDIR PHOTO CHART
#include <stdio.h>

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_files.h"

namespace {

// A 24-bit BMP's pixel rows (bottom row first, padded) as the file holds them.
std::vector<uint8_t> PixelRows(const std::vector<uint8_t>& bmp) {
    const uint32_t offset = iqtest::Le32(bmp, 10);
    if (offset > bmp.size()) throw std::runtime_error("chart: pixel offset beyond the file");
    return std::vector<uint8_t>(bmp.begin() + offset, bmp.end());
}

void Write(const std::string& dir, const char* name, const std::vector<uint8_t>& bytes) {
    iqtest::WriteFileBytes(dir + "/" + name, bytes);
    printf("%s/%s: %u bytes\n", dir.c_str(), name, static_cast<unsigned>(bytes.size()));
}

int Run(const std::string& dir, const std::string& photo, const std::string& chartPath) {
    uint32_t w = 0, h = 0;
    if (!iqtest::ConvertToBmp24(photo, dir + "/photo.bmp", &w, &h)) {
        fprintf(stderr, "make_fixtures: cannot decode %s\n", photo.c_str());
        return 1;
    }
    printf("%s/photo.bmp: %ux%u from %s\n", dir.c_str(), w, h, photo.c_str());

    const std::vector<uint8_t> chart = iqtest::ReadFileBytes(chartPath);
    if (chart.size() < 54 || iqtest::Le16(chart, 28) != 24) {
        fprintf(stderr, "make_fixtures: %s is not a 24-bit BMP\n", chartPath.c_str());
        return 1;
    }
    const std::vector<uint8_t> rows = PixelRows(chart);

    // A 124-byte information header, the pixels after it, and an image size field of 0:
    // the buffer size comes from the file size. Rewritten, the file gets the 54-byte header.
    iqtest::BmpHeader longHeader;
    longHeader.width = iqtest::Le32(chart, 18);
    longHeader.height = iqtest::Le32(chart, 22);
    longHeader.headerSize = 124;
    longHeader.pixelOffset = 14 + 124;
    longHeader.imageSize = 0;
    Write(dir, "chart_long_header.bmp", iqtest::BuildBmp(longHeader, rows));

    // The last twentieth of the rows missing: the top of the image reads as black.
    std::vector<uint8_t> cut(chart.begin(), chart.end() - static_cast<ptrdiff_t>(rows.size() / 20));
    Write(dir, "chart_cut_short.bmp", cut);

    // The chart's pixels as 32 bits per pixel: refused by the bit count alone.
    iqtest::BmpHeader rgba;
    rgba.width = longHeader.width;
    rgba.height = longHeader.height;
    rgba.bitsPerPixel = 32;
    std::vector<uint8_t> rgbaRows;
    const size_t stride = (static_cast<size_t>(rgba.width) * 3 + 3) / 4 * 4;
    for (uint32_t y = 0; y < rgba.height; ++y) {
        for (uint32_t x = 0; x < rgba.width; ++x) {
            const uint8_t* p = rows.data() + y * stride + x * 3;
            rgbaRows.insert(rgbaRows.end(), {p[0], p[1], p[2], 255});
        }
    }
    Write(dir, "chart_32bit.bmp", iqtest::BuildBmp(rgba, rgbaRows));

    // Valid 24-bit files in which no chart can be found: too small, and plain gray.
    std::vector<uint8_t> gradient(64 * 48 * 3);
    for (size_t i = 0; i < gradient.size(); ++i) gradient[i] = static_cast<uint8_t>(i * 7);
    Write(dir, "small_64x48.bmp", iqtest::EncodeBmp24(64, 48, gradient));
    Write(dir, "gray_800x600.bmp",
          iqtest::EncodeBmp24(800, 600, std::vector<uint8_t>(800 * 600 * 3, 128)));

    // Not a BMP at all, and an empty file.
    const std::string text = "This is a text file, not a bitmap.\n";
    Write(dir, "not_a_bmp.bmp", std::vector<uint8_t>(text.begin(), text.end()));
    Write(dir, "empty.bmp", {});
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: make_fixtures OUTDIR PHOTO CHART\n");
        return 2;
    }
    try {
        return Run(argv[1], argv[2], argv[3]);
    } catch (const std::exception& e) {
        fprintf(stderr, "make_fixtures: %s\n", e.what());
        return 1;
    }
}
