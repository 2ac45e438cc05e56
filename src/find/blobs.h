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

// FindBlobs in two steps, so that its labelling of the dark pixels can follow the rows of
// the reduced copy as they are made: the labels of a width x height copy opened (none for
// an empty one or one too large to label), rows labelled top to bottom, then FindBlobs of
// the copy from its labels (the rest of its rows labelled first; the labels are taken over
// and freed). The same blobs as FindBlobs.
struct BlobLabels {
    int32_t* parent;
    uint32_t rows;  // rows 0 .. rows - 1 labelled
};
IqStatus OpenBlobLabels(uint32_t width, uint32_t height, BlobLabels* labels);
// Labels rows labels->rows .. rows - 1 of `small`, which must hold their pixels.
void LabelBlobRows(const GrayImage& small, uint32_t rows, BlobLabels* labels);
IqStatus FindBlobsLabelled(const GrayImage& small, BlobLabels* labels, uint64_t minCount,
                           Blob* blobs, uint32_t capacity, uint32_t* count, ChartFind* found);
void CloseBlobLabels(BlobLabels* labels);

// The blob's shape from its second moments; false when it does not look like the bar: a
// solid rectangle about 5.9 times as long as wide, its long axis near a side, leaning so
// that once stood upright its top lies to the right of its bottom.
bool ShapeOfBar(const Blob& b, BarShape* shape);

}  // namespace iq_find

#endif  // IQ_FIND_BLOBS_H
