// measure_one.h - one input measured as zriq measures it (shared with the Python module).
#ifndef ZRIQ_MEASURE_ONE_H
#define ZRIQ_MEASURE_ONE_H

#include <memory>
#include <string>
#include <vector>

#include "decode.h"
#include "report_text.h"

namespace zriq {

// Where the chart is looked for first (at any quarter turn, smaller than the frame).
enum class FindChart {
    kNever,      // every input is read as it stands
    kAlways,     // in every input
    kUnlessBmp,  // in every input that is not a 24-bit BMP (a photograph straight from a camera)
};

// The library's own reader first; pictures it does not read (another format or depth) or
// cannot open for updating (a read-only file) are decoded and measured in memory. With
// `keep`, the picture as read is handed back too (for drawing on it). `threshold`: the
// relative modulation at which a wedge's lines count as faded (0: the library's default).
// `level`: when finding, also levelled and exposure-normalised frames (resampled).
//
// `scratch`, when given, holds the buffers of the decode (the file's bytes, the picture) and
// keeps their capacity for the next call: a worker measuring photograph after photograph
// reuses the same pages instead of mapping and clearing fresh ones for each. With both
// `keep` and `scratch`, the picture handed back in `keep` and the one in `scratch` trade
// places, so both stay allocated for the next call.
//
// A JPEG stored upright (no EXIF turn), measured without `keep`, is decoded only as far as
// the library asks for its rows: without the finder, or with it when the photograph reads
// as it stands (with no levelled frame to try), only the rows the stages read (the same
// pixels in those rows as the whole decode, the same values, the same refusal of a damaged
// file); otherwise all of them, into the buffer the rows are decoded into.
struct MeasureScratch {
    std::vector<uint8_t> bytes;
    Decoded picture;
    std::unique_ptr<JpegRows> rows;  // a JPEG measured as it stands from its rows
    // Threads the library may hand independent parts of a measurement to (may be null).
    const ZR_SDK_IQ_Workers* workers = nullptr;
};
// `regions` (may be null): options whose regions_given, regions and bar are used (the wedges
// read at regions given by hand, never searched for).
//
// How a picture kept for drawing may be made smaller than the photograph. With `shrinkFor`
// (the whole factor by which a width x height photograph is to be drawn shrunk), a JPEG
// stored upright is measured from its rows as without `keep`, and the picture kept is a
// separate decode by DCT scaling at the largest of 1/8, 1/4, 1/2 the factor is a multiple of
// (keep->shrunk says which; 1: the photograph's size), made in a second thread while the
// rows are measured when `concurrent`. A picture that could not be decoded leaves `keep`
// empty (the measurement stands).
struct KeepShrunk {
    uint32_t (*shrinkFor)(uint32_t width, uint32_t height) = nullptr;
    bool concurrent = false;
};
Measured MeasureOne(const std::string& path, Decoded* keep, FindChart find = FindChart::kUnlessBmp,
                    double threshold = 0.0, bool level = true, MeasureScratch* scratch = nullptr,
                    const ZR_SDK_IQ_ReportOptions* regions = nullptr,
                    const KeepShrunk* shrunk = nullptr);

}  // namespace zriq

#endif  // ZRIQ_MEASURE_ONE_H
