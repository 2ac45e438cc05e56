// turns.cpp - quarter turns of points and sizes, and the turning and 45-degree resampling of
// gray images.
#include "image/turns.h"

#include "iq_alloc.h"
#include "iq_num.h"

namespace {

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

}  // namespace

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

// ---- Points and sizes ----

void IQ_TurnedSize(uint32_t width, uint32_t height, uint32_t turn, uint32_t* turnedWidth,
                   uint32_t* turnedHeight) {
    const bool odd = (turn & 1u) != 0;
    if (turnedWidth != nullptr) *turnedWidth = odd ? height : width;
    if (turnedHeight != nullptr) *turnedHeight = odd ? width : height;
}

void IQ_TurnPoint(uint32_t width, uint32_t height, uint32_t turn, uint32_t x, uint32_t y,
                  uint32_t* tx, uint32_t* ty) {
    switch (turn & 3u) {
        case 1:
            *tx = height - 1u - y;
            *ty = x;
            break;
        case 2:
            *tx = width - 1u - x;
            *ty = height - 1u - y;
            break;
        case 3:
            *tx = y;
            *ty = width - 1u - x;
            break;
        default:
            *tx = x;
            *ty = y;
            break;
    }
}

void IQ_UnturnPoint(uint32_t width, uint32_t height, uint32_t turn, uint32_t tx, uint32_t ty,
                    uint32_t* x, uint32_t* y) {
    uint32_t px = tx, py = ty;
    switch (turn & 3u) {
        case 1:
            px = ty;
            py = height - 1u - tx;
            break;
        case 2:
            px = width - 1u - tx;
            py = height - 1u - ty;
            break;
        case 3:
            px = width - 1u - ty;
            py = tx;
            break;
        default:
            break;
    }
    if (x != nullptr) *x = px;
    if (y != nullptr) *y = py;
}
