// decode.h - pictures other than the library's own 24-bit BMP, decoded into memory.
#ifndef ZRIQ_DECODE_H
#define ZRIQ_DECODE_H

#include <stdint.h>

#include <string>
#include <vector>

namespace zriq {

// A decoded picture: rows top to bottom, B, G, R per pixel, width * 3 bytes per row.
struct Decoded {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> bgr;
    std::string format;        // "jpeg", "png", "tiff", "bmp", "tga", "pnm", ...
    uint32_t orientation = 1;  // the EXIF orientation applied (1: none)
};

// Decodes `path` with libtiff (TIFF) or stb_image (everything else it knows). On failure
// returns false with `error` set to a short reason from the decoder.
bool DecodePicture(const std::string& path, Decoded* out, std::string* error);

// The EXIF orientation tag (1 to 8) of a JPEG held in `bytes`, or 1 when it has none or the
// EXIF block is damaged. Every read is checked against the buffer.
uint32_t JpegOrientation(const uint8_t* bytes, size_t size);

// Turns or mirrors `pic` so that an image tagged with EXIF `orientation` stands upright.
void ApplyOrientation(uint32_t orientation, Decoded* pic);

}  // namespace zriq

#endif  // ZRIQ_DECODE_H
