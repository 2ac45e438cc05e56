// bar.h - the reference bar measured on the full-resolution pixels of a turned view.
#ifndef IQ_FIND_BAR_H
#define IQ_FIND_BAR_H

#include <stdint.h>

#include "find/find.h"
#include "find/view.h"
#include "iq_types.h"

namespace iq_find {

// The bar as measured in a box of a turned gray view: first and last row, the first dark
// column of its last row, the first bright column after its first row's run, the lean.
struct BarMeasure {
    uint32_t top;
    uint32_t last;
    uint32_t lastLeft;
    uint32_t firstRight;
    double lean;              // degrees, top to the right positive
    double centreX, centreY;  // the fitted centre line's middle
};

// Finds the bar in rows y0..y1 and columns x0..x1 (inclusive) of the view: the longest
// sequence of rows whose runs hold about the median run's count and overlap the row above.
IqStatus MeasureBar(const View& v, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1,
                    BarMeasure* bar, bool* ok, ChartFind* found);

}  // namespace iq_find

#endif  // IQ_FIND_BAR_H
