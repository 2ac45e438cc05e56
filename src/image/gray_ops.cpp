// gray_ops.cpp - gray conversion, rectangle crops and the turns of wedge images.
#include <string.h>

#include "image/image.h"
#include "iq_alloc.h"
#include "iq_num.h"

namespace {

// Bytes between the pieces of two rows up to which converting from the file reads several
// rows at once (and skips them) rather than each piece alone: about what one read costs.
constexpr uint64_t kFillGapBytes = 6144;

// ---- Gray conversion ----

// Weighted channel sum in the fixed order (green + red) + blue, truncated to a byte. The
// products are those of the bytes themselves, so a table of them changes no result.
struct GrayWeights {
    double green[256];
    double red[256];
    double blue[256];
};

void FillWeights(GrayWeights* w) {
    for (uint32_t v = 0; v < 256; ++v) {
        w->green[v] = IQ_Dbl(v) * 0.587;
        w->red[v] = IQ_Dbl(v) * 0.299;
        w->blue[v] = IQ_Dbl(v) * 0.114;
    }
}

// ---- Rotation ----

// Source pixel (row, column) of output pixel (r, c) for each turn; `w` is the source width W.
struct Sample {
    uint32_t row;
    uint32_t col;
};

// One type per turn, so that each resampling loop is compiled with its mapping inlined.
struct QuarterCw {
    Sample operator()(uint32_t r, uint32_t c, uint32_t /*w*/, uint32_t h) const {
        return {h - 1 - c, r};
    }
};

struct QuarterCcw {
    Sample operator()(uint32_t r, uint32_t c, uint32_t w, uint32_t /*h*/) const {
        return {c, w - 1 - r};
    }
};

// 45 degrees: even output columns step diagonally through the square, odd ones take one of
// the two pixels between two steps, chosen by the parity of the output row.
struct DiagonalCw {
    Sample operator()(uint32_t r, uint32_t c, uint32_t w, uint32_t /*h*/) const {
        const uint32_t hr = (r + 1) / 2;
        const uint32_t hc = c / 2;
        Sample s = {w - 1 + hr - hc, hr + hc};
        if ((c & 1u) != 0) {
            if ((r & 1u) != 0) {
                s.row -= 1;
            } else {
                s.col += 1;
            }
        }
        return s;
    }
};

struct DiagonalCcw {
    Sample operator()(uint32_t r, uint32_t c, uint32_t w, uint32_t /*h*/) const {
        const uint32_t hr = (r + 1) / 2;
        const uint32_t hc = c / 2;
        Sample s = {hr + hc, w - 1 + hc - hr};
        if ((c & 1u) != 0) {
            if ((r & 1u) != 0) {
                s.col += 1;
            } else {
                s.row += 1;
            }
        }
        return s;
    }
};

// How each slot's wedge image is turned after the cut.
struct SlotTurn {
    bool turn;
    uint32_t direction;
    uint32_t kind;
};

constexpr SlotTurn kSlotTurns[IQ_SLOT_COUNT] = {
    {false, IQ_TURN_CLOCKWISE, IQ_TURN_QUARTER},          // group 0, wedge 0: as it stands
    {false, IQ_TURN_CLOCKWISE, IQ_TURN_QUARTER},          // group 0, wedge 1: as it stands
    {true, IQ_TURN_COUNTER_CLOCKWISE, IQ_TURN_QUARTER},   // group 1, wedge 0
    {true, IQ_TURN_CLOCKWISE, IQ_TURN_QUARTER},           // group 1, wedge 1
    {true, IQ_TURN_CLOCKWISE, IQ_TURN_DIAGONAL},          // group 2, wedge 0
    {true, IQ_TURN_COUNTER_CLOCKWISE, IQ_TURN_DIAGONAL},  // group 2, wedge 1
};

// Fills the out rows x cols output from `src` (row length `srcRow`) through `map`.
template <typename Map>
void Resample(uint8_t* out, uint32_t rows, uint32_t cols, const uint8_t* src, uint64_t srcRow,
              uint32_t w, uint32_t h, Map map) {
    for (uint32_t r = 0; r < rows; ++r) {
        uint8_t* line = out + static_cast<size_t>(r) * cols;
        for (uint32_t c = 0; c < cols; ++c) {
            const Sample s = map(r, c, w, h);
            line[c] = src[static_cast<size_t>(s.row * srcRow + s.col)];
        }
    }
}

// Gray image position of the wedge pixel (x, y) of `slot`, the inverse of the sampling
// above applied after the cut, worked out in 64 bits without wrap.
void WedgeToImage(uint32_t slot, const Rect& region, uint32_t x, uint32_t y, int64_t* outX,
                  int64_t* outY) {
    const int64_t rx = region.x;
    const int64_t ry = region.y;
    const int64_t rw = region.width;
    const int64_t rh = region.height;
    const int64_t xs = x;
    const int64_t ys = y;
    // Half steps of the 45-degree resampling, in unsigned integer division.
    const int64_t hx = x / 2u;
    const int64_t hy = static_cast<int64_t>((static_cast<uint64_t>(y) + 1u) / 2u);
    const bool xOdd = (x & 1u) != 0;
    const bool yOdd = (y & 1u) != 0;
    int64_t px = 0;
    int64_t py = 0;
    switch (slot) {
        case 0:
        case 1:
            px = rx + xs;
            py = ry + ys;
            break;
        case 2:  // quarter turn counter-clockwise
            px = rx + rw - 1 - ys;
            py = ry + xs;
            break;
        case 3:  // quarter turn clockwise
            px = rx + ys;
            py = ry + rh - 1 - xs;
            break;
        case 4:  // 45 degrees clockwise, from the square whose top-left is (rx, ry - rw + 1)
            px = rx + hx + hy;
            py = ry - hx + hy;
            if (xOdd && yOdd) py -= 1;
            if (xOdd && !yOdd) px += 1;
            break;
        default:  // 5: 45 degrees counter-clockwise, same square
            px = rx + rw - 1 + hx - hy;
            py = ry - rw + 1 + hx + hy;
            if (xOdd && yOdd) px += 1;
            if (xOdd && !yOdd) py += 1;
            break;
    }
    *outX = px;
    *outY = py;
}

}  // namespace

namespace {

// The checks both conversions share, then (when `allocate`) the allocation; `*count` the
// number of pixels.
IqStatus PrepareGray(GrayImage* gray, const ColorImage* color, bool allocate, uint32_t* count) {
    if (gray == nullptr || color == nullptr) return IQ_BAD_PARAM;
    const uint64_t pixels = static_cast<uint64_t>(color->width) * color->height;
    const uint64_t bytes = pixels * color->bytesPerPixel;
    if (allocate && color->pixels == nullptr && pixels != 0) return IQ_BAD_PARAM;
    // Every pixel needs its three channels inside the buffer.
    if (color->bytesPerPixel < 3 || pixels > IQ_MAX32 || bytes > IQ_MAX32) return IQ_FAIL;
    if (color->dataSize < bytes) return IQ_FAIL;

    gray->width = color->width;
    gray->height = color->height;
    *count = static_cast<uint32_t>(pixels);
    if (!allocate) return IQ_OK;
    gray->pixels = static_cast<uint8_t*>(IQ_Alloc(static_cast<size_t>(pixels)));
    if (gray->pixels == nullptr) return IQ_NO_MEMORY;
    return IQ_OK;
}

// Converts `rows` x `cols` pixels from (x, y) of the file's image into `out` (row length
// `outRow`). When the bytes between two rows' pieces are few, several rows come in one
// read; otherwise each row's piece is read alone (in parts if it is long).
IqStatus ConvertFromFile(const BmpRowFile* file, uint32_t x, uint32_t y, uint32_t cols,
                         uint32_t rows, uint8_t* out, uint32_t outRow) {
    const uint64_t piece = uint64_t{cols} * 3;
    const uint64_t stride = file->stride;
    uint8_t* buf = file->buffer;
    if (piece <= IQ_ROW_BUFFER_BYTES && stride - piece <= kFillGapBytes) {
        const uint64_t perRead = 1 + (IQ_ROW_BUFFER_BYTES - piece) / stride;
        for (uint32_t i = 0; i < rows;) {
            const uint32_t k = rows - i < perRead ? rows - i : static_cast<uint32_t>(perRead);
            IqStatus st = IQ_ReadBmpRows(file, y + i, k, 3 * x, 3 * cols, buf);
            for (uint32_t j = 0; j < k && st == IQ_OK; ++j) {
                st = IQ_GrayPixels(buf + (k - 1u - j) * stride,
                                   out + static_cast<size_t>(i + j) * outRow, cols);
            }
            if (st != IQ_OK) return st;
            i += k;
        }
        return IQ_OK;
    }
    const uint32_t partPixels = IQ_ROW_BUFFER_BYTES / 3;
    for (uint32_t i = 0; i < rows; ++i) {
        for (uint32_t done = 0; done < cols;) {
            const uint32_t n = cols - done < partPixels ? cols - done : partPixels;
            IqStatus st = IQ_ReadBmpRows(file, y + i, 1, 3 * (x + done), 3 * n, buf);
            if (st == IQ_OK)
                st = IQ_GrayPixels(buf, out + static_cast<size_t>(i) * outRow + done, n);
            if (st != IQ_OK) return st;
            done += n;
        }
    }
    return IQ_OK;
}

}  // namespace

IqStatus IQ_ToGrayReference(GrayImage* gray, const ColorImage* color) {
    uint32_t count = 0;
    const IqStatus st = PrepareGray(gray, color, true, &count);
    if (st != IQ_OK) return st;

    GrayWeights w;
    FillWeights(&w);
    const uint32_t step = color->bytesPerPixel;
    const uint8_t* src = color->pixels;
    uint8_t* dst = gray->pixels;
    for (uint32_t i = 0; i < count; ++i, src += step) {
        const double v = (w.green[src[1]] + w.red[src[2]]) + w.blue[src[0]];
        dst[i] = IQ_U8(IQ_Trunc32(v));
    }
    return IQ_OK;
}

IqStatus IQ_ToGray(GrayImage* gray, const ColorImage* color) {
    if (gray == nullptr || color == nullptr) return IQ_BAD_PARAM;
    // Packed pixels take the integer conversion; wider ones (only tests build them) the
    // reference loop, which skips the extra bytes.
    if (color->bytesPerPixel != 3) return IQ_ToGrayReference(gray, color);
    uint32_t count = 0;
    const IqStatus st = PrepareGray(gray, color, true, &count);
    if (st != IQ_OK) return st;
    return IQ_GrayPixels(color->pixels, gray->pixels, count);
}

IqStatus IQ_SizeGray(GrayImage* gray, const ColorImage* color) {
    uint32_t count = 0;
    return PrepareGray(gray, color, false, &count);
}

IqStatus IQ_ConvertRect(const GraySource* src, const Rect* rect, uint8_t* out, uint32_t outRow) {
    if (src == nullptr || rect == nullptr || src->color == nullptr) return IQ_BAD_PARAM;
    const ColorImage& color = *src->color;
    const BmpRowFile* file = color.pixels == nullptr ? src->file : nullptr;
    if (color.pixels == nullptr && file == nullptr) return IQ_BAD_PARAM;
    if (color.bytesPerPixel != 3 || !IQ_FitsWithin(rect->x, rect->width, color.width) ||
        !IQ_FitsWithin(rect->y, rect->height, color.height) || outRow < rect->width) {
        return IQ_FAIL;
    }
    if (rect->width == 0 || rect->height == 0) return IQ_OK;
    if (out == nullptr) return IQ_BAD_PARAM;
    if (file != nullptr) {
        return ConvertFromFile(file, rect->x, rect->y, rect->width, rect->height, out, outRow);
    }
    for (uint32_t i = 0; i < rect->height; ++i) {
        const size_t at = static_cast<size_t>(rect->y + i) * color.width + rect->x;
        const IqStatus st = IQ_GrayPixels(color.pixels + at * 3,
                                          out + static_cast<size_t>(i) * outRow, rect->width);
        if (st != IQ_OK) return st;
    }
    return IQ_OK;
}

IqStatus IQ_CutGrayFrom(const GraySource* src, const Rect* rect, GrayImage* dst) {
    if (src == nullptr || rect == nullptr || dst == nullptr || src->color == nullptr) {
        return IQ_BAD_PARAM;
    }
    // The checks and results of IQ_CropGray, against the image's sizes.
    if (!IQ_FitsWithin(rect->x, rect->width, src->color->width) ||
        !IQ_FitsWithin(rect->y, rect->height, src->color->height)) {
        return IQ_FAIL;
    }
    const uint64_t bytes = static_cast<uint64_t>(rect->width) * rect->height;
    if (bytes > IQ_MAX32) return IQ_FAIL;
    dst->width = rect->width;
    dst->height = rect->height;
    dst->pixels = static_cast<uint8_t*>(IQ_Alloc(static_cast<size_t>(bytes)));
    if (dst->pixels == nullptr) return IQ_NO_MEMORY;
    return IQ_ConvertRect(src, rect, dst->pixels, rect->width);
}

IqStatus IQ_FreeGray(GrayImage* image) {
    if (image == nullptr) return IQ_BAD_PARAM;
    if (image->pixels != nullptr) IQ_FreeNull(&image->pixels);
    image->width = 0;
    image->height = 0;
    return IQ_OK;
}

IqStatus IQ_CropGray(GrayImage* dst, const Rect* rect, const GrayImage* src) {
    if (dst == nullptr || rect == nullptr || src == nullptr) return IQ_BAD_PARAM;
    if (!IQ_FitsWithin(rect->x, rect->width, src->width) ||
        !IQ_FitsWithin(rect->y, rect->height, src->height)) {
        return IQ_FAIL;
    }
    const uint64_t bytes = static_cast<uint64_t>(rect->width) * rect->height;
    if (src->pixels == nullptr && bytes != 0) return IQ_BAD_PARAM;
    if (bytes > IQ_MAX32) return IQ_FAIL;

    dst->width = rect->width;
    dst->height = rect->height;
    dst->pixels = static_cast<uint8_t*>(IQ_Alloc(static_cast<size_t>(bytes)));
    if (dst->pixels == nullptr) return IQ_NO_MEMORY;
    for (uint32_t i = 0; i < rect->height; ++i) {
        const uint64_t from = (static_cast<uint64_t>(rect->y) + i) * src->width + rect->x;
        memcpy(dst->pixels + static_cast<size_t>(i) * rect->width,
               src->pixels + static_cast<size_t>(from), rect->width);
    }
    return IQ_OK;
}

IqStatus IQ_RotateGray(GrayImage* image, uint32_t direction, uint32_t kind) {
    if (image == nullptr || direction > IQ_TURN_COUNTER_CLOCKWISE || kind > IQ_TURN_DIAGONAL) {
        return IQ_BAD_PARAM;
    }
    const uint32_t w = image->width;
    const uint32_t h = image->height;
    if (w == 0 || h == 0) return IQ_FAIL;
    if (image->pixels == nullptr) return IQ_BAD_PARAM;

    // New size; the 45-degree source is the square of side w + h - 1.
    uint64_t outW = h;
    uint64_t outH = w;
    uint64_t srcRow = w;
    if (kind == IQ_TURN_DIAGONAL) {
        const uint64_t a = direction == IQ_TURN_CLOCKWISE ? w : h;
        const uint64_t b = direction == IQ_TURN_CLOCKWISE ? h : w;
        outW = 2 * a - 1;
        outH = 2 * b - 2;
        srcRow = static_cast<uint64_t>(w) + h - 1;
    }
    if (outW > IQ_MAX32 || outH > IQ_MAX32 || outW * outH > IQ_MAX32) return IQ_FAIL;

    const uint32_t cols = static_cast<uint32_t>(outW);
    const uint32_t rows = static_cast<uint32_t>(outH);
    uint8_t* out = static_cast<uint8_t*>(IQ_Alloc(static_cast<size_t>(outW * outH)));
    if (out == nullptr) return IQ_NO_MEMORY;
    const uint8_t* src = image->pixels;
    if (kind == IQ_TURN_QUARTER) {
        if (direction == IQ_TURN_CLOCKWISE) {
            Resample(out, rows, cols, src, srcRow, w, h, QuarterCw());
        } else {
            Resample(out, rows, cols, src, srcRow, w, h, QuarterCcw());
        }
    } else if (direction == IQ_TURN_CLOCKWISE) {
        Resample(out, rows, cols, src, srcRow, w, h, DiagonalCw());
    } else {
        Resample(out, rows, cols, src, srcRow, w, h, DiagonalCcw());
    }

    IQ_FreeNull(&image->pixels);
    image->width = cols;
    image->height = rows;
    image->pixels = out;
    return IQ_OK;
}

// ---- Slot geometry ----

bool IQ_SlotCutRect(uint32_t slot, const Rect* region, uint32_t width, uint32_t height, Rect* cut) {
    if (region == nullptr || cut == nullptr || slot >= IQ_SLOT_COUNT) return false;
    if (region->width == 0 || region->height == 0) return false;
    if (slot / 2u < 2u) {
        *cut = *region;
    } else {
        const uint64_t side = static_cast<uint64_t>(region->width) + region->height - 1;
        if (static_cast<uint64_t>(region->y) + 1 < region->width) return false;
        if (side > IQ_MAX32) return false;
        cut->x = region->x;
        cut->y = region->y + 1 - region->width;
        cut->width = static_cast<uint32_t>(side);
        cut->height = static_cast<uint32_t>(side);
    }
    return IQ_FitsWithin(cut->x, cut->width, width) && IQ_FitsWithin(cut->y, cut->height, height);
}

namespace {

// The cut (by `cut`, a crop of the gray image's rectangle) and the turn of a slot's wedge
// image, for both kinds of source.
template <typename Cut>
IqStatus CutAndTurn(uint32_t width, uint32_t height, uint32_t slot, const Rect* region,
                    GrayImage* wedge, bool* inside, Cut cut) {
    Rect rect;
    *inside = IQ_SlotCutRect(slot, region, width, height, &rect);
    if (!*inside) return IQ_OK;
    IqStatus st = cut(&rect);
    if (st == IQ_OK && slot / 2u == 2u) {
        // The square stays the buffer; the resampling reads it with row length w + h - 1.
        wedge->width = region->width;
        wedge->height = region->height;
    }
    if (st == IQ_OK && kSlotTurns[slot].turn) {
        st = IQ_RotateGray(wedge, kSlotTurns[slot].direction, kSlotTurns[slot].kind);
    }
    if (st != IQ_OK) (void)IQ_FreeGray(wedge);
    return st;
}

}  // namespace

IqStatus IQ_CutWedge(const GrayImage* gray, uint32_t slot, const Rect* region, GrayImage* wedge,
                     bool* inside) {
    if (gray == nullptr || region == nullptr || wedge == nullptr || inside == nullptr) {
        return IQ_BAD_PARAM;
    }
    return CutAndTurn(gray->width, gray->height, slot, region, wedge, inside,
                      [&](const Rect* rect) { return IQ_CropGray(wedge, rect, gray); });
}

IqStatus IQ_CutWedgeFrom(const GraySource* src, uint32_t slot, const Rect* region, GrayImage* wedge,
                         bool* inside) {
    if (src == nullptr || src->color == nullptr || region == nullptr || wedge == nullptr ||
        inside == nullptr) {
        return IQ_BAD_PARAM;
    }
    return CutAndTurn(src->color->width, src->color->height, slot, region, wedge, inside,
                      [&](const Rect* rect) { return IQ_CutGrayFrom(src, rect, wedge); });
}

bool IQ_WedgeToImage(uint32_t slot, const Rect* region, uint32_t x, uint32_t y, uint32_t width,
                     uint32_t height, uint32_t* outX, uint32_t* outY) {
    if (region == nullptr || outX == nullptr || outY == nullptr) return false;
    int64_t px = 0;
    int64_t py = 0;
    WedgeToImage(slot, *region, x, y, &px, &py);
    if (px < 0 || py < 0 || px >= static_cast<int64_t>(width) ||
        py >= static_cast<int64_t>(height)) {
        return false;
    }
    *outX = static_cast<uint32_t>(px);
    *outY = static_cast<uint32_t>(py);
    return true;
}
