// blobs.h - dark blobs of the finder's reduced copy, and which of them look like the bar.
#ifndef IQ_FIND_BLOBS_H
#define IQ_FIND_BLOBS_H

#include <stdint.h>

#include "find/find.h"
#include "iq_types.h"

namespace iq_find {

// What a dark blob of the reduced copy must look like to be taken for the bar: length over
// width near 324 / 55 (5.9), nearly solid, its long axis within 15 degrees of a side of
// the photograph.
constexpr double kMinAspect = 3.5;
constexpr double kMaxAspect = 9.0;
constexpr double kMinFill = 0.75;
constexpr double kMaxAxisDegrees = 15.0;

// Moments of one blob of dark pixels (8-connected), in reduced pixels.
struct Blob {
    uint64_t count;
    uint64_t sx, sy, sxx, syy, sxy;
    uint32_t x0, y0, x1, y1;  // bounding box, inclusive
};

// What the blob looks like as a bar: its long axis, and the turns it stands upright in.
struct BarShape {
    double length;     // reduced pixels along the long axis
    double thickness;  // across it
    bool upright;      // long axis nearer the photograph's columns than its rows
};

// Labels the dark pixels of `small` and gathers the moments of every blob of at least
// `minCount` pixels that does not touch the border, largest first, at most `capacity`.
IqStatus FindBlobs(const GrayImage& small, uint64_t minCount, Blob* blobs, uint32_t capacity,
                   uint32_t* count, ChartFind* found);

// The blob's shape from its second moments; false when it does not look like the bar: a
// solid rectangle about 5.9 times as long as wide, its long axis near a side, leaning so
// that once stood upright its top lies to the right of its bottom.
bool ShapeOfBar(const Blob& b, BarShape* shape);

}  // namespace iq_find

#endif  // IQ_FIND_BLOBS_H
