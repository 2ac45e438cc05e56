// reduce.h - the finder's gray copy of a photograph and its reduced copy.
#ifndef IQ_FIND_REDUCE_H
#define IQ_FIND_REDUCE_H

#include <stddef.h>
#include <stdint.h>

#include "iq_types.h"
#include "iq_work.h"

namespace iq_find {

// The analysis's gray conversion (image/gray.h), row by row, so that a crop of this copy
// equals the gray image of the same crop of the colour pixels.
IqStatus MakeGray(const uint8_t* bgr, uint32_t width, uint32_t height, uint64_t stride,
                  GrayImage* gray);

// Averages f x f blocks of the gray image; the right and bottom remainders are dropped.
IqStatus Reduce(const GrayImage& gray, uint32_t f, GrayImage* small);

// Counts the levels of columns width / 4 .. width - width / 4 - 1 of a gray row into four
// tables taken in turn along the row (so that runs of equal pixels do not wait on one
// another's counts); their sums are the row's counts.
void CountMiddleHalf(const uint8_t* row, uint32_t width, uint32_t counts[4][256]);

// MakeGray and Reduce by f of its copy in one pass over the rows: each block row is
// reduced once its rows are converted, while they are still at hand; the same pixels as the
// two apart. With `middle` (not null), the middle half of the copy (rows height / 4 ..
// height - height / 4 - 1, CountMiddleHalf) is counted into it, set to 0 first. On failure
// the caller frees what `gray` and `small` hold.
IqStatus MakeGrayAndReduce(const uint8_t* bgr, uint32_t width, uint32_t height, uint64_t stride,
                           uint32_t f, uint32_t (*middle)[256], GrayImage* gray, GrayImage* small);

// MakeGrayAndReduce with the rows cut into bands of whole block rows, each converted,
// reduced and counted by a work on the caller's threads (`workers`; null: MakeGrayAndReduce
// itself). The same pixels and counts as the pass over every row in turn.
IqStatus MakeGrayAndReduceOn(const uint8_t* bgr, uint32_t width, uint32_t height, uint64_t stride,
                             uint32_t f, uint32_t (*middle)[256], const IqWorkers* workers,
                             GrayImage* gray, GrayImage* small);

// Rows of a picture the caller hands over: rows y .. y + n - 1, row y at *first, rows
// *stride bytes apart (B G R), which stay valid and in place while the copies are made.
// IQ_OK, or the status to stop with.
struct RowSupply {
    IqStatus (*rows)(void* user, uint32_t y, uint32_t n, const uint8_t** first, size_t* stride);
    void* user;
};

// Told on the calling thread that rows 0 .. rows - 1 of the reduced copy are made.
struct ReducedRows {
    void (*done)(void* user, uint32_t rows);
    void* user;
};

// MakeGrayAndReduce of a width x height picture whose rows are asked of `supply` a band of
// whole block rows at a time, from the band of row `from` down to the bottom, then from the
// top; each band is made by a work on the caller's threads (`workers`, may be null) while
// the next is asked for. From the top (`from` in the first band), `reduced` (may be null)
// is told of the reduced rows made so far, a band behind the rows asked for. The same
// pixels and counts as MakeGrayAndReduce; the supply's status when it fails. On failure the
// caller frees what `gray` and `small` hold.
IqStatus MakeGrayAndReduceFromRows(const RowSupply& supply, uint32_t width, uint32_t height,
                                   uint32_t f, uint32_t from, uint32_t (*middle)[256],
                                   const IqWorkers* workers, GrayImage* gray, GrayImage* small,
                                   const ReducedRows* reduced = nullptr);

}  // namespace iq_find

#endif  // IQ_FIND_REDUCE_H
