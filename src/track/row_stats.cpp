// row_stats.cpp - row statistics of gray runs and the start row of a wedge.
#include "track/row_stats.h"

#include <math.h>
#include <stddef.h>
#include <stdint.h>

#include "iq_num.h"
#include "track/track.h"

namespace {

// Below this magnitude a mean counts as "not given": the run's own mean is used instead.
constexpr double kNoMean = 0.00001;

}  // namespace

// ---- Run statistics ----

IqStatus IQ_PartialSort3(uint8_t* bytes, uint32_t count) {
    for (uint32_t i = 0; i < 3 && i < count; ++i) {
        for (uint32_t j = count - 1; j > i; --j) {
            if (bytes[j] < bytes[j - 1]) {
                const uint8_t t = bytes[j];
                bytes[j] = bytes[j - 1];
                bytes[j - 1] = t;
            }
        }
    }
    return IQ_OK;
}

IqStatus IQ_Mean(const uint8_t* bytes, uint32_t count, double* result) {
    if (bytes == nullptr || result == nullptr) return IQ_BAD_PARAM;
    // 64 bits: a run of more than 16843009 bytes of 255 passes 2^32.
    uint64_t sum = 0;
    uint32_t i = 0;
    for (; count - i >= 4; i += 4) {
        sum += static_cast<uint32_t>(bytes[i]) + bytes[i + 1] + bytes[i + 2] + bytes[i + 3];
    }
    for (; i < count; ++i) sum += bytes[i];
    // The sum is below 2^40, so it converts exactly; an empty run gives 0 / 0, not a number.
    *result = static_cast<double>(sum) / IQ_Dbl(count);
    return IQ_OK;
}

IqStatus IQ_RowContrast(const uint8_t* bytes, uint32_t count, double mean, double* result) {
    if (result == nullptr) return IQ_BAD_PARAM;
    if (fabs(mean) < kNoMean) (void)IQ_Mean(bytes, count, &mean);
    if (count <= 2) {
        *result = 0.0;
        return IQ_OK;
    }
    if (bytes == nullptr) return IQ_BAD_PARAM;

    // The three smallest bytes d0 <= d1 <= d2 in one pass, the caller's run left as it is:
    // the same values three bubble passes would bring to the front of a copy.
    uint32_t d0 = 255, d1 = 255, d2 = 255;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t b = bytes[i];
        if (b >= d2) continue;
        if (b < d1) {
            d2 = d1;
            if (b < d0) {
                d1 = d0;
                d0 = b;
            } else {
                d1 = b;
            }
        } else {
            d2 = b;
        }
    }
    *result = fabs((((3.0 * mean - IQ_Dbl(d0)) - IQ_Dbl(d1)) - IQ_Dbl(d2)) / 3.0);
    return IQ_OK;
}

IqStatus IQ_EdgeThreshold(double rowContrast, double* result) {
    if (result == nullptr) return IQ_BAD_PARAM;
    const uint32_t v = IQ_Trunc32(fabs(rowContrast) * 0.25 + 0.5);
    *result = IQ_Dbl(v) + 1.0;
    return IQ_OK;
}

// ---- Start row ----

IqStatus IQ_FindStartRow(const GrayImage* image, WedgeTrack* track) {
    track->startRow = 0;
    const uint8_t* row = image->pixels;
    for (uint32_t r = 0; r < image->height; ++r, row += image->width) {
        double c = 0.0;
        if (IQ_RowContrast(row, image->width, track->meanGray, &c) != IQ_OK) continue;
        if (c >= track->contrastThreshold) {
            track->startRow = r;
            track->trackFromRow = r + 4;
            break;
        }
    }
    return track->startRow != 0 ? IQ_OK : IQ_ERR_NO_START_ROW;
}
