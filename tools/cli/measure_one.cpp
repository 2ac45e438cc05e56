// measure_one.cpp - one input measured as zriq measures it.
#include "measure_one.h"

#include <utility>

#include "zr_sdk_iq_report.h"

namespace zriq {

Measured MeasureOne(const std::string& path, Decoded* keep, int find, double threshold, bool level,
                    MeasureScratch* scratch) {
    Measured m;
    m.path = path;
    m.source = "bmp";
    ZR_SDK_IQ_ReportOptions options = {};
    options.find = find == 1 ? 1 : 0;
    options.no_level = level ? 0 : 1;
    options.modulation_threshold = threshold;
    ZR_SDK_IQ_ReportFileWith(path.c_str(), &options, &m.report);
    const std::string reason = m.report.reason;
    const bool decode = reason == "not_a_bmp" || reason == "not_24_bit" || reason == "not_writable";
    if (!decode) {
        if (keep != nullptr && m.report.result != ZR_SDK_IQ_REPORT_UNREADABLE) {
            std::string ignored;
            if (!DecodePicture(path, keep, &ignored, true,
                               scratch != nullptr ? &scratch->bytes : nullptr)) {
                keep->bgr.clear();
            }
        }
        return m;
    }
    Decoded own;
    Decoded& pic = scratch != nullptr ? scratch->picture : own;
    std::string error;
    const bool decoded =
        DecodePicture(path, &pic, &error, false, scratch != nullptr ? &scratch->bytes : nullptr);
    m.source = pic.format.empty() ? "unknown" : pic.format;
    if (!decoded) {
        // A BMP too short for a header, refused by the library and by the decoder, keeps the
        // library's reason; otherwise the decoder's says more (a truncated or read-only BMP).
        if (pic.format != "bmp" || reason != "not_24_bit" || error != kBmpHeaderCutShort) {
            m.readError = error;
            m.reader = pic.reader.empty() ? "none" : pic.reader;
        }
        return m;
    }
    m.reader = pic.reader;
    m.decodedInMemory = true;
    m.orientation = pic.orientation;
    // A 24-bit BMP decoded only because it is read-only is searched as the library's BMP is;
    // every other read-only picture as its writable copy is.
    options.find = find == 1 || (find == -1 && !pic.bmp24) ? 1 : 0;
    ZR_SDK_IQ_ReportPixelsWith(pic.bgr.data(), pic.width, pic.height,
                               static_cast<size_t>(pic.width) * 3, &options, &m.report);
    if (keep != nullptr) std::swap(*keep, pic);
    return m;
}

}  // namespace zriq
