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

// IQ_ToGray evaluated pixel by pixel in double precision: the reference that the faster
// conversion is checked against, with the same results and statuses.
IqStatus IQ_ToGrayReference(GrayImage* gray, const ColorImage* color);

// Allocates `gray` (an empty image) for `color` with the checks and statuses of IQ_ToGray,
// converting nothing: the buffer's bytes are undefined until filled.
IqStatus IQ_AllocGray(GrayImage* gray, const ColorImage* color);

// Makes the pixels of `rect` (clipped to the image) of ctx->gray valid: in IQ_GRAY_ON_DEMAND
// mode converts them from ctx->color, otherwise (the gray image is whole) does nothing.
// IQ_BAD_PARAM when a pointer is null.
IqStatus IQ_FillGray(AnalysisContext* ctx, const Rect* rect);

// Gray of `count` packed pixels (3 bytes each, B G R) into `gray`, byte for byte the value
// of the double formula above. IQ_BAD_PARAM when a pointer is null and count is not 0.
IqStatus IQ_GrayPixels(const uint8_t* bgr, uint8_t* gray, uint32_t count);

// Copies `rect` of `src` into `dst` (an empty image). IQ_FAIL, nothing allocated, when the
// rectangle does not lie wholly inside the source.
IqStatus IQ_CropGray(GrayImage* dst, const Rect* rect, const GrayImage* src);

// Turns `image` in place. kind 0: a quarter turn, clockwise for direction 0 and
// counter-clockwise for direction 1. kind 1: the 45-degree resampling of the square source
// (width + height - 1 on a side) that the driver prepares, clockwise or counter-clockwise.
IqStatus IQ_RotateGray(GrayImage* image, uint32_t direction, uint32_t kind);

#endif  // IQ_IMAGE_H
