// gray_source.cpp - the gray source's backends: a whole gray image, colour pixels in
// memory (an image, or a view of the caller's picture), the rows of an opened BMP file and
// colour rows from the caller's reader.
#include "image/gray_source.h"

#include <string.h>

#include "image/bmp_file.h"
#include "image/gray.h"
#include "iq_alloc.h"
#include "iq_num.h"

namespace {

// Bytes between the pieces of two rows up to which converting from the file reads several
// rows at once (and skips them) rather than each piece alone: about what one read costs.
constexpr uint64_t kFillGapBytes = 6144;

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

// Converts `rows` x `cols` pixels from (x, y) of the reader's picture (`width` pixels a
// row) into `out`: the rows asked for at once, each converted where the reader holds it.
IqStatus ConvertFromReader(const ColorRowReader* reader, uint32_t width, uint32_t x, uint32_t y,
                           uint32_t cols, uint32_t rows, uint8_t* out, uint32_t outRow) {
    const uint8_t* first = nullptr;
    size_t stride = 0;
    if (reader->failed || reader->read == nullptr ||
        reader->read(reader->user, y, rows, &first, &stride) != 0 || first == nullptr ||
        stride < static_cast<size_t>(width) * 3u) {
        reader->failed = true;
        return IQ_FAIL;
    }
    for (uint32_t i = 0; i < rows; ++i) {
        const IqStatus st = IQ_GrayPixels(first + static_cast<size_t>(i) * stride + size_t{x} * 3u,
                                          out + static_cast<size_t>(i) * outRow, cols);
        if (st != IQ_OK) return st;
    }
    return IQ_OK;
}

// Pixels of a view gathered side by side at a time before they are converted.
constexpr uint32_t kGatherPixels = 512;

// Converts `rows` x `cols` pixels from (x, y) of the view into `out`: each row's pixels
// where they lie side by side, else gathered in pieces first.
// Columns of a quarter-turned view converted at a time, and the pixels of each taken at once.
constexpr uint32_t kColumnsAtOnce = 16;
constexpr uint32_t kRunPixels = 256;

// ConvertFromView for a view turned a quarter (stepY 3 or -3): each of its columns runs
// along a row of the picture, its pixels side by side, so blocks of columns are converted
// along their runs and written across into the rows: the same gray pixels, each converted
// alone, read in the order they lie.
IqStatus ConvertFromColumns(const PixelView* v, uint32_t x, uint32_t y, uint32_t cols,
                            uint32_t rows, uint8_t* out, uint32_t outRow) {
    uint8_t runs[kColumnsAtOnce][kRunPixels];
    uint8_t reversed[kRunPixels];
    for (uint32_t i0 = 0; i0 < rows; i0 += kRunPixels) {
        const uint32_t n = rows - i0 < kRunPixels ? rows - i0 : kRunPixels;
        for (uint32_t c0 = 0; c0 < cols; c0 += kColumnsAtOnce) {
            const uint32_t m = cols - c0 < kColumnsAtOnce ? cols - c0 : kColumnsAtOnce;
            for (uint32_t k = 0; k < m; ++k) {
                const uint8_t* first = v->base + (v->origin + int64_t{x + c0 + k} * v->stepX +
                                                  int64_t{y + i0} * v->stepY);
                IqStatus st = IQ_OK;
                if (v->stepY > 0) {
                    st = IQ_GrayPixels(first, runs[k], n);
                } else {
                    // The run's last pixel lies lowest in memory.
                    st = IQ_GrayPixels(first - int64_t{n - 1u} * 3, reversed, n);
                    for (uint32_t j = 0; j < n; ++j) runs[k][j] = reversed[n - 1u - j];
                }
                if (st != IQ_OK) return st;
            }
            for (uint32_t j = 0; j < n; ++j) {
                uint8_t* line = out + static_cast<size_t>(i0 + j) * outRow + c0;
                for (uint32_t k = 0; k < m; ++k) line[k] = runs[k][j];
            }
        }
    }
    return IQ_OK;
}

IqStatus ConvertFromView(const PixelView* v, uint32_t x, uint32_t y, uint32_t cols, uint32_t rows,
                         uint8_t* out, uint32_t outRow) {
    if (v->stepY == 3 || v->stepY == -3)
        return ConvertFromColumns(v, x, y, cols, rows, out, outRow);
    uint8_t gathered[kGatherPixels * 3];
    for (uint32_t i = 0; i < rows; ++i) {
        const uint8_t* p =
            v->base + (v->origin + int64_t{x} * v->stepX + int64_t{y + i} * v->stepY);
        uint8_t* line = out + static_cast<size_t>(i) * outRow;
        if (v->stepX == 3) {
            const IqStatus st = IQ_GrayPixels(p, line, cols);
            if (st != IQ_OK) return st;
            continue;
        }
        for (uint32_t done = 0; done < cols;) {
            const uint32_t n = cols - done < kGatherPixels ? cols - done : kGatherPixels;
            for (uint32_t k = 0; k < n; ++k, p += v->stepX) {
                gathered[3 * k] = p[0];
                gathered[3 * k + 1] = p[1];
                gathered[3 * k + 2] = p[2];
            }
            const IqStatus st = IQ_GrayPixels(gathered, line + done, n);
            if (st != IQ_OK) return st;
            done += n;
        }
    }
    return IQ_OK;
}

// Copies `rows` x `cols` gray pixels from (x, y) of the gray view into `out`.
void CopyFromGrayView(const PixelView* v, uint32_t x, uint32_t y, uint32_t cols, uint32_t rows,
                      uint8_t* out, uint32_t outRow) {
    for (uint32_t i = 0; i < rows; ++i) {
        const uint8_t* p =
            v->base + (v->origin + int64_t{x} * v->stepX + int64_t{y + i} * v->stepY);
        uint8_t* line = out + static_cast<size_t>(i) * outRow;
        if (v->stepX == 1) {
            memcpy(line, p, cols);
            continue;
        }
        for (uint32_t k = 0; k < cols; ++k, p += v->stepX) line[k] = *p;
    }
}

}  // namespace

GraySource IQ_WholeGraySource(const GrayImage* gray) {
    return {IQ_GRAY_FROM_WHOLE, gray, nullptr, nullptr, nullptr, nullptr, nullptr};
}

GraySource IQ_ColorGraySource(const ColorImage* color) {
    return {IQ_GRAY_FROM_COLOR, nullptr, color, nullptr, nullptr, nullptr, nullptr};
}

GraySource IQ_RowsGraySource(const BmpRowFile* file, const ColorImage* sizes) {
    return {IQ_GRAY_FROM_ROWS, nullptr, sizes, file, nullptr, nullptr, nullptr};
}

GraySource IQ_ReaderGraySource(const ColorRowReader* reader, const ColorImage* sizes) {
    return {IQ_GRAY_FROM_READER, nullptr, sizes, nullptr, reader, nullptr, nullptr};
}

GraySource IQ_ViewGraySource(const PixelView* view) {
    return {IQ_GRAY_FROM_VIEW, nullptr, nullptr, nullptr, nullptr, view, nullptr};
}

GraySource IQ_GrayViewSource(const PixelView* view) {
    return {IQ_GRAY_FROM_GRAY_VIEW, nullptr, nullptr, nullptr, nullptr, view, nullptr};
}

GraySource IQ_MakerGraySource(const GrayRectMaker* maker, const ColorImage* sizes) {
    return {IQ_GRAY_FROM_MAKER, nullptr, sizes, nullptr, nullptr, nullptr, maker};
}

bool IQ_GraySourceSize(const GraySource* src, uint32_t* width, uint32_t* height) {
    if (src == nullptr || width == nullptr || height == nullptr) return false;
    if (src->backend == IQ_GRAY_FROM_WHOLE) {
        if (src->gray == nullptr) return false;
        *width = src->gray->width;
        *height = src->gray->height;
        return true;
    }
    if (src->backend == IQ_GRAY_FROM_VIEW || src->backend == IQ_GRAY_FROM_GRAY_VIEW) {
        if (src->view == nullptr) return false;
        *width = src->view->width;
        *height = src->view->height;
        return true;
    }
    if (src->color == nullptr) return false;
    *width = src->color->width;
    *height = src->color->height;
    return true;
}

bool IQ_GraySourceHasPixels(const GraySource* src) {
    if (src == nullptr) return false;
    switch (src->backend) {
        case IQ_GRAY_FROM_WHOLE:
            return src->gray != nullptr && src->gray->pixels != nullptr;
        case IQ_GRAY_FROM_COLOR:
            return src->color != nullptr && src->color->pixels != nullptr;
        case IQ_GRAY_FROM_ROWS:
            return src->color != nullptr && src->file != nullptr;
        case IQ_GRAY_FROM_READER:
            return src->color != nullptr && src->reader != nullptr;
        case IQ_GRAY_FROM_VIEW:
        case IQ_GRAY_FROM_GRAY_VIEW:
            return src->view != nullptr && src->view->base != nullptr;
        case IQ_GRAY_FROM_MAKER:
            return src->color != nullptr && src->maker != nullptr && src->maker->make != nullptr;
        default:
            return false;
    }
}

const uint8_t* IQ_GrayInPlace(const GraySource* src) {
    if (src == nullptr || src->backend != IQ_GRAY_FROM_WHOLE || src->gray == nullptr)
        return nullptr;
    return src->gray->pixels;
}

IqStatus IQ_ReadGray(const GraySource* src, const Rect* rect, uint8_t* out, uint32_t outRow) {
    if (src == nullptr || rect == nullptr) return IQ_BAD_PARAM;
    uint32_t width = 0;
    uint32_t height = 0;
    if (!IQ_GraySourceSize(src, &width, &height) || !IQ_GraySourceHasPixels(src)) {
        return IQ_BAD_PARAM;
    }
    const bool colorSizes =
        src->backend == IQ_GRAY_FROM_COLOR || src->backend == IQ_GRAY_FROM_ROWS ||
        src->backend == IQ_GRAY_FROM_READER || src->backend == IQ_GRAY_FROM_MAKER;
    if ((colorSizes && src->color->bytesPerPixel != 3) ||
        !IQ_FitsWithin(rect->x, rect->width, width) ||
        !IQ_FitsWithin(rect->y, rect->height, height) || outRow < rect->width) {
        return IQ_FAIL;
    }
    if (rect->width == 0 || rect->height == 0) return IQ_OK;
    if (out == nullptr) return IQ_BAD_PARAM;
    if (src->backend == IQ_GRAY_FROM_ROWS) {
        return ConvertFromFile(src->file, rect->x, rect->y, rect->width, rect->height, out, outRow);
    }
    if (src->backend == IQ_GRAY_FROM_GRAY_VIEW) {
        CopyFromGrayView(src->view, rect->x, rect->y, rect->width, rect->height, out, outRow);
        return IQ_OK;
    }
    if (src->backend == IQ_GRAY_FROM_VIEW) {
        return ConvertFromView(src->view, rect->x, rect->y, rect->width, rect->height, out, outRow);
    }
    if (src->backend == IQ_GRAY_FROM_MAKER)
        return src->maker->make(src->maker->user, rect, out, outRow);
    if (src->backend == IQ_GRAY_FROM_READER) {
        return ConvertFromReader(src->reader, width, rect->x, rect->y, rect->width, rect->height,
                                 out, outRow);
    }
    for (uint32_t i = 0; i < rect->height; ++i) {
        const size_t at = static_cast<size_t>(rect->y + i) * width + rect->x;
        uint8_t* line = out + static_cast<size_t>(i) * outRow;
        if (src->backend == IQ_GRAY_FROM_WHOLE) {
            memcpy(line, src->gray->pixels + at, rect->width);
            continue;
        }
        const IqStatus st = IQ_GrayPixels(src->color->pixels + at * 3, line, rect->width);
        if (st != IQ_OK) return st;
    }
    return IQ_OK;
}

IqStatus IQ_CutGrayFrom(const GraySource* src, const Rect* rect, GrayImage* dst) {
    if (src == nullptr || rect == nullptr || dst == nullptr) return IQ_BAD_PARAM;
    if (src->backend == IQ_GRAY_FROM_WHOLE) {
        return src->gray == nullptr ? IQ_BAD_PARAM : IQ_CropGray(dst, rect, src->gray);
    }
    uint32_t width = 0;
    uint32_t height = 0;
    if (!IQ_GraySourceSize(src, &width, &height)) return IQ_BAD_PARAM;
    // The checks and results of IQ_CropGray, against the image's sizes.
    if (!IQ_FitsWithin(rect->x, rect->width, width) ||
        !IQ_FitsWithin(rect->y, rect->height, height)) {
        return IQ_FAIL;
    }
    const uint64_t bytes = static_cast<uint64_t>(rect->width) * rect->height;
    if (bytes > IQ_MAX32) return IQ_FAIL;
    dst->width = rect->width;
    dst->height = rect->height;
    dst->pixels = static_cast<uint8_t*>(IQ_Alloc(static_cast<size_t>(bytes)));
    if (dst->pixels == nullptr) return IQ_NO_MEMORY;
    return IQ_ReadGray(src, rect, dst->pixels, rect->width);
}
