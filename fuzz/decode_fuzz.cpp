// decode_fuzz.cpp - zriq's decode path on arbitrary file bytes: JPEG (libjpeg-turbo), PNG
// (libpng), TIFF (libtiff), BMP and PNM (the tool's parsers) and the EXIF orientation.
//
// The input is the file itself. Checked: a JPEG's rows decoded on demand are those of its
// whole decode, and it is refused by both or neither; a decoded picture is as large as its
// buffer and within the caps (the pixel cap, the decoded bytes against the file's size); a refused
// one says why and leaves no pixels; a BMP's verdict by the tool's copy of the library's header
// rules is the library's own, and so are the pixels read as the library reads them; and no
// block outlives an input.
#include <string.h>

#include <algorithm>
#include <string>

#include "decode.h"
#include "fuzz_common.h"
#include "image/bmp_header.h"

namespace {

// The library's refusal as the stable reason the report tier gives for it.
std::string LibraryReason(BmpRefusal r) {
    switch (r) {
        case BmpRefusal::kNone:
            return "";
        case BmpRefusal::kNotBmpSignature:
            return "not_a_bmp";
        case BmpRefusal::kNot24Bits:
            return "not_24_bit";
        case BmpRefusal::kRowsMostlyAbsent:
            return "rows_missing";
        default:
            return "bad_bmp_size";
    }
}

// The JPEG's rows decoded on demand against its whole decode (`whole`, `wholeOk`): rows
// asked for in an order drawn from the file's bytes (skips, restarts, overlaps) are the
// whole decode's rows, and the file is refused exactly when the whole decode refuses it,
// for the same reason. The whole decode stands the picture upright by its EXIF orientation;
// the rows are the stored picture's, turned the same way for the comparison.
void CheckJpegRows(const uint8_t* data, size_t size, bool wholeOk, const std::string& wholeError,
                   const zriq::Decoded& whole) {
    zriq::JpegRows rows;
    std::string error;
    bool ok = rows.Open(data, size, &error);
    zriq::Decoded stored;
    if (ok) {
        const uint32_t w = rows.Width(), h = rows.Height();
        const size_t row = static_cast<size_t>(w) * 3;
        stored.width = w;
        stored.height = h;
        stored.bgr.assign(row * h, 0);
        std::vector<uint8_t> asked(h, 0);
        uint32_t seed = static_cast<uint32_t>(size);
        for (size_t i = 0; i < size && i < 64; ++i) seed = seed * 31u + data[size - 1 - i];
        for (int ask = 0; ask < 6 && ok && h > 0; ++ask) {
            seed = seed * 1103515245u + 12345u;
            const uint32_t y = (seed >> 8) % h;
            seed = seed * 1103515245u + 12345u;
            const uint32_t n = 1u + (seed >> 8) % std::min<uint32_t>(h - y, 40u);
            const uint8_t* first = nullptr;
            size_t stride = 0;
            ok = rows.Rows(y, n, &first, &stride);
            if (!ok) break;
            FUZZ_CHECK(stride == row);
            for (uint32_t i = 0; i < n; ++i) {
                memcpy(&stored.bgr[(y + i) * row], first + i * stride, row);
                asked[y + i] = 1;
            }
        }
        // Every row, for the whole picture.
        const uint8_t* first = nullptr;
        size_t stride = 0;
        if (ok && h > 0) ok = rows.Rows(0, h, &first, &stride);
        for (uint32_t y = 0; ok && y < h; ++y) {
            // The rows asked for before hold the same pixels as now.
            if (asked[y] != 0)
                FUZZ_CHECK(memcmp(&stored.bgr[y * row], first + y * stride, row) == 0);
            memcpy(&stored.bgr[y * row], first + y * stride, row);
        }
        // Finish says why when a read failed.
        const bool finished = rows.Finish(&error);
        ok = ok && finished;
    }
    FUZZ_CHECK(ok == wholeOk);
    if (!ok) {
        // The same reason: the first fault met in the data, which both read in order.
        FUZZ_CHECK(error == wholeError);
        return;
    }
    zriq::ApplyOrientation(whole.orientation, &stored);
    FUZZ_CHECK(stored.width == whole.width && stored.height == whole.height);
    FUZZ_CHECK(stored.bgr == whole.bgr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t header[kBmpHeaderBytes] = {};
    memcpy(header, data, std::min<size_t>(size, sizeof header));
    BmpFields fields;
    const BmpRefusal refusal = IQ_ParseBmpHeader(header, size, &fields);
    FUZZ_CHECK(zriq::LibraryBmpVerdict(header, size) == LibraryReason(refusal));

    zriq::Decoded pic;
    std::string error;
    const bool ok = zriq::DecodeBytes(data, size, &pic, &error);

    // As the library reads a 24-bit BMP (for drawing on what it measured): only what its
    // rules accept, rows beyond the end of the file black; a complete file as read above.
    if (size >= 2 && data[0] == 'B' && data[1] == 'M' && fields.bits == 24) {
        zriq::Decoded lib;
        std::string why;
        const bool read = zriq::DecodeBytes(data, size, &lib, &why, true);
        if (refusal != BmpRefusal::kNone) FUZZ_CHECK(!read);
        if (read) FUZZ_CHECK(lib.bgr.size() == static_cast<size_t>(lib.width) * lib.height * 3);
        if (ok) FUZZ_CHECK(read && lib.bgr == pic.bgr);
    }
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) CheckJpegRows(data, size, ok, error, pic);
    if (!ok) {
        FUZZ_CHECK(!error.empty());
        FUZZ_CHECK(pic.bgr.empty());
        return 0;
    }
    const uint64_t pixels = static_cast<uint64_t>(pic.width) * pic.height;
    FUZZ_CHECK(pic.bgr.size() == pixels * 3);
    FUZZ_CHECK(pixels <= zriq::kMaxPixels);
    FUZZ_CHECK(pixels * 3 <= std::max(zriq::kFloorBytes, zriq::kBytesPerFileByte * size));
    FUZZ_CHECK(pic.orientation >= 1 && pic.orientation <= 8);
    FUZZ_CHECK(!pic.reader.empty());
    // A 24-bit BMP is read only where the library's own rules accept its header.
    if (pic.format == "bmp" && fields.bits == 24) FUZZ_CHECK(refusal == BmpRefusal::kNone);
    iqfuzz::Note("%s %ux%u", pic.format.c_str(), pic.width, pic.height);
    return 0;
}
