// view.cpp - the finder's turned views and the copies it makes of them.
#include "find/view.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "iq_alloc.h"
#include "iq_levels.h"

namespace iq_find {

// Turns a picture by changing only the start offset and the signed steps, so no pixel is moved and
// the view borrows the caller's memory. The histograms walk such a view: HistogramOfBox takes runs
// of adjacent bytes and hands views without them to HistogramOfBoxPlain. Both add to the caller's
// table without clearing it.
View TurnedView(const uint8_t* base, uint32_t width, uint32_t height, uint64_t stride,
                uint32_t pixel, uint32_t turn) {
    const int64_t s = static_cast<int64_t>(stride);
    const int64_t p = pixel;
    const int64_t lastRow = (static_cast<int64_t>(height) - 1) * s;
    const int64_t lastCol = (static_cast<int64_t>(width) - 1) * p;
    View v = {base, 0, p, s, width, height};
    switch (turn & 3u) {
        // With width 4, height 3, stride 4 and one byte a pixel, (0, 0) is at offset 8, (1, 0) at
        // 4 and (0, 1) at 9.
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

void HistogramOfBoxPlain(const View& v, const Rect& box, uint64_t hist[256]) {
    for (uint32_t y = box.y; y < box.y + box.height; ++y) {
        const uint8_t* p = v.At(box.x, y);
        for (uint32_t x = 0; x < box.width; ++x, p += v.stepX) hist[*p] += 1u;
    }
}

void HistogramOfBox(const View& v, const Rect& box, uint64_t hist[256]) {
    const bool rowsAlong = v.stepX == 1 || v.stepX == -1;
    if (!rowsAlong && v.stepY != 1 && v.stepY != -1) {
        HistogramOfBoxPlain(v, box, hist);
        return;
    }
    // An empty box must leave here, since the unsigned width - 1 or height - 1 below would wrap.
    if (box.width == 0 || box.height == 0) return;
    const uint32_t runs = rowsAlong ? box.height : box.width;
    const uint32_t length = rowsAlong ? box.width : box.height;
    // Along each run into four tables (IQ_CountLevels), added up after.
    uint64_t counts[4][256];
    memset(counts, 0, sizeof counts);
    for (uint32_t k = 0; k < runs; ++k) {
        const uint8_t* a = rowsAlong ? v.At(box.x, box.y + k) : v.At(box.x + k, box.y);
        const uint8_t* b = rowsAlong ? v.At(box.x + box.width - 1u, box.y + k)
                                     : v.At(box.x + k, box.y + box.height - 1u);
        // With a step of -1 the run's first pixel has the highest address, so counting starts from
        // the lower end: ends at offsets 9 and 6 give 6, length 4.
        const uint8_t* p = a < b ? a : b;
        IQ_CountLevels(p, length, counts);
    }
    for (uint32_t g = 0; g < 256; ++g) {
        hist[g] += counts[0][g] + counts[1][g] + counts[2][g] + counts[3][g];
    }
}

}  // namespace iq_find
