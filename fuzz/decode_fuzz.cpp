// decode_fuzz.cpp - zriq's decode path on arbitrary file bytes: JPEG (libjpeg-turbo), PNG
// (libpng), TIFF (libtiff), BMP and PNM (the tool's parsers) and the EXIF orientation.
//
// The input is the file itself. Checked: a decoded picture is as large as its buffer and
// within the caps (the pixel cap, the decoded bytes against the file's size); a refused one
// says why and leaves no pixels; a BMP's verdict by the tool's copy of the library's header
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
