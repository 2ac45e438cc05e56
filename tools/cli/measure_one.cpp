// measure_one.cpp - one input measured as zriq measures it.
#include "measure_one.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "zr_sdk_iq_report.h"

namespace zriq {

namespace {

// Keeps the pixels the library read, for drawing on them.
void KeepPixels(void* user, const uint8_t* bgr, uint32_t width, uint32_t height, size_t stride) {
    Decoded* keep = static_cast<Decoded*>(user);
    keep->width = width;
    keep->height = height;
    keep->format = "bmp";
    keep->bgr.resize(static_cast<size_t>(width) * 3 * height);
    for (uint32_t r = 0; r < height; ++r) {
        std::copy(bgr + r * stride, bgr + r * stride + size_t{width} * 3,
                  keep->bgr.begin() + static_cast<std::ptrdiff_t>(r * size_t{width} * 3));
    }
}

// A JPEG stored upright measured from the rows the library asks for (MeasureOne's rows
// way). False, `m` untouched, for any other picture.
bool MeasureJpegRows(const std::vector<uint8_t>& bytes, MeasureScratch* scratch,
                     const ZR_SDK_IQ_ReportOptions* options, Measured* m) {
    if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8 ||
        JpegOrientation(bytes.data(), bytes.size()) != 1) {
        return false;
    }
    std::unique_ptr<JpegRows> own;
    std::unique_ptr<JpegRows>& rows = scratch != nullptr ? scratch->rows : own;
    if (rows == nullptr) rows.reset(new JpegRows);
    m->source = "jpeg";
    m->reader = "libjpeg-turbo";
    std::string error;
    if (!rows->Open(bytes.data(), bytes.size(), &error)) {
        m->readError = error;
        return true;
    }
    const ZR_SDK_IQ_Report refused = m->report;
    // The rows are decoded into one picture and stay there until the next Open.
    ZR_SDK_IQ_ReportOptions kept = *options;
    kept.rows_kept = 1;
    // With threads to spare, a photograph searched is decoded in a thread of its own, top to
    // bottom, while the library reads its rows as they come (the search reads every row; a
    // photograph read as it stands has the rows after the last one it reads passed over).
    if (options->find != 0 && scratch != nullptr && scratch->workers != nullptr) {
        (void)rows->DecodeAhead();
    }
    ZR_SDK_IQ_ReportRowsWith(rows->Width(), rows->Height(), JpegRows::Reader, rows.get(), &kept,
                             &m->report);
    if (!rows->Finish(&error)) {
        // Damaged: refused as the whole decode refuses it, whatever rows were read.
        m->report = refused;
        m->readError = error;
        return true;
    }
    m->decodedInMemory = true;
    m->orientation = 1;
    return true;
}

// The scale of the DCT decode for a picture to be drawn shrunk by `shrink`.
uint32_t DctScale(uint32_t shrink) {
    uint32_t scale = 8;
    while (scale > 1 && shrink % scale != 0) scale /= 2;
    return scale;
}

// An upright JPEG measured from its rows while `keep` receives its DCT-scaled picture
// (MeasureOne's `shrunk` way). False, nothing touched, for any other picture.
bool MeasureJpegRowsKeeping(const std::vector<uint8_t>& bytes, MeasureScratch* scratch,
                            const ZR_SDK_IQ_ReportOptions* options, const KeepShrunk& shrunk,
                            Decoded* keep, Measured* m) {
    if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8 ||
        JpegOrientation(bytes.data(), bytes.size()) != 1) {
        return false;
    }
    // The size from the header alone (a refused header: the rows way says why, undrawn).
    uint32_t width = 0, height = 0, scale = 1;
    if (JpegSize(bytes.data(), bytes.size(), &width, &height)) {
        scale = DctScale(shrunk.shrinkFor(width, height));
    }
    bool drawn = false;
    std::exception_ptr failure;
    auto decode = [&]() {
        try {
            std::string error;
            drawn = DecodeJpegScaled(bytes.data(), bytes.size(), scale, keep, &error);
        } catch (...) {
            failure = std::current_exception();
        }
    };
    std::thread second;
    if (shrunk.concurrent) {
        try {
            second = std::thread(decode);
        } catch (const std::system_error&) {
            // No thread to be had: one after the other.
        }
    }
    try {
        MeasureJpegRows(bytes, scratch, options, m);
    } catch (...) {
        if (second.joinable()) second.join();
        throw;
    }
    if (second.joinable()) {
        second.join();
    } else {
        decode();
    }
    if (failure) std::rethrow_exception(failure);
    if (!drawn || !m->readError.empty()) {
        keep->bgr.clear();
        keep->width = keep->height = 0;
    }
    return true;
}

}  // namespace

Measured MeasureOne(const std::string& path, Decoded* keep, FindChart find, double threshold,
                    bool level, MeasureScratch* scratch, const ZR_SDK_IQ_ReportOptions* regions,
                    const KeepShrunk* shrunk) {
    Measured m;
    m.path = path;
    m.source = "bmp";
    ZR_SDK_IQ_ReportOptions options = {};
    options.find = find == FindChart::kAlways ? 1 : 0;
    options.no_level = level ? 0 : 1;
    options.modulation_threshold = threshold;
    // Every surface of the tool and the Python module shows the modulation points to 0.001.
    options.round_points = 1;
    options.workers = scratch != nullptr ? scratch->workers : nullptr;
    if (regions != nullptr && regions->regions_given != 0) {
        options.regions_given = 1;
        for (int k = 0; k < 6; ++k) options.regions[k] = regions->regions[k];
        options.bar = regions->bar;
    }
    // With `keep` the library hands over the pixels it read: the file is read once.
    ZR_SDK_IQ_ReportFileKeep(path.c_str(), &options, keep != nullptr ? KeepPixels : nullptr, keep,
                             &m.report);
    const std::string reason = m.report.reason;
    const bool decode = reason == "not_a_bmp" || reason == "not_24_bit" || reason == "not_writable";
    if (!decode) return m;
    Decoded own;
    Decoded& pic = scratch != nullptr ? scratch->picture : own;
    std::string error;
    std::vector<uint8_t> ownBytes;
    std::vector<uint8_t>& bytes = scratch != nullptr ? scratch->bytes : ownBytes;
    bool decoded = ReadPictureFile(path, &bytes, &error);
    if (decoded && keep == nullptr) {
        // A JPEG is no 24-bit BMP: searched unless searching is off.
        ZR_SDK_IQ_ReportOptions rowsOptions = options;
        rowsOptions.find = find == FindChart::kNever ? 0 : 1;
        if (MeasureJpegRows(bytes, scratch, &rowsOptions, &m)) return m;
    }
    if (decoded && keep != nullptr && shrunk != nullptr && shrunk->shrinkFor != nullptr) {
        ZR_SDK_IQ_ReportOptions rowsOptions = options;
        rowsOptions.find = find == FindChart::kNever ? 0 : 1;
        if (MeasureJpegRowsKeeping(bytes, scratch, &rowsOptions, *shrunk, keep, &m)) return m;
    }
    if (decoded) decoded = DecodeBytes(bytes.data(), bytes.size(), &pic, &error);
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
    options.find =
        find == FindChart::kAlways || (find == FindChart::kUnlessBmp && !pic.bmp24) ? 1 : 0;
    ZR_SDK_IQ_ReportPixelsWith(pic.bgr.data(), pic.width, pic.height,
                               static_cast<size_t>(pic.width) * 3, &options, &m.report);
    if (keep != nullptr) std::swap(*keep, pic);
    return m;
}

}  // namespace zriq
