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

}  // namespace iq_find
