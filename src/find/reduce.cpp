// reduce.cpp - the finder's gray copy of a photograph and its reduced copy.
#include "find/reduce.h"

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "image/gray.h"
#include "iq_alloc.h"
#include "iq_levels.h"
#include "iq_num.h"
#include "iq_work.h"

namespace iq_find {

IqStatus MakeGray(const uint8_t* bgr, uint32_t width, uint32_t height, uint64_t stride,
                  GrayImage* gray) {
    gray->pixels = static_cast<uint8_t*>(IQ_AllocArray(width, height));
    if (gray->pixels == nullptr) return IQ_NO_MEMORY;
    gray->width = width;
    gray->height = height;
    for (uint32_t y = 0; y < height; ++y) {
        const IqStatus st = IQ_GrayPixels(bgr + static_cast<size_t>(y * stride),
                                          gray->pixels + static_cast<size_t>(y) * width, width);
        if (st != IQ_OK) return st;
    }
    return IQ_OK;
}

namespace {

// Columns summed at a time down a block's rows, a fixed count the compiler can vectorise.
constexpr uint32_t kSumChunk = 32;

// The truncated means of the w blocks of F x F pixels in block row y: their sums first down
// the F rows of each of the w * F columns into cols, then across F columns at a time; the
// means into `means`.
template <uint32_t F>
void MeanBlocks(const GrayImage& gray, uint32_t y, uint32_t w, uint32_t* cols, uint32_t* means) {
    const uint32_t n = w * F;
    const size_t width = gray.width;
    const uint8_t* top = gray.pixels + static_cast<size_t>(y) * F * width;
    uint32_t x = 0;
    for (; x + kSumChunk <= n; x += kSumChunk) {
        for (uint32_t j = 0; j < kSumChunk; ++j) {
            uint32_t s = 0;
            for (uint32_t k = 0; k < F; ++k) s += top[k * width + x + j];
            cols[x + j] = s;
        }
    }
    for (; x < n; ++x) {
        uint32_t s = 0;
        for (uint32_t k = 0; k < F; ++k) s += top[k * width + x];
        cols[x] = s;
    }
    for (uint32_t i = 0; i < w; ++i) {
        uint32_t s = 0;
        for (uint32_t j = 0; j < F; ++j) s += cols[i * F + j];
        means[i] = s / (F * F);
    }
}

// The same for any f, pixel by pixel.
void MeanBlocksOfAnySize(const GrayImage& gray, uint32_t f, uint32_t y, uint32_t w,
                         uint32_t* sums) {
    for (uint32_t x = 0; x < w; ++x) sums[x] = 0;
    for (uint32_t k = 0; k < f; ++k) {
        const uint8_t* row = gray.pixels + static_cast<size_t>(y * f + k) * gray.width;
        for (uint32_t x = 0; x < w; ++x) {
            for (uint32_t j = 0; j < f; ++j) sums[x] += row[x * f + j];
        }
    }
    for (uint32_t x = 0; x < w; ++x) sums[x] /= f * f;
}

// The w block means of block row y of `gray` into row y of `small`, by `sums` (w * (f + 1)
// of them: the means, then the column sums).
void ReduceBlockRow(const GrayImage& gray, uint32_t f, uint32_t y, uint32_t* sums,
                    GrayImage* small) {
    const uint32_t w = small->width;
    uint32_t* cols = sums + w;
    // The reductions the finder takes, with their sizes known: the same sums.
    switch (f) {
        case 2:
            MeanBlocks<2>(gray, y, w, cols, sums);
            break;
        case 3:
            MeanBlocks<3>(gray, y, w, cols, sums);
            break;
        case 4:
            MeanBlocks<4>(gray, y, w, cols, sums);
            break;
        default:
            MeanBlocksOfAnySize(gray, f, y, w, sums);
            break;
    }
    uint8_t* out = small->pixels + static_cast<size_t>(y) * w;
    for (uint32_t x = 0; x < w; ++x) out[x] = IQ_U8(sums[x]);
}

// The reduced copy's pixels and the room for its sums (see ReduceBlockRow), or null.
uint32_t* OpenReduced(uint32_t width, uint32_t height, uint32_t f, GrayImage* small) {
    const uint32_t w = width / f;
    const uint32_t h = height / f;
    small->pixels = static_cast<uint8_t*>(IQ_AllocArray(w, h));
    if (small->pixels == nullptr) return nullptr;
    small->width = w;
    small->height = h;
    return static_cast<uint32_t*>(IQ_AllocArray(uint64_t{w} * (f + 1u), sizeof(uint32_t)));
}

}  // namespace

IqStatus Reduce(const GrayImage& gray, uint32_t f, GrayImage* small) {
    uint32_t* sums = OpenReduced(gray.width, gray.height, f, small);
    if (sums == nullptr) return IQ_NO_MEMORY;
    for (uint32_t y = 0; y < small->height; ++y) ReduceBlockRow(gray, f, y, sums, small);
    IQ_Free(sums);
    return IQ_OK;
}

void CountMiddleHalf(const uint8_t* row, uint32_t width, uint32_t counts[4][256]) {
    IQ_CountLevels(row + width / 4u, width - width / 4u - width / 4u, counts);
}

namespace {

// Rows y0 .. y1 - 1 of the photograph (row y0 at `first`, rows `stride` bytes apart; y0 a
// multiple of f) converted into `gray`, each block row of `small` reduced once its last row
// is converted, while its rows are still at hand (`sums`: the room ReduceBlockRow needs),
// and the middle half's rows counted into `middle` (null: not counted).
IqStatus MakeRows(const uint8_t* first, uint64_t stride, uint32_t y0, uint32_t y1, uint32_t f,
                  uint32_t (*middle)[256], GrayImage* gray, uint32_t* sums, GrayImage* small) {
    const uint32_t width = gray->width;
    const uint32_t height = gray->height;
    IqStatus st = IQ_OK;
    for (uint32_t y = y0; y < y1 && st == IQ_OK; ++y) {
        st = IQ_GrayPixels(first + static_cast<size_t>((y - y0) * stride),
                           gray->pixels + static_cast<size_t>(y) * width, width);
        if (st == IQ_OK && middle != nullptr && y >= height / 4u && y < height - height / 4u) {
            CountMiddleHalf(gray->pixels + static_cast<size_t>(y) * width, width, middle);
        }
        if (st == IQ_OK && (y + 1u) % f == 0 && (y + 1u) / f <= small->height) {
            ReduceBlockRow(*gray, f, (y + 1u) / f - 1u, sums, small);
        }
    }
    return st;
}

}  // namespace

IqStatus MakeGrayAndReduce(const uint8_t* bgr, uint32_t width, uint32_t height, uint64_t stride,
                           uint32_t f, uint32_t (*middle)[256], GrayImage* gray, GrayImage* small) {
    if (middle != nullptr) memset(middle, 0, 4u * 256u * sizeof(uint32_t));
    gray->pixels = static_cast<uint8_t*>(IQ_AllocArray(width, height));
    if (gray->pixels == nullptr) return IQ_NO_MEMORY;
    gray->width = width;
    gray->height = height;
    uint32_t* sums = OpenReduced(width, height, f, small);
    if (sums == nullptr) return IQ_NO_MEMORY;
    const IqStatus st = MakeRows(bgr, stride, 0, height, f, middle, gray, sums, small);
    IQ_Free(sums);
    return st;
}

namespace {

// The rows of the photograph are cut into this many bands of whole block rows, each made
// by one work.
constexpr uint32_t kBands = 4;

// One band of MakeGrayAndReduceOn: rows y0 .. y1 - 1 (y0 a multiple of f, row y0 at
// `first`, rows `stride` bytes apart), converted and reduced into the shared copies, the
// middle half counted into its own tables.
struct Band {
    const uint8_t* first;
    uint64_t stride;
    uint32_t f;
    uint32_t y0, y1;
    bool count;
    GrayImage* gray;
    GrayImage* small;
    uint32_t* sums;  // the room ReduceBlockRow needs, the band's own
    IqStatus status;
    uint32_t middle[4][256];
};

// The serial pass of MakeGrayAndReduce over the band's rows.
void MakeBand(void* arg) {
    Band* b = static_cast<Band*>(arg);
    b->status = MakeRows(b->first, b->stride, b->y0, b->y1, b->f, b->count ? b->middle : nullptr,
                         b->gray, b->sums, b->small);
}

// Band `b`'s rows y0 .. y1 - 1 and where it works (its pixels, `first` and `stride`, are
// the caller's to set).
void OpenBand(Band* b, uint32_t f, uint32_t y0, uint32_t y1, bool count, GrayImage* gray,
              GrayImage* small, uint32_t* sums) {
    b->f = f;
    b->y0 = y0;
    b->y1 = y1;
    b->count = count;
    b->gray = gray;
    b->small = small;
    b->sums = sums;
    b->status = IQ_OK;
    memset(b->middle, 0, sizeof b->middle);
}

// The bands' middle-half counts added into `middle` (sums of whole numbers: the same in any
// order).
void AddBandCounts(const Band* bands, uint32_t count, uint32_t (*middle)[256]) {
    for (uint32_t k = 0; k < count; ++k) {
        for (uint32_t t = 0; t < 4u; ++t) {
            for (uint32_t v = 0; v < 256u; ++v) middle[t][v] += bands[k].middle[t][v];
        }
    }
}

// The gray copy of a width x height photograph and its copy reduced by f, both to be filled.
IqStatus OpenCopies(uint32_t width, uint32_t height, uint32_t f, GrayImage* gray,
                    GrayImage* small) {
    gray->pixels = static_cast<uint8_t*>(IQ_AllocArray(width, height));
    if (gray->pixels == nullptr) return IQ_NO_MEMORY;
    gray->width = width;
    gray->height = height;
    small->pixels = static_cast<uint8_t*>(IQ_AllocArray(width / f, height / f));
    if (small->pixels == nullptr) return IQ_NO_MEMORY;
    small->width = width / f;
    small->height = height / f;
    return IQ_OK;
}

}  // namespace

IqStatus MakeGrayAndReduceOn(const uint8_t* bgr, uint32_t width, uint32_t height, uint64_t stride,
                             uint32_t f, uint32_t (*middle)[256], const IqWorkers* workers,
                             GrayImage* gray, GrayImage* small) {
    if (!IQ_HaveWorkers(workers)) {
        return MakeGrayAndReduce(bgr, width, height, stride, f, middle, gray, small);
    }
    if (middle != nullptr) memset(middle, 0, 4u * 256u * sizeof(uint32_t));
    const IqStatus opened = OpenCopies(width, height, f, gray, small);
    if (opened != IQ_OK) return opened;
    // Every band its own room for the sums.
    const uint64_t room = uint64_t{small->width} * (f + 1u);
    uint32_t* sums = static_cast<uint32_t*>(IQ_AllocArray(room * kBands, sizeof(uint32_t)));
    Band* bands = static_cast<Band*>(IQ_AllocArray(kBands, sizeof(Band)));
    if (sums == nullptr || bands == nullptr) {
        IQ_Free(sums);
        IQ_Free(bands);
        return IQ_NO_MEMORY;
    }
    // Whole block rows to each band; the rows below the last block row go with the last.
    const uint32_t blockRows = small->height;
    for (uint32_t k = 0; k < kBands; ++k) {
        Band& b = bands[k];
        const uint32_t y0 = static_cast<uint32_t>(uint64_t{blockRows} * k / kBands) * f;
        const uint32_t y1 =
            k + 1u == kBands ? height
                             : static_cast<uint32_t>(uint64_t{blockRows} * (k + 1u) / kBands) * f;
        OpenBand(&b, f, y0, y1, middle != nullptr, gray, small, sums + room * k);
        b.first = bgr + static_cast<size_t>(b.y0 * stride);
        b.stride = stride;
    }
    IqPending pending[kBands];
    for (uint32_t k = 1; k < kBands; ++k) pending[k] = IQ_Start(workers, MakeBand, &bands[k]);
    MakeBand(&bands[0]);
    IqStatus st = bands[0].status;
    for (uint32_t k = 1; k < kBands; ++k) {
        IQ_Finish(&pending[k]);
        if (st == IQ_OK) st = bands[k].status;
    }
    if (middle != nullptr) AddBandCounts(bands, kBands, middle);
    IQ_Free(bands);
    IQ_Free(sums);
    return st;
}

namespace {

// The rows of a band asked of the caller at once, in block rows.
constexpr uint32_t kSupplyBlockRows = 64;

}  // namespace

IqStatus MakeGrayAndReduceFromRows(const RowSupply& supply, uint32_t width, uint32_t height,
                                   uint32_t f, uint32_t from, uint32_t (*middle)[256],
                                   const IqWorkers* workers, GrayImage* gray, GrayImage* small,
                                   const ReducedRows* reduced) {
    if (middle != nullptr) memset(middle, 0, 4u * 256u * sizeof(uint32_t));
    if (width == 0 || height == 0 || f == 0) return IQ_BAD_PARAM;
    const IqStatus opened = OpenCopies(width, height, f, gray, small);
    if (opened != IQ_OK) return opened;
    const uint32_t rowsPer = kSupplyBlockRows * f;
    const uint32_t count = (height - 1u) / rowsPer + 1u;
    const uint64_t room = uint64_t{small->width} * (f + 1u);
    uint32_t* sums = static_cast<uint32_t*>(IQ_AllocArray(room * count, sizeof(uint32_t)));
    Band* bands = static_cast<Band*>(IQ_AllocArray(count, sizeof(Band)));
    IqPending* pending = static_cast<IqPending*>(IQ_AllocArray(count, sizeof(IqPending)));
    if (sums == nullptr || bands == nullptr || pending == nullptr) {
        IQ_Free(sums);
        IQ_Free(bands);
        IQ_Free(pending);
        return IQ_NO_MEMORY;
    }
    // From the band of row `from` to the bottom, then from the top: a decoder reading on
    // from where it stands.
    const uint32_t start = std::min(from / rowsPer, count - 1u);
    uint32_t started = 0;
    IqStatus st = IQ_OK;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t k = (start + i) % count;
        Band& b = bands[k];
        OpenBand(&b, f, k * rowsPer, std::min(height, k * rowsPer + rowsPer), middle != nullptr,
                 gray, small, sums + room * k);
        size_t stride = 0;
        const uint8_t* first = nullptr;
        st = supply.rows(supply.user, b.y0, b.y1 - b.y0, &first, &stride);
        if (st != IQ_OK) break;
        b.first = first;
        b.stride = stride;
        // The rows handed over stay where they are: the band is made while more are asked.
        pending[k] = IQ_Start(workers, MakeBand, &b);
        started += 1;
        // Top to bottom, the band before is done by now or soon: its reduced rows handed on.
        if (reduced != nullptr && start == 0 && k > 0) {
            IQ_Finish(&pending[k - 1]);
            if (bands[k - 1].status != IQ_OK) continue;
            reduced->done(reduced->user, std::min(small->height, bands[k - 1].y1 / f));
        }
    }
    for (uint32_t i = 0; i < started; ++i) {
        const uint32_t k = (start + i) % count;
        IQ_Finish(&pending[k]);
        if (st == IQ_OK) st = bands[k].status;
    }
    if (middle != nullptr && st == IQ_OK) AddBandCounts(bands, count, middle);
    IQ_Free(pending);
    IQ_Free(bands);
    IQ_Free(sums);
    return st;
}

}  // namespace iq_find
