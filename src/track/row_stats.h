// row_stats.h - statistics of a run of gray bytes: the three darkest, the mean, the row
// contrast and the edge threshold taken from it. The tracker and the locator's anchor
// search both measure rows with them.
#ifndef IQ_ROW_STATS_H
#define IQ_ROW_STATS_H

#include <stdint.h>

#include "iq_types.h"

// Three bubble passes from the end: bytes[0] <= bytes[1] <= bytes[2] are then the three
// smallest values of the run (all of them when it is shorter).
IqStatus IQ_PartialSort3(uint8_t* bytes, uint32_t count);

// Sum of the bytes divided by count (0 / 0 is NaN for an empty run).
IqStatus IQ_Mean(const uint8_t* bytes, uint32_t count, double* result);

// |(((3 * mean - d0) - d1) - d2) / 3| over the run's three darkest bytes d0 <= d1 <= d2;
// a mean of magnitude below 0.00001 is replaced by the run's own mean. 0 for runs of 2 or
// fewer bytes. The caller's bytes are never reordered.
IqStatus IQ_RowContrast(const uint8_t* bytes, uint32_t count, double mean, double* result);

// trunc(|rowContrast| * 0.25 + 0.5) as an unsigned 32-bit value, plus 1.
IqStatus IQ_EdgeThreshold(double rowContrast, double* result);

#endif  // IQ_ROW_STATS_H
