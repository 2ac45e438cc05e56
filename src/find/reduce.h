// reduce.h - the finder's gray copy of a photograph and its reduced copy.
#ifndef IQ_FIND_REDUCE_H
#define IQ_FIND_REDUCE_H

#include <stdint.h>

#include "iq_types.h"

namespace iq_find {

// The analysis's gray conversion (image/gray.h), row by row, so that a crop of this copy
// equals the gray image of the same crop of the colour pixels.
IqStatus MakeGray(const uint8_t* bgr, uint32_t width, uint32_t height, uint64_t stride,
                  GrayImage* gray);

// Averages f x f blocks of the gray image; the right and bottom remainders are dropped.
IqStatus Reduce(const GrayImage& gray, uint32_t f, GrayImage* small);

}  // namespace iq_find

#endif  // IQ_FIND_REDUCE_H
