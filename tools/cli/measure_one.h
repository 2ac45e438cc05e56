// measure_one.h - one input measured as zriq measures it (shared with the Python module).
#ifndef ZRIQ_MEASURE_ONE_H
#define ZRIQ_MEASURE_ONE_H

#include <string>
#include <vector>

#include "decode.h"
#include "report_text.h"

namespace zriq {

// The library's own reader first; pictures it does not read (another format or depth) or
// cannot open for updating (a read-only file) are decoded and measured in memory. With
// `keep`, the decoded picture is handed back too (for drawing on it). `find`: 1 finds the
// chart first (any quarter turn, smaller than the frame) in every input, 0 in none, -1 in
// every input that is not the library's own BMP (a photograph straight from a camera).
// `threshold`: the relative modulation at which a wedge's lines count as faded (0: the
// library's default). `level`: when finding, also levelled and exposure-normalised frames
// (resampled).
//
// `scratch`, when given, holds the buffers of the decode (the file's bytes, the picture) and
// keeps their capacity for the next call: a worker measuring photograph after photograph
// reuses the same pages instead of mapping and clearing fresh ones for each. With both
// `keep` and `scratch`, the picture handed back in `keep` and the one in `scratch` trade
// places, so both stay allocated for the next call.
struct MeasureScratch {
    std::vector<uint8_t> bytes;
    Decoded picture;
};
Measured MeasureOne(const std::string& path, Decoded* keep, int find = -1, double threshold = 0.0,
                    bool level = true, MeasureScratch* scratch = nullptr);

}  // namespace zriq

#endif  // ZRIQ_MEASURE_ONE_H
