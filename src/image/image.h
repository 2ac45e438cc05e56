// image.h - the BMP file, gray conversion, crop and the turns of wedge images.
#ifndef IQ_IMAGE_H
#define IQ_IMAGE_H

#include <stdint.h>

#include "iq_types.h"

// Loads an uncompressed 24-bit BMP. The file is opened for reading and updating, so it must
// exist, be a regular file and be writable; its header must pass IQ_ParseBmpHeader
// (bmp_header.h), which refuses among others a file holding less than half of its rows.
// On IQ_OK the caller owns image->pixels; on failure no buffer exists.
IqStatus IQ_ReadBmp(const char* path, ColorImage* image);

// Why IQ_ReadBmpWhy refused a file; IQ_BMP_READ once the pixels were loaded.
enum IqBmpOutcome : int32_t {
    IQ_BMP_NOT_RUN = 0,
    IQ_BMP_READ = 1,
    IQ_BMP_NOT_FOUND = 2,     // no such file or folder
    IQ_BMP_NOT_WRITABLE = 3,  // exists, but cannot be opened for reading and updating
    IQ_BMP_CANNOT_OPEN = 4,   // any other reason the file cannot be opened (a folder, ...)
    IQ_BMP_NOT_BMP = 5,       // no "BM" signature
    IQ_BMP_NOT_24_BIT = 6,    // another depth than 24 bits per pixel
    IQ_BMP_BAD_SIZE = 7,      // a top-down or absurd size, or rows beyond 4 GiB
    IQ_BMP_NO_MEMORY = 8,     // the pixel buffer could not be allocated
    IQ_BMP_ROWS_MISSING = 9,  // the file holds less than half of its rows
};

// IQ_ReadBmp, also telling why it refused the file (`outcome` may be null): the header
// parse's refusal, or why the file could not be opened (from errno where the platform
// sets it).
IqStatus IQ_ReadBmpWhy(const char* path, ColorImage* image, int32_t* outcome);

// Stores `image` at `path` as a BMP with a 54-byte header. The new file is written beside
// the target and renamed over it once complete: on failure the target is as it was. A
// symbolic link stays a link and the file it names is replaced, with its owner, group and
// permission bits where the caller may set them (IQ_BeginReplace, file_io.h).
IqStatus IQ_WriteBmp(const char* path, const ColorImage* image);

// Builds `gray` (an empty image) from `color`: (G * 0.587 + R * 0.299) + B * 0.114, truncated.
IqStatus IQ_ToGray(GrayImage* gray, const ColorImage* color);

// Copies `rect` of `src` into `dst` (an empty image). IQ_FAIL, nothing allocated, when the
// rectangle does not lie wholly inside the source.
IqStatus IQ_CropGray(GrayImage* dst, const Rect* rect, const GrayImage* src);

// Turns `image` in place. kind 0: a quarter turn, clockwise for direction 0 and
// counter-clockwise for direction 1. kind 1: the 45-degree resampling of the square source
// (width + height - 1 on a side) that the driver prepares, clockwise or counter-clockwise.
IqStatus IQ_RotateGray(GrayImage* image, uint32_t direction, uint32_t kind);

// The source pixel (row, col) that IQ_RotateGray reads for its output pixel (r, c), with
// the same mapping: for kind 1 in the square of side w + h - 1.
IqStatus IQ_TurnedSource(uint32_t direction, uint32_t kind, uint32_t w, uint32_t h, uint32_t r,
                         uint32_t c, uint32_t* row, uint32_t* col);

#endif  // IQ_IMAGE_H
