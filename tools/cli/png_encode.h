// png_encode.h - B, G, R rows as a PNG in memory: by libpng row by row, or in bands on the
// caller's workers.
#ifndef ZRIQ_PNG_ENCODE_H
#define ZRIQ_PNG_ENCODE_H

#include <stdint.h>

#include <vector>

#include "zr_sdk_iq_report.h"

namespace zriq {

// The bands EncodePng splits the rows into when it is given workers.
constexpr uint32_t kPngBands = 4;

// Encodes the width x height B, G, R rows at `bgr` (width * 3 bytes each) as an 8-bit RGB
// PNG into `png` (replacing what it held). Every row is filtered by its difference to the
// row above and deflated as runs (zlib's Z_RLE, level 1). Without workers libpng does it all,
// row by row (the reference); with workers EncodePngInBands(kPngBands). False when it could
// not be encoded, with `outOfMemory` set when memory ran out.
bool EncodePng(const uint8_t* bgr, uint32_t width, uint32_t height,
               const ZR_SDK_IQ_Workers* workers, std::vector<uint8_t>* png, bool* outOfMemory);

// The same pixels as the reference, the rows split into up to `bands` bands (no more than
// the rows) that are filtered and deflated each on its own, all but the first on the workers
// (on the caller's thread when there are none), and joined into one zlib stream; libpng
// writes the signature, the header and the chunks around it. Rows of more than 64 MiB are
// encoded by the reference.
bool EncodePngInBands(const uint8_t* bgr, uint32_t width, uint32_t height, uint32_t bands,
                      const ZR_SDK_IQ_Workers* workers, std::vector<uint8_t>* png,
                      bool* outOfMemory);

}  // namespace zriq

#endif  // ZRIQ_PNG_ENCODE_H
