// report_bmp.cpp - the report tier's BMP writer: the library's own writer for pixels in memory.
#include <string.h>

#include "image/bmp_file.h"
#include "iq_alloc.h"
#include "iq_num.h"
#include "zr_sdk_iq_report.h"

// Hands the caller's pixels to IQ_WriteBmp as gap-free rows, through a temporary copy when the
// stride leaves gaps, and turns the writer's status into the report tier's result codes.
extern "C" int32_t ZR_SDK_IQ_WriteBmp(const char* path, const uint8_t* bgr, uint32_t width,
                                      uint32_t height, size_t stride) {
    const uint64_t rowBytes = uint64_t{width} * 3u;
    if (path == nullptr || bgr == nullptr || stride < rowBytes) {
        return ZR_SDK_IQ_REPORT_BAD_ARGUMENT;
    }
    const uint64_t bytes = rowBytes * height;
    // A width or height of 0 ends here, as a failure rather than a bad argument.
    if (bytes == 0 || bytes > IQ_MAX32) return ZR_SDK_IQ_REPORT_FAILED;
    ColorImage image = IQ_ColorImageOf(nullptr, width, height);
    // The writer only reads the pixels; rows with a gap between them are packed first.
    uint8_t* packed = nullptr;
    if (stride == rowBytes) {
        image.pixels = const_cast<uint8_t*>(bgr);
    } else {
        packed = static_cast<uint8_t*>(IQ_Alloc(static_cast<size_t>(bytes)));
        if (packed == nullptr) return ZR_SDK_IQ_REPORT_NO_MEMORY;
        // Width 5 with a stride of 16: rowBytes is 15, so row 2 moves from offset 32 to offset 30.
        for (uint32_t r = 0; r < height; ++r) {
            memcpy(packed + static_cast<size_t>(r) * static_cast<size_t>(rowBytes),
                   bgr + static_cast<size_t>(r) * stride, static_cast<size_t>(rowBytes));
        }
        image.pixels = packed;
    }
    const IqStatus st = IQ_WriteBmp(path, &image);
    // Releases packed, not image.pixels, which on the tight path is the caller's own buffer.
    IQ_Free(packed);
    switch (st) {
        case IQ_OK:
            return 0;
        case IQ_BAD_PARAM:
            return ZR_SDK_IQ_REPORT_BAD_ARGUMENT;
        case IQ_NO_MEMORY:
            return ZR_SDK_IQ_REPORT_NO_MEMORY;
        default:
            return ZR_SDK_IQ_REPORT_FAILED;
    }
}
