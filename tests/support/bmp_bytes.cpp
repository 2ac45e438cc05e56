// bmp_bytes.cpp - BMP files built byte by byte, and little-endian fields.
#include "bmp_bytes.h"

#include <string.h>

namespace iqsupport {

namespace {

void Append16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    // The shift brings down the high byte, so 0x1234 goes out as 34 12, whatever the byte order of
    // the host.
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void Append32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

std::vector<uint8_t> BuildBmp(BmpHeader h, const std::vector<uint8_t>& pixelBytes) {
    const uint32_t pixelSize = static_cast<uint32_t>(pixelBytes.size());
    // `h` is a copy, so the sizes filled in here do not reach the caller. A default header with 6
    // pixel bytes gets imageSize 6 and fileSize 54 + 6 = 60. An imageSize of 0 is written as 0,
    // since only all ones asks for the count.
    if (h.imageSize == 0xFFFFFFFFu) h.imageSize = pixelSize;
    if (h.fileSize == 0) h.fileSize = h.pixelOffset + pixelSize;
    std::vector<uint8_t> b;
    b.push_back(h.sig0);
    b.push_back(h.sig1);
    Append32(b, h.fileSize);
    Append16(b, h.reserved1);
    Append16(b, h.reserved2);
    Append32(b, h.pixelOffset);
    Append32(b, h.headerSize);
    Append32(b, h.width);
    Append32(b, h.height);
    Append16(b, h.planes);
    Append16(b, h.bitsPerPixel);
    Append32(b, h.compression);
    Append32(b, h.imageSize);
    Append32(b, h.xResolution);
    Append32(b, h.yResolution);
    Append32(b, h.colorsUsed);
    Append32(b, h.importantColors);
    while (b.size() < h.pixelOffset) b.push_back(0);
    // The fields above come to 14 + 40 = 54 bytes. A pixelOffset below 54 adds no zeros and cuts
    // nothing, so the pixels then start at byte 54 while the field keeps the smaller value.
    b.insert(b.end(), pixelBytes.begin(), pixelBytes.end());
    return b;
}

std::vector<uint8_t> BmpHeader24(uint32_t width, uint32_t height, uint32_t imageSize) {
    std::vector<uint8_t> h(54, 0);
    h[0] = 'B';
    h[1] = 'M';
    PutLe32(h, 2, 54 + imageSize);
    PutLe32(h, 10, 54);
    PutLe32(h, 14, 40);
    PutLe32(h, 18, width);
    PutLe32(h, 22, height);
    PutLe16(h, 26, 1);
    PutLe16(h, 28, 24);
    PutLe32(h, 34, imageSize);
    return h;
}

std::vector<uint8_t> EncodeBmp24(uint32_t width, uint32_t height, const uint8_t* bgrTopDown) {
    const size_t row = static_cast<size_t>(width) * 3;
    // Rounds the row up to a multiple of 4, as BMP requires: width 3 gives row 9 and stride 12.
    // The 3 spare bytes stay zero from the resize below.
    const size_t stride = (row + 3) / 4 * 4;
    std::vector<uint8_t> file = BmpHeader24(width, height, static_cast<uint32_t>(stride * height));
    file.resize(54 + stride * height, 0);
    // With no pixels per row there is nothing to copy, and returning here keeps a null
    // `bgrTopDown` away from memcpy.
    if (row == 0) return file;
    for (uint32_t i = 0; i < height; ++i) {
        // File row i takes source row height - 1 - i: with height 3, the first row in the file is
        // source row 2.
        memcpy(file.data() + 54 + stride * i, bgrTopDown + row * (height - 1 - i), row);
    }
    return file;
}

uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) {
        if (at + i < b.size()) v |= static_cast<uint32_t>(b[at + i]) << (8 * i);
    }
    return v;
}

uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
    // Goes through Le32, so missing bytes read as 0 here too; the mask drops the two bytes after
    // the field.
    return static_cast<uint16_t>(Le32(b, at) & 0xFFFFu);
}

void PutLe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    // Growth fills any gap with zeros: writing at 2 into an empty vector leaves 6 bytes, the first
    // two zero.
    if (b.size() < at + 4) b.resize(at + 4, 0);
    for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutLe16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    if (b.size() < at + 2) b.resize(at + 2, 0);
    b[at] = static_cast<uint8_t>(v & 0xFFu);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace iqsupport
