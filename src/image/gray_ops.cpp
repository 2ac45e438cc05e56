// gray_ops.cpp - gray conversion, rectangle crops and the turns of wedge images.
#include <string.h>

#include "image/image.h"
#include "iq_alloc.h"
#include "iq_num.h"

namespace {

constexpr uint64_t kMax32 = 0xFFFFFFFFu;

// ---- Gray conversion ----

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

// ---- Rotation ----

// Source pixel (row, column) of output pixel (r, c) for each turn; `w` is the source width W.
struct Sample {
    uint32_t row;
    uint32_t col;
};

// One type per turn, so that each resampling loop is compiled with its mapping inlined.
struct QuarterCw {
    Sample operator()(uint32_t r, uint32_t c, uint32_t /*w*/, uint32_t h) const {
        return {h - 1 - c, r};
    }
};

struct QuarterCcw {
    Sample operator()(uint32_t r, uint32_t c, uint32_t w, uint32_t /*h*/) const {
        return {c, w - 1 - r};
    }
};

// 45 degrees: even output columns step diagonally through the square, odd ones take one of
// the two pixels between two steps, chosen by the parity of the output row.
struct DiagonalCw {
    Sample operator()(uint32_t r, uint32_t c, uint32_t w, uint32_t /*h*/) const {
        const uint32_t hr = (r + 1) / 2;
        const uint32_t hc = c / 2;
        Sample s = {w - 1 + hr - hc, hr + hc};
        if ((c & 1u) != 0) {
            if ((r & 1u) != 0) {
                s.row -= 1;
            } else {
                s.col += 1;
            }
        }
        return s;
    }
};

struct DiagonalCcw {
    Sample operator()(uint32_t r, uint32_t c, uint32_t w, uint32_t /*h*/) const {
        const uint32_t hr = (r + 1) / 2;
        const uint32_t hc = c / 2;
        Sample s = {hr + hc, w - 1 + hc - hr};
        if ((c & 1u) != 0) {
            if ((r & 1u) != 0) {
                s.col += 1;
            } else {
                s.row += 1;
            }
        }
        return s;
    }
};

// Fills the out rows x cols output from `src` (row length `srcRow`) through `map`.
template <typename Map>
void Resample(uint8_t* out, uint32_t rows, uint32_t cols, const uint8_t* src, uint64_t srcRow,
              uint32_t w, uint32_t h, Map map) {
    for (uint32_t r = 0; r < rows; ++r) {
        uint8_t* line = out + static_cast<size_t>(r) * cols;
        for (uint32_t c = 0; c < cols; ++c) {
            const Sample s = map(r, c, w, h);
            line[c] = src[static_cast<size_t>(s.row * srcRow + s.col)];
        }
    }
}

}  // namespace

// ---- IQ_ToGray ----

namespace {

// The checks and the allocation both conversions share; `*count` the number of pixels.
IqStatus PrepareGray(GrayImage* gray, const ColorImage* color, uint32_t* count) {
    if (gray == nullptr || color == nullptr) return IQ_BAD_PARAM;
    const uint64_t pixels = static_cast<uint64_t>(color->width) * color->height;
    const uint64_t bytes = pixels * color->bytesPerPixel;
    if (color->pixels == nullptr && pixels != 0) return IQ_BAD_PARAM;
    // Every pixel needs its three channels inside the buffer.
    if (color->bytesPerPixel < 3 || pixels > kMax32 || bytes > kMax32) return IQ_FAIL;
    if (color->dataSize < bytes) return IQ_FAIL;

    gray->width = color->width;
    gray->height = color->height;
    gray->pixels = static_cast<uint8_t*>(IQ_Alloc(static_cast<size_t>(pixels)));
    if (gray->pixels == nullptr) return IQ_NO_MEMORY;
    *count = static_cast<uint32_t>(pixels);
    return IQ_OK;
}

}  // namespace

IqStatus IQ_ToGrayReference(GrayImage* gray, const ColorImage* color) {
    uint32_t count = 0;
    const IqStatus st = PrepareGray(gray, color, &count);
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

IqStatus IQ_AllocGray(GrayImage* gray, const ColorImage* color) {
    uint32_t count = 0;
    return PrepareGray(gray, color, &count);
}

IqStatus IQ_FillGray(AnalysisContext* ctx, const Rect* rect) {
    if (ctx == nullptr || rect == nullptr) return IQ_BAD_PARAM;
    if (ctx->grayMode != IQ_GRAY_ON_DEMAND) return IQ_OK;
    GrayImage& gray = ctx->gray;
    const ColorImage& color = ctx->color;
    // The gray image was allocated for this color image (IQ_AllocGray): same sizes, packed
    // pixels, every row inside the buffer.
    if (gray.pixels == nullptr || color.pixels == nullptr || color.bytesPerPixel != 3 ||
        gray.width != color.width || gray.height != color.height) {
        return IQ_BAD_PARAM;
    }
    const uint32_t W = gray.width;
    const uint32_t H = gray.height;
    if (rect->x >= W || rect->y >= H || rect->width == 0 || rect->height == 0) return IQ_OK;
    const uint32_t cols = IQ_FitsWithin(rect->x, rect->width, W) ? rect->width : W - rect->x;
    const uint32_t rows = IQ_FitsWithin(rect->y, rect->height, H) ? rect->height : H - rect->y;
    for (uint32_t i = 0; i < rows; ++i) {
        const size_t at = static_cast<size_t>(rect->y + i) * W + rect->x;
        const IqStatus st = IQ_GrayPixels(color.pixels + at * 3, gray.pixels + at, cols);
        if (st != IQ_OK) return st;
    }
    return IQ_OK;
}

IqStatus IQ_ToGray(GrayImage* gray, const ColorImage* color) {
    if (gray == nullptr || color == nullptr) return IQ_BAD_PARAM;
    // Packed pixels take the integer conversion; wider ones (only tests build them) the
    // reference loop, which skips the extra bytes.
    if (color->bytesPerPixel != 3) return IQ_ToGrayReference(gray, color);
    uint32_t count = 0;
    const IqStatus st = PrepareGray(gray, color, &count);
    if (st != IQ_OK) return st;
    return IQ_GrayPixels(color->pixels, gray->pixels, count);
}

// ---- IQ_CropGray ----

IqStatus IQ_CropGray(GrayImage* dst, const Rect* rect, const GrayImage* src) {
    if (dst == nullptr || rect == nullptr || src == nullptr) return IQ_BAD_PARAM;
    if (!IQ_FitsWithin(rect->x, rect->width, src->width) ||
        !IQ_FitsWithin(rect->y, rect->height, src->height)) {
        return IQ_FAIL;
    }
    const uint64_t bytes = static_cast<uint64_t>(rect->width) * rect->height;
    if (src->pixels == nullptr && bytes != 0) return IQ_BAD_PARAM;
    if (bytes > kMax32) return IQ_FAIL;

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

// ---- IQ_RotateGray ----

IqStatus IQ_RotateGray(GrayImage* image, uint32_t direction, uint32_t kind) {
    if (image == nullptr || direction > 1 || kind > 1) return IQ_BAD_PARAM;
    const uint32_t w = image->width;
    const uint32_t h = image->height;
    if (w == 0 || h == 0) return IQ_FAIL;
    if (image->pixels == nullptr) return IQ_BAD_PARAM;

    // New size; the 45-degree source is the square of side w + h - 1.
    uint64_t outW = h;
    uint64_t outH = w;
    uint64_t srcRow = w;
    if (kind == 1) {
        const uint64_t a = direction == 0 ? w : h;
        const uint64_t b = direction == 0 ? h : w;
        outW = 2 * a - 1;
        outH = 2 * b - 2;
        srcRow = static_cast<uint64_t>(w) + h - 1;
    }
    if (outW > kMax32 || outH > kMax32 || outW * outH > kMax32) return IQ_FAIL;

    const uint32_t cols = static_cast<uint32_t>(outW);
    const uint32_t rows = static_cast<uint32_t>(outH);
    uint8_t* out = static_cast<uint8_t*>(IQ_Alloc(static_cast<size_t>(outW * outH)));
    if (out == nullptr) return IQ_NO_MEMORY;
    const uint8_t* src = image->pixels;
    if (kind == 0) {
        if (direction == 0) {
            Resample(out, rows, cols, src, srcRow, w, h, QuarterCw());
        } else {
            Resample(out, rows, cols, src, srcRow, w, h, QuarterCcw());
        }
    } else if (direction == 0) {
        Resample(out, rows, cols, src, srcRow, w, h, DiagonalCw());
    } else {
        Resample(out, rows, cols, src, srcRow, w, h, DiagonalCcw());
    }

    IQ_FreeNull(&image->pixels);
    image->width = cols;
    image->height = rows;
    image->pixels = out;
    return IQ_OK;
}
