// gray_source.h - where a stage's gray pixels come from: one interface, several backends.
//
// A stage never asks how the gray pixels of a rectangle are had; it reads them through a
// GraySource, which takes them from a gray image of the whole frame converted beforehand
// (the reference), converts them from colour pixels in memory (an image of its own, or a
// turned, cropped view of a picture the caller holds), reads the rows they lie in
// from an opened BMP file and converts those, or asks a row reader the caller provides for
// those rows (a decoder that decodes only the rows asked for). Every backend gives the same
// bytes and the same statuses for the same picture.
#ifndef IQ_GRAY_SOURCE_H
#define IQ_GRAY_SOURCE_H

#include <stdint.h>

#include "image/bmp_file.h"
#include "iq_types.h"

// The backends.
enum IqGrayBackend : uint32_t {
    IQ_GRAY_FROM_WHOLE = 0,      // `gray`: a gray image of the whole frame
    IQ_GRAY_FROM_COLOR = 1,      // `color`: B G R pixels in memory, converted as read
    IQ_GRAY_FROM_ROWS = 2,       // `file`: the rows of an opened BMP; `color` gives the sizes
    IQ_GRAY_FROM_READER = 3,     // `reader`: B G R rows from the caller; `color` gives the sizes
    IQ_GRAY_FROM_VIEW = 4,       // `view`: B G R pixels of a picture in memory, seen turned and cut
    IQ_GRAY_FROM_GRAY_VIEW = 5,  // `view`: gray pixels in memory, seen turned and cut
    IQ_GRAY_FROM_MAKER = 6,      // `maker`: gray pixels made as asked; `color` gives the sizes
};

// A turned, cropped view of pixels in memory, only read: pixel (x, y) of the width x height
// view lies at base + origin + x * stepX + y * stepY (three bytes B G R in a colour view,
// one gray byte in a gray view).
struct PixelView {
    const uint8_t* base;
    int64_t origin;
    int64_t stepX;
    int64_t stepY;
    uint32_t width;
    uint32_t height;
};

// Colour rows had from the caller: `read` makes rows y .. y + rows - 1 available, B G R,
// *first pointing at row y's first pixel and each row *stride bytes after the one above,
// until its next call; it returns 0, anything else when the rows cannot be had. Rows are
// asked for in any order, again and above rows asked for before. `failed` is set once a
// read failed (the gray pixels asked for are then refused with IQ_FAIL).
struct ColorRowReader {
    int32_t (*read)(void* user, uint32_t y, uint32_t rows, const uint8_t** first, size_t* stride);
    void* user;
    mutable bool failed;
};

// Gray pixels made by the caller as they are asked for (a picture computed on demand): `make`
// writes the gray pixels of `rect` (inside the picture) into `out`, row i at out + i * outRow,
// and returns IQ_OK, or the status it failed with.
struct GrayRectMaker {
    IqStatus (*make)(const void* user, const Rect* rect, uint8_t* out, uint32_t outRow);
    const void* user;
};

struct GraySource {
    uint32_t backend;
    const GrayImage* gray;
    const ColorImage* color;
    const BmpRowFile* file;
    const ColorRowReader* reader;
    const PixelView* view;
    const GrayRectMaker* maker;
};

GraySource IQ_WholeGraySource(const GrayImage* gray);
GraySource IQ_ColorGraySource(const ColorImage* color);
GraySource IQ_RowsGraySource(const BmpRowFile* file, const ColorImage* sizes);
GraySource IQ_ReaderGraySource(const ColorRowReader* reader, const ColorImage* sizes);
GraySource IQ_ViewGraySource(const PixelView* view);
GraySource IQ_GrayViewSource(const PixelView* view);
GraySource IQ_MakerGraySource(const GrayRectMaker* maker, const ColorImage* sizes);

// The size of the source's gray image; false for a source without its image record.
bool IQ_GraySourceSize(const GraySource* src, uint32_t* width, uint32_t* height);

// Whether the source can give pixels at all (its image, pixels or file is there).
bool IQ_GraySourceHasPixels(const GraySource* src);

// The source's gray pixels where they already lie in memory, a whole image row after row
// (the whole-image backend): a reader may take them in place instead of copying them. Null
// for the backends that convert what they are asked for.
const uint8_t* IQ_GrayInPlace(const GraySource* src);

// The gray pixels of `rect` (it must lie inside, else IQ_FAIL) into `out`, row i at
// out + i * outRow. IQ_BAD_PARAM when the source has no pixels to give.
IqStatus IQ_ReadGray(const GraySource* src, const Rect* rect, uint8_t* out, uint32_t outRow);

// A new gray image (`dst`, empty) of `rect` of the source, with IQ_CropGray's checks and
// statuses against the source's sizes.
IqStatus IQ_CutGrayFrom(const GraySource* src, const Rect* rect, GrayImage* dst);

#endif  // IQ_GRAY_SOURCE_H
