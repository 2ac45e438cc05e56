// view.cpp - the finder's turned views and the copies it makes of them.
#include "find/view.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "iq_alloc.h"

namespace iq_find {

View TurnedView(const uint8_t* base, uint32_t width, uint32_t height, uint64_t stride,
                uint32_t pixel, uint32_t turn) {
    const int64_t s = static_cast<int64_t>(stride);
    const int64_t p = pixel;
    const int64_t lastRow = (static_cast<int64_t>(height) - 1) * s;
    const int64_t lastCol = (static_cast<int64_t>(width) - 1) * p;
    View v = {base, 0, p, s, width, height};
    switch (turn & 3u) {
        case 1:  // turned (x, y) is (y, height - 1 - x)
            v = {base, lastRow, -s, p, height, width};
            break;
        case 2:  // (width - 1 - x, height - 1 - y)
            v = {base, lastRow + lastCol, -p, -s, width, height};
            break;
        case 3:  // (width - 1 - y, x)
            v = {base, lastCol, s, -p, height, width};
            break;
        default:
            break;
    }
    return v;
}

IqStatus CopyGray(const View& v, const Rect& rect, GrayImage* out, ChartFind* found) {
    out->pixels = static_cast<uint8_t*>(IQ_AllocArray(rect.width, rect.height));
    if (out->pixels == nullptr) return IQ_NO_MEMORY;
    out->width = rect.width;
    out->height = rect.height;
    for (uint32_t r = 0; r < rect.height; ++r) {
        uint8_t* line = out->pixels + static_cast<size_t>(r) * rect.width;
        const uint8_t* src = v.At(rect.x, rect.y + r);
        if (v.stepX == 1) {
            memcpy(line, src, rect.width);
        } else {
            for (uint32_t c = 0; c < rect.width; ++c) line[c] = src[c * v.stepX];
        }
    }
    AddWork(found, uint64_t{rect.width} * rect.height);
    return IQ_OK;
}

}  // namespace iq_find
