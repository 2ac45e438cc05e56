// gray.h - gray conversion of colour pixels, and gray images: crop and release.
#ifndef IQ_GRAY_H
#define IQ_GRAY_H

#include <stdint.h>

#include "iq_types.h"

// Builds `gray` (an empty image) from `color`: (G * 0.587 + R * 0.299) + B * 0.114, truncated,
// evaluated pixel by pixel in double precision. The reference the vector conversion below
// is checked against; the analysis's reference way converts the whole frame with it.
IqStatus IQ_ToGrayReference(GrayImage* gray, const ColorImage* color);

// Gray of `count` packed pixels (3 bytes each, B G R) into `gray`, byte for byte the value
// of the double formula above. IQ_BAD_PARAM when a pointer is null and count is not 0.
IqStatus IQ_GrayPixels(const uint8_t* bgr, uint8_t* gray, uint32_t count);

// The vector code IQ_GrayPixels takes: the best the processor has (SSSE3 when it has it,
// else SSE2), or SSE2 alone; the tests run both. Every one gives the same bytes.
constexpr uint32_t IQ_GRAY_KERNEL_BEST = 0;
constexpr uint32_t IQ_GRAY_KERNEL_SSE2 = 1;
constexpr uint32_t IQ_GRAY_KERNEL_SSSE3 = 2;  // SSSE3 when the processor has it, else SSE2

// IQ_GrayPixels by the given kernel; IQ_BAD_PARAM for an unknown one.
IqStatus IQ_GrayPixelsWith(uint32_t kernel, const uint8_t* bgr, uint8_t* gray, uint32_t count);

// Checks `color` as IQ_ToGrayReference does (same statuses) and sets the sizes of `gray` (an empty
// image) without allocating its pixels.
IqStatus IQ_SizeGray(GrayImage* gray, const ColorImage* color);

// Frees a gray image's pixels and zeroes its sizes.
IqStatus IQ_FreeGray(GrayImage* image);

// Copies `rect` of `src` into `dst` (an empty image). IQ_FAIL, nothing allocated, when the
// rectangle does not lie wholly inside the source.
IqStatus IQ_CropGray(GrayImage* dst, const Rect* rect, const GrayImage* src);

#endif  // IQ_GRAY_H
