// gray_convert.cpp - the reference gray conversion, sizes, crops and release of gray images.
#include <string.h>

#include "image/gray.h"
#include "iq_alloc.h"
#include "iq_num.h"

namespace {

// Weighted channel sum in the fixed order (green + red) + blue, truncated to a byte. The
// products are those of the bytes themselves, so a table of them changes no result.
struct GrayWeights {
    double green[256];
    double red[256];
    double blue[256];
};

void FillWeights(GrayWeights* w) {
    for (uint32_t v = 0; v < 256; ++v) {
        w->green[v] = IQ_Dbl(v) * 0.587;
        w->red[v] = IQ_Dbl(v) * 0.299;
        w->blue[v] = IQ_Dbl(v) * 0.114;
    }
}

// The checks both conversions share, then (when `allocate`) the allocation; `*count` the
// number of pixels.
IqStatus PrepareGray(GrayImage* gray, const ColorImage* color, bool allocate, uint32_t* count) {
    if (gray == nullptr || color == nullptr) return IQ_BAD_PARAM;
    const uint64_t pixels = static_cast<uint64_t>(color->width) * color->height;
    const uint64_t bytes = pixels * color->bytesPerPixel;
    if (allocate && color->pixels == nullptr && pixels != 0) return IQ_BAD_PARAM;
    // Every pixel needs its three channels inside the buffer.
    if (color->bytesPerPixel < 3 || pixels > IQ_MAX32 || bytes > IQ_MAX32) return IQ_FAIL;
    if (color->dataSize < bytes) return IQ_FAIL;

    gray->width = color->width;
    gray->height = color->height;
    *count = static_cast<uint32_t>(pixels);
    if (!allocate) return IQ_OK;
    gray->pixels = static_cast<uint8_t*>(IQ_Alloc(static_cast<size_t>(pixels)));
    if (gray->pixels == nullptr) return IQ_NO_MEMORY;
    return IQ_OK;
}

// Converts `rows` x `cols` pixels from (x, y) of the file's image into `out` (row length
// `outRow`). When the bytes between two rows' pieces are few, several rows come in one

}  // namespace

IqStatus IQ_ToGrayReference(GrayImage* gray, const ColorImage* color) {
    uint32_t count = 0;
    const IqStatus st = PrepareGray(gray, color, true, &count);
    if (st != IQ_OK) return st;

    GrayWeights w;
    FillWeights(&w);
    const uint32_t step = color->bytesPerPixel;
    const uint8_t* src = color->pixels;
    uint8_t* dst = gray->pixels;
    for (uint32_t i = 0; i < count; ++i, src += step) {
        const double v = (w.green[src[1]] + w.red[src[2]]) + w.blue[src[0]];
        dst[i] = IQ_U8(IQ_Trunc32(v));
    }
    return IQ_OK;
}

IqStatus IQ_SizeGray(GrayImage* gray, const ColorImage* color) {
    uint32_t count = 0;
    return PrepareGray(gray, color, false, &count);
}

IqStatus IQ_FreeGray(GrayImage* image) {
    if (image == nullptr) return IQ_BAD_PARAM;
    if (image->pixels != nullptr) IQ_FreeNull(&image->pixels);
    image->width = 0;
    image->height = 0;
    return IQ_OK;
}

IqStatus IQ_CropGray(GrayImage* dst, const Rect* rect, const GrayImage* src) {
    if (dst == nullptr || rect == nullptr || src == nullptr) return IQ_BAD_PARAM;
    if (!IQ_FitsWithin(rect->x, rect->width, src->width) ||
        !IQ_FitsWithin(rect->y, rect->height, src->height)) {
        return IQ_FAIL;
    }
    const uint64_t bytes = static_cast<uint64_t>(rect->width) * rect->height;
    if (src->pixels == nullptr && bytes != 0) return IQ_BAD_PARAM;
    if (bytes > IQ_MAX32) return IQ_FAIL;

    dst->width = rect->width;
    dst->height = rect->height;
    dst->pixels = static_cast<uint8_t*>(IQ_Alloc(static_cast<size_t>(bytes)));
    if (dst->pixels == nullptr) return IQ_NO_MEMORY;
    for (uint32_t i = 0; i < rect->height; ++i) {
        const uint64_t from = (static_cast<uint64_t>(rect->y) + i) * src->width + rect->x;
        memcpy(dst->pixels + static_cast<size_t>(i) * rect->width,
               src->pixels + static_cast<size_t>(from), rect->width);
    }
    return IQ_OK;
}
