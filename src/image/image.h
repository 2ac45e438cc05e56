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

// Frees a gray image's pixels and zeroes its sizes.
IqStatus IQ_FreeGray(GrayImage* image);

// Copies `rect` of `src` into `dst` (an empty image). IQ_FAIL, nothing allocated, when the
// rectangle does not lie wholly inside the source.
IqStatus IQ_CropGray(GrayImage* dst, const Rect* rect, const GrayImage* src);

// Directions and kinds of IQ_RotateGray.
constexpr uint32_t IQ_TURN_CLOCKWISE = 0;
constexpr uint32_t IQ_TURN_COUNTER_CLOCKWISE = 1;
constexpr uint32_t IQ_TURN_QUARTER = 0;
constexpr uint32_t IQ_TURN_DIAGONAL = 1;

// Turns `image` in place. IQ_TURN_QUARTER: a quarter turn. IQ_TURN_DIAGONAL: the 45-degree
// resampling of the square source (width + height - 1 on a side) that IQ_CutWedge prepares.
// Either clockwise or counter-clockwise.
IqStatus IQ_RotateGray(GrayImage* image, uint32_t direction, uint32_t kind);

// ---- The geometry of a slot ----
//
// The wedge image of slot s is cut from the gray image and turned so that its lines run
// down: slots 0 and 1 as they stand, slot 2 a quarter turn counter-clockwise, slot 3 a
// quarter turn clockwise, slot 4 45 degrees clockwise and slot 5 45 degrees
// counter-clockwise (see Rect for how a region of group 2 is given).

// The rectangle of a width x height gray image to cut for `slot`: the region itself for
// groups 0 and 1; for group 2 the bounding square of the turned rectangle, side w + h - 1,
// top-left (x, y - w + 1). False when the region is empty or the rectangle does not lie
// wholly inside the image (all sums taken without wrap).
bool IQ_SlotCutRect(uint32_t slot, const Rect* region, uint32_t width, uint32_t height, Rect* cut);

// Cuts and turns the wedge image of `slot` from `gray` into `wedge` (an empty image).
// *inside is false, with IQ_OK and nothing allocated, when IQ_SlotCutRect refuses the
// region. On any other status than IQ_OK nothing stays allocated.
IqStatus IQ_CutWedge(const GrayImage* gray, uint32_t slot, const Rect* region, GrayImage* wedge,
                     bool* inside);

// The inverse: the position in a width x height gray image of the pixel (x, y) of slot
// `slot`'s wedge image, the pixel IQ_CutWedge sampled it from. False when that position lies
// outside the image, which a region inside the image never gives.
bool IQ_WedgeToImage(uint32_t slot, const Rect* region, uint32_t x, uint32_t y, uint32_t width,
                     uint32_t height, uint32_t* outX, uint32_t* outY);

#endif  // IQ_IMAGE_H
