// view.h - the finder's turned views of a photograph or its gray copy, and its work count.
#ifndef IQ_FIND_VIEW_H
#define IQ_FIND_VIEW_H

#include <stdint.h>

#include "find/find.h"
#include "iq_types.h"

namespace iq_find {

constexpr double kDegreesPerRadian = 57.29577951308232;

inline void AddWork(ChartFind* found, uint64_t pixels) { found->work += pixels; }

// A read-only view of a photograph (or its gray copy) turned by quarter turns clockwise:
// element (x, y) of the turned picture sits at origin + x * stepX + y * stepY.
struct View {
    const uint8_t* base;
    int64_t origin;
    int64_t stepX;
    int64_t stepY;
    uint32_t width;  // of the turned picture
    uint32_t height;

    const uint8_t* At(uint32_t x, uint32_t y) const {
        return base + (origin + static_cast<int64_t>(x) * stepX + static_cast<int64_t>(y) * stepY);
    }
};

// `pixel` bytes per pixel, `stride` bytes per row of the untouched width x height picture.
View TurnedView(const uint8_t* base, uint32_t width, uint32_t height, uint64_t stride,
                uint32_t pixel, uint32_t turn);

// Adds the count of every gray level in `box` of the view (one byte a pixel, the box inside
// it) to `hist`, reading along the runs of the box's pixels that lie side by side in memory:
// the rows of an upright or upturned view, the columns of one turned a quarter.
void HistogramOfBox(const View& v, const Rect& box, uint64_t hist[256]);

// The same counts, pixel by pixel along the view's rows: the plain way.
void HistogramOfBoxPlain(const View& v, const Rect& box, uint64_t hist[256]);

}  // namespace iq_find

#endif  // IQ_FIND_VIEW_H
