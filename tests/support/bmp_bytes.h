// bmp_bytes.h - BMP files built byte by byte, and little-endian fields, for the tests and the
// fuzz harnesses. Plain C++ on the standard library: no test framework, no image library.
#ifndef IQ_SUPPORT_BMP_BYTES_H
#define IQ_SUPPORT_BMP_BYTES_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace iqsupport {

// The header of a BMP file, one member per field, defaults for a valid 24-bit file.
struct BmpHeader {
    uint8_t sig0 = 'B', sig1 = 'M';
    uint32_t fileSize = 0;  // 0: filled in by BuildBmp as pixelOffset + pixel bytes
    uint16_t reserved1 = 0, reserved2 = 0;
    uint32_t pixelOffset = 54;
    uint32_t headerSize = 40;
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t planes = 1;
    uint16_t bitsPerPixel = 24;
    uint32_t compression = 0;
    uint32_t imageSize = 0xFFFFFFFFu;  // all ones: filled in as the pixel byte count
    uint32_t xResolution = 0, yResolution = 0;
    uint32_t colorsUsed = 0, importantColors = 0;
};

// Header bytes (54, then zero bytes up to pixelOffset) followed by `pixelBytes` as given.
std::vector<uint8_t> BuildBmp(BmpHeader h, const std::vector<uint8_t>& pixelBytes);

// The 54-byte header of a 24-bit file of width x height with `imageSize` pixel bytes; the
// file size field is 54 + imageSize in 32 bits.
std::vector<uint8_t> BmpHeader24(uint32_t width, uint32_t height, uint32_t imageSize);

// A complete 24-bit file from top-down B, G, R rows (width * 3 bytes each), written
// bottom-up with zero padding.
std::vector<uint8_t> EncodeBmp24(uint32_t width, uint32_t height, const uint8_t* bgrTopDown);

// Little-endian fields; a read gives 0 for bytes past the end, a write grows `b` when needed.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at);
uint16_t Le16(const std::vector<uint8_t>& b, size_t at);
void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v);
void PutLe16(std::vector<uint8_t>& b, size_t at, uint16_t v);

}  // namespace iqsupport

#endif  // IQ_SUPPORT_BMP_BYTES_H
