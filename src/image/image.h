// image.h - the BMP file, gray conversion, crop and the turns of wedge images.
#ifndef IQ_IMAGE_H
#define IQ_IMAGE_H

#include <stdint.h>
#include <stdio.h>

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
// A BMP file whose pixel rows are read when asked for, not at once.
struct BmpRowFile {
    FILE* stream;          // the open file, null when closed
    uint64_t pixelOffset;  // where the file's first (the image's last) row starts
    uint64_t stride;       // bytes per row in the file, padding included
    uint32_t rowBytes;     // width * 3
    uint32_t height;
    uint8_t* buffer;  // IQ_ROW_BUFFER_BYTES for the reader's use
};

constexpr uint32_t IQ_ROW_BUFFER_BYTES = 128u * 1024u;

// Opens `path` as IQ_ReadBmp does (for reading and updating) and checks its header exactly
// as IQ_ReadBmp does, with the same statuses and the same fields of `image` set, but reads
// no pixel: image->pixels stays as it was. On IQ_OK the caller closes the file with
// IQ_CloseBmpRows; IQ_NO_MEMORY when its row buffer cannot be allocated.
IqStatus IQ_OpenBmpRows(const char* path, BmpRowFile* file, ColorImage* image);

// Reads the bytes `from` .. `from + count` of image rows `row` .. `row + rows - 1` (counted
// from the top) into `out` as the file holds them: the lowest row first and each row
// `stride` bytes after the one below, (rows - 1) * stride + count bytes in all; image row
// row + j starts at out + (rows - 1 - j) * stride + 0. Bytes the file does not supply are
// 0, as IQ_ReadBmp loads them. IQ_FAIL for rows or bytes outside the image.
IqStatus IQ_ReadBmpRows(const BmpRowFile* file, uint32_t row, uint32_t rows, uint32_t from,
                        uint32_t count, uint8_t* out);

// Loads all rows of the opened file into a new buffer of image->dataSize bytes (the image
// as IQ_OpenBmpRows set it), with the same bytes as IQ_ReadBmp, each row read straight into
// its place. On IQ_OK the caller owns image->pixels; IQ_NO_MEMORY without a buffer.
IqStatus IQ_LoadBmpRows(const BmpRowFile* file, ColorImage* image);

// Closes the file (if open) and zeroes the record.
IqStatus IQ_CloseBmpRows(BmpRowFile* file);

// Stores `image` at `path` as a BMP with a 54-byte header. The new file is written beside
// the target and renamed over it once complete: on failure the target is as it was. A
// symbolic link stays a link and the file it names is replaced, with its owner, group and
// permission bits where the caller may set them (IQ_BeginReplace, file_io.h).
IqStatus IQ_WriteBmp(const char* path, const ColorImage* image);

// IQ_WriteBmp, the same bytes, gathering the rows into blocks of up to `blockBytes` in
// `block` (the caller's buffer) before they are handed to the file: far fewer, larger
// writes. Rows go out one by one when `block` is null or holds fewer than two rows.
IqStatus IQ_WriteBmpBlocks(const char* path, const ColorImage* image, uint8_t* block,
                           uint32_t blockBytes);

// A good size for the block of IQ_WriteBmpBlocks.
constexpr uint32_t IQ_WRITE_BLOCK_BYTES = 1u << 20;

// Builds `gray` (an empty image) from `color`: (G * 0.587 + R * 0.299) + B * 0.114, truncated.
IqStatus IQ_ToGray(GrayImage* gray, const ColorImage* color);

// IQ_ToGray evaluated pixel by pixel in double precision: the reference that the faster
// conversion is checked against, with the same results and statuses.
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

// ---- Gray on demand ----
//
// Without a gray image of the whole frame, a stage has the rectangles it reads converted
// straight from the source into buffers of its own. Every value is the one IQ_ToGray gives.

// Where those pixels come from: the color pixels in memory, or, when color->pixels is null,
// the rows of an opened BMP file (color then gives the sizes).
struct GraySource {
    const ColorImage* color;
    const BmpRowFile* file;
};

// Checks `color` as IQ_ToGray does (same statuses) and sets the sizes of `gray` (an empty
// image) without allocating its pixels.
IqStatus IQ_SizeGray(GrayImage* gray, const ColorImage* color);

// Converts `rect` of the source image (it must lie inside, else IQ_FAIL) into `out`, row i
// at out + i * outRow. IQ_BAD_PARAM when the source has neither pixels nor a file.
IqStatus IQ_ConvertRect(const GraySource* src, const Rect* rect, uint8_t* out, uint32_t outRow);

// IQ_CropGray of `rect` from the gray image of `src`, converted straight from the source,
// with IQ_CropGray's checks and statuses against the source's sizes.
IqStatus IQ_CutGrayFrom(const GraySource* src, const Rect* rect, GrayImage* dst);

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

// IQ_CutWedge with the cut converted straight from `src` (IQ_CutGrayFrom): the same wedge
// image, statuses and *inside.
IqStatus IQ_CutWedgeFrom(const GraySource* src, uint32_t slot, const Rect* region, GrayImage* wedge,
                         bool* inside);

// The inverse: the position in a width x height gray image of the pixel (x, y) of slot
// `slot`'s wedge image, the pixel IQ_CutWedge sampled it from. False when that position lies
// outside the image, which a region inside the image never gives.
bool IQ_WedgeToImage(uint32_t slot, const Rect* region, uint32_t x, uint32_t y, uint32_t width,
                     uint32_t height, uint32_t* outX, uint32_t* outY);

#endif  // IQ_IMAGE_H
