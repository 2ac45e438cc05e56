// image.h - the BMP file, gray conversion, crop and the turns of wedge images.
#ifndef IQ_IMAGE_H
#define IQ_IMAGE_H

#include <stdint.h>

#include "iq_types.h"

// Loads an uncompressed 24-bit BMP. The file is opened for reading and updating, so it must
// exist and be writable. On IQ_OK the caller owns image->pixels; on failure no buffer exists.
IqStatus IQ_ReadBmp(const char* path, ColorImage* image);

// Stores `image` at `path` as a BMP with a 54-byte header. The new file is written beside
// the target and renamed over it once complete: on IQ_FAIL the target is as it was.
IqStatus IQ_WriteBmp(const char* path, const ColorImage* image);

// Builds `gray` (an empty image) from `color`: (G * 0.587 + R * 0.299) + B * 0.114, truncated.
IqStatus IQ_ToGray(GrayImage* gray, const ColorImage* color);

// Frees a gray image's pixels and zeroes its sizes.
IqStatus IQ_FreeGray(GrayImage* image);

// Copies `rect` of `src` into `dst` (an empty image). IQ_FAIL, nothing allocated, when the
// rectangle does not lie wholly inside the source.
IqStatus IQ_CropGray(GrayImage* dst, const Rect* rect, const GrayImage* src);

// Turns `image` in place. kind 0: a quarter turn, clockwise for direction 0 and
// counter-clockwise for direction 1. kind 1: the 45-degree resampling of the square source
// (width + height - 1 on a side) that the driver prepares, clockwise or counter-clockwise.
IqStatus IQ_RotateGray(GrayImage* image, uint32_t direction, uint32_t kind);

#endif  // IQ_IMAGE_H
