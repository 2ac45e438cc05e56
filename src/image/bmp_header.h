// bmp_header.h - the reader's rules for the 54 header bytes of a BMP file, without a file:
// the fields it takes and, for a file it refuses, the reason.
#ifndef IQ_BMP_HEADER_H
#define IQ_BMP_HEADER_H

#include <stdint.h>

// 14-byte file header + 40-byte information header.
constexpr uint32_t kBmpHeaderBytes = 54;

// Why the reader refuses a header, in the order the rules are tried.
enum class BmpRefusal : uint32_t {
    kNone = 0,          // accepted
    kNotBmpSignature,   // the file does not begin with "BM"
    kNot24Bits,         // bits per pixel other than 24 (the count is in the fields)
    kTopDownOrAbsurd,   // a negative (top-down) height or a width of 2^31 or more
    kSizeOverflow,      // the rows, plain or padded, do not fit 32 bits
    kRowsMostlyAbsent,  // the file holds less than half of its padded rows
};

// A short fixed text for a refusal ("not a BMP signature", ...), for messages.
const char* IQ_BmpRefusalText(BmpRefusal refusal);

// The fields of a header as the reader takes them. `dataSize` is the size of the pixel
// buffer: the image size field (or file size - pixel offset when that field is 0), kept
// between width * height * 3 and stride * height; set for an accepted header only.
struct BmpFields {
    uint32_t fileSize;     // offset 2
    uint32_t pixelOffset;  // offset 10
    uint32_t width;        // offset 18
    uint32_t height;       // offset 22
    uint32_t bits;         // offset 28, bits per pixel
    uint32_t imageSize;    // offset 34
    uint32_t rowBytes;     // width * 3 (accepted headers)
    uint32_t stride;       // rowBytes rounded up to a multiple of 4 (accepted headers)
    uint32_t dataSize;
};

// Reads `header` (54 bytes, those the file did not supply as 0) of a file of `fileLength`
// real bytes into `fields` and applies the reader's rules. The six header fields are always
// read; rowBytes, stride and dataSize are 0 unless the header is accepted.
BmpRefusal IQ_ParseBmpHeader(const uint8_t* header, uint64_t fileLength, BmpFields* fields);

#endif  // IQ_BMP_HEADER_H
