// reduce.cpp - the finder's gray copy of a photograph and its reduced copy.
#include "find/reduce.h"

#include <stddef.h>
#include <stdint.h>

#include "image/gray.h"
#include "iq_alloc.h"
#include "iq_num.h"

namespace iq_find {

IqStatus MakeGray(const uint8_t* bgr, uint32_t width, uint32_t height, uint64_t stride,
                  GrayImage* gray) {
    gray->pixels = static_cast<uint8_t*>(IQ_AllocArray(width, height));
    if (gray->pixels == nullptr) return IQ_NO_MEMORY;
    gray->width = width;
    gray->height = height;
    for (uint32_t y = 0; y < height; ++y) {
        const IqStatus st = IQ_GrayPixels(bgr + static_cast<size_t>(y * stride),
                                          gray->pixels + static_cast<size_t>(y) * width, width);
        if (st != IQ_OK) return st;
    }
    return IQ_OK;
}

namespace {

// Adds the f x f blocks of rows y * f .. y * f + f - 1 into sums (w of them); F is f when
// it is known at compile time (0: any f).
template <uint32_t F>
void SumBlocks(const GrayImage& gray, uint32_t f, uint32_t y, uint32_t w, uint32_t* sums) {
    const uint32_t n = F != 0 ? F : f;
    for (uint32_t k = 0; k < n; ++k) {
        const uint8_t* row = gray.pixels + static_cast<size_t>(y * n + k) * gray.width;
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t s = 0;
            for (uint32_t j = 0; j < n; ++j) s += row[x * n + j];
            sums[x] += s;
        }
    }
}

}  // namespace

IqStatus Reduce(const GrayImage& gray, uint32_t f, GrayImage* small) {
    const uint32_t w = gray.width / f;
    const uint32_t h = gray.height / f;
    small->pixels = static_cast<uint8_t*>(IQ_AllocArray(w, h));
    if (small->pixels == nullptr) return IQ_NO_MEMORY;
    small->width = w;
    small->height = h;
    uint32_t* sums = static_cast<uint32_t*>(IQ_AllocArray(w, sizeof(uint32_t)));
    if (sums == nullptr) return IQ_NO_MEMORY;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) sums[x] = 0;
        // The reductions the finder takes, unrolled: the same sums.
        switch (f) {
            case 2:
                SumBlocks<2>(gray, f, y, w, sums);
                break;
            case 3:
                SumBlocks<3>(gray, f, y, w, sums);
                break;
            case 4:
                SumBlocks<4>(gray, f, y, w, sums);
                break;
            default:
                SumBlocks<0>(gray, f, y, w, sums);
                break;
        }
        uint8_t* out = small->pixels + static_cast<size_t>(y) * w;
        for (uint32_t x = 0; x < w; ++x) out[x] = IQ_U8(sums[x] / (f * f));
    }
    IQ_Free(sums);
    return IQ_OK;
}

}  // namespace iq_find
