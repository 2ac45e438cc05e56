// bmp_io.cpp - loads and stores uncompressed BMP files with a 54-byte header; the rules for
// the header bytes. The platform's file operations are in file_io.cpp.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "image/bmp_file.h"
#include "image/bmp_header.h"
#include "iq_alloc.h"
#include "iq_num.h"
#include "platform/file_io.h"

namespace {

uint16_t Get16(const uint8_t* b, uint32_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

uint32_t Get32(const uint8_t* b, uint32_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

void Put16(uint8_t* b, uint32_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v & 0xFFu);
    b[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFFu);
}

void Put32(uint8_t* b, uint32_t at, uint32_t v) {
    for (uint32_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFFu);
}

// Row length in the file: `rowBytes` rounded up to a multiple of 4.
uint64_t StrideOf(uint64_t rowBytes) { return (rowBytes + 3) / 4 * 4; }

// ---- Reading ----

// Reads the rows of an accepted header into a new buffer; the caller closes the file.
// Every byte the file does not supply is 0: the rows above a short read, the rest of the
// row it ended in, and the buffer's bytes after the rows. Only those are cleared; the
// rows read are written once.
IqStatus LoadPixels(FILE* f, const BmpFields& h, ColorImage* image) {
    const bool positioned = IQ_SeekTo(f, h.pixelOffset);
    image->pixels = static_cast<uint8_t*>(IQ_Alloc(h.dataSize));
    if (image->pixels == nullptr) return IQ_NO_MEMORY;
    const uint32_t row = h.rowBytes;
    const uint32_t pad = h.stride - h.rowBytes;
    const size_t rowsEnd = static_cast<size_t>(row) * h.height;  // <= dataSize
    memset(image->pixels + rowsEnd, 0, h.dataSize - rowsEnd);
    // Nothing readable there, or rows of no bytes (a zero width with a height near 2^31
    // must not spin through two billion empty reads): every row stays 0.
    if (!positioned || row == 0) {
        memset(image->pixels, 0, rowsEnd);
        return IQ_OK;
    }

    // The file's first row is the image's last. A short read means the file ends there:
    // the rows above stay 0.
    for (uint32_t i = 0; i < h.height; ++i) {
        const size_t at = static_cast<size_t>(h.height - 1 - i) * row;
        const size_t got = fread(image->pixels + at, 1, row, f);
        if (got != row || (pad != 0 && !IQ_SkipBytes(f, pad))) {
            // This row from the bytes read on, and every row above it.
            if (got != row) memset(image->pixels + at + got, 0, row - got);
            memset(image->pixels, 0, at);
            break;
        }
    }
    return IQ_OK;
}

// ---- Writing ----

// The 54 header bytes for an image of `width` x `height` with `imageSize` padded bytes.
void BuildHeader(uint8_t* h, const ColorImage* image, uint32_t imageSize) {
    memset(h, 0, kBmpHeaderBytes);
    h[0] = 0x42;
    h[1] = 0x4D;
    Put32(h, 2, kBmpHeaderBytes + imageSize);  // file size (32-bit field)
    Put32(h, 10, kBmpHeaderBytes);             // pixel offset
    Put32(h, 14, 40);                          // information header size
    Put32(h, 18, image->width);
    Put32(h, 22, image->height);
    Put16(h, 26, 1);                         // planes
    Put16(h, 28, 8 * image->bytesPerPixel);  // bits per pixel
    Put32(h, 34, imageSize);
    // compression, resolutions and color counts stay 0
}

// Header and rows (bottom row first, zero padding); false at the first short write. Row by
// row through the stream, or (`gathered`) in pieces straight from the image, many rows a
// write.
bool WriteContents(FILE* f, const ColorImage* image, uint32_t row, uint32_t pad, uint32_t imageSize,
                   bool gathered) {
    static const uint8_t kZeros[4] = {0, 0, 0, 0};
    uint8_t header[kBmpHeaderBytes];
    BuildHeader(header, image, imageSize);
    if (!gathered) {
        if (!IQ_WriteFully(f, header, kBmpHeaderBytes)) return false;
        if (row == 0 && pad == 0) return true;  // rows of no bytes: nothing to walk
        for (uint32_t i = 0; i < image->height; ++i) {
            const uint8_t* src = image->pixels + static_cast<size_t>(image->height - 1 - i) * row;
            if (row != 0 && !IQ_WriteFully(f, src, row)) return false;
            if (pad != 0 && !IQ_WriteFully(f, kZeros, pad)) return false;
        }
        return true;
    }
    // The header, then a row and its padding after another, handed over a batch at a time.
    constexpr uint32_t kBatch = 128;
    IqPiece pieces[kBatch];
    uint32_t n = 0;
    pieces[n++] = {header, kBmpHeaderBytes};
    const uint32_t rows = row == 0 && pad == 0 ? 0u : image->height;
    for (uint32_t i = 0; i < rows; ++i) {
        if (n + 2 > kBatch) {
            if (!IQ_WritePieces(f, pieces, n)) return false;
            n = 0;
        }
        pieces[n++] = {image->pixels + static_cast<size_t>(image->height - 1 - i) * row, row};
        if (pad != 0) pieces[n++] = {kZeros, pad};
    }
    return IQ_WritePieces(f, pieces, n);
}

// ---- Reasons ----

// What IQ_ReadBmpWhy tells of a failed open: the status, and errno where it was set.
int32_t OpenOutcome(IqStatus status, int error) {
    if (status == IQ_NO_MEMORY) return IQ_BMP_NO_MEMORY;
    if (error == ENOENT || error == ENOTDIR) return IQ_BMP_NOT_FOUND;
    if (error == EACCES || error == EROFS || error == EPERM) return IQ_BMP_NOT_WRITABLE;
    return IQ_BMP_CANNOT_OPEN;
}

// What IQ_ReadBmpWhy tells of the header parse's verdict.
int32_t RefusalOutcome(BmpRefusal refusal) {
    switch (refusal) {
        case BmpRefusal::kNone:
            return IQ_BMP_READ;
        case BmpRefusal::kNotBmpSignature:
            return IQ_BMP_NOT_BMP;
        case BmpRefusal::kNot24Bits:
            return IQ_BMP_NOT_24_BIT;
        case BmpRefusal::kRowsMostlyAbsent:
            return IQ_BMP_ROWS_MISSING;
        default:
            return IQ_BMP_BAD_SIZE;
    }
}

}  // namespace

// ---- Header rules ----

const char* IQ_BmpRefusalText(BmpRefusal refusal) {
    switch (refusal) {
        case BmpRefusal::kNone:
            return "accepted";
        case BmpRefusal::kNotBmpSignature:
            return "not a BMP signature";
        case BmpRefusal::kNot24Bits:
            return "not 24 bits per pixel";
        case BmpRefusal::kTopDownOrAbsurd:
            return "negative (top-down) height or absurd size";
        case BmpRefusal::kSizeOverflow:
            return "pixel rows beyond 32-bit sizes";
        case BmpRefusal::kRowsMostlyAbsent:
            return "pixel rows mostly absent";
    }
    return "unknown";
}

BmpRefusal IQ_ParseBmpHeader(const uint8_t* hdr, uint64_t fileLength, BmpFields* h) {
    h->fileSize = Get32(hdr, 2);
    h->pixelOffset = Get32(hdr, 10);
    h->width = Get32(hdr, 18);
    h->height = Get32(hdr, 22);
    h->bits = Get16(hdr, 28);
    h->imageSize = Get32(hdr, 34);
    h->rowBytes = 0;
    h->stride = 0;
    h->dataSize = 0;
    if (hdr[0] != 0x42 || hdr[1] != 0x4D) return BmpRefusal::kNotBmpSignature;
    if (h->bits != 24) return BmpRefusal::kNot24Bits;

    // A set top bit is a negative (top-down) height or an absurd width.
    if (((h->width | h->height) & 0x80000000u) != 0) return BmpRefusal::kTopDownOrAbsurd;
    const uint64_t rowBytes = static_cast<uint64_t>(h->width) * 3;
    const uint64_t minSize = rowBytes * h->height;
    const uint64_t maxSize = StrideOf(rowBytes) * h->height;
    if (minSize > IQ_MAX32 || maxSize > IQ_MAX32) return BmpRefusal::kSizeOverflow;

    // Missing rows read as 0, but a file must hold at least half of its padded rows: the
    // buffer, and with it the time and memory of a call, then stays within twice the file's
    // real size whatever the header claims. (The reference bar lies in the upper half of the
    // picture and rows are stored bottom up, so a file with fewer rows is never measured.)
    const uint64_t present = fileLength > h->pixelOffset ? fileLength - h->pixelOffset : 0;
    if (2 * present < maxSize) return BmpRefusal::kRowsMostlyAbsent;

    // The buffer holds at least the rows and never more than the file's padded rows.
    uint32_t size = h->imageSize;
    if (size == 0) size = h->fileSize > h->pixelOffset ? h->fileSize - h->pixelOffset : 0;
    if (size < minSize) size = static_cast<uint32_t>(minSize);
    if (size > maxSize) size = static_cast<uint32_t>(maxSize);
    h->rowBytes = static_cast<uint32_t>(rowBytes);
    h->stride = static_cast<uint32_t>(StrideOf(rowBytes));
    h->dataSize = size;
    return BmpRefusal::kNone;
}

// ---- IQ_ReadBmp ----

namespace {

// The part of a load before the pixels: opens the file, reads and checks its header and
// sets the image's fields from it. On IQ_OK the file is open (*file) and `fields` holds an
// accepted header; on failure the file is closed. *outcome says why it refused the file
// (IQ_BMP_READ once the header was accepted).
IqStatus OpenAndCheck(const char* path, ColorImage* image, FILE** file, BmpFields* fields,
                      int32_t* outcome) {
    FILE* f = nullptr;
    errno = 0;  // a refusal of a file that opened (not a regular file) leaves it 0
    const IqStatus opened = IQ_OpenForUpdate(path, &f);
    if (opened != IQ_OK) {
        *outcome = OpenOutcome(opened, errno);
        return opened;
    }
    // Both headers in one block; bytes the file does not supply read as 0.
    uint8_t hdr[kBmpHeaderBytes] = {};
    const size_t got = fread(hdr, 1, kBmpHeaderBytes, f);
    (void)got;
    uint64_t length = 0;
    if (!IQ_FileLength(f, &length)) {
        fclose(f);
        *outcome = IQ_BMP_CANNOT_OPEN;
        return IQ_FAIL;
    }
    BmpFields& h = *fields;
    const BmpRefusal refusal = IQ_ParseBmpHeader(hdr, length, &h);
    *outcome = RefusalOutcome(refusal);
    if (refusal != BmpRefusal::kNotBmpSignature) {
        // Taken from the header also when it is refused for its size or bit count.
        image->width = h.width;
        image->height = h.height;
        image->dataSize = h.imageSize;
        image->bytesPerPixel = h.bits / 8;
        image->pixelCount = h.width * h.height;  // intended wrap; the rules refuse it
    }
    if (refusal != BmpRefusal::kNone) {
        fclose(f);
        return IQ_FAIL;
    }
    image->dataSize = h.dataSize;
    *file = f;
    return IQ_OK;
}

}  // namespace

IqStatus IQ_ReadBmp(const char* path, ColorImage* image) {
    return IQ_ReadBmpWhy(path, image, nullptr);
}

IqStatus IQ_ReadBmpWhy(const char* path, ColorImage* image, int32_t* outcome) {
    int32_t ignored = IQ_BMP_NOT_RUN;
    if (outcome == nullptr) outcome = &ignored;
    *outcome = IQ_BMP_NOT_RUN;
    if (path == nullptr || image == nullptr) return IQ_BAD_PARAM;
    FILE* f = nullptr;
    BmpFields h;
    IqStatus st = OpenAndCheck(path, image, &f, &h, outcome);
    if (st != IQ_OK) return st;
    st = LoadPixels(f, h, image);
    if (st == IQ_NO_MEMORY) *outcome = IQ_BMP_NO_MEMORY;
    fclose(f);
    return st;
}

// ---- IQ_OpenBmpRows, IQ_ReadBmpRows, IQ_CloseBmpRows ----

IqStatus IQ_OpenBmpRows(const char* path, BmpRowFile* file, ColorImage* image, int32_t* outcome) {
    int32_t ignored = IQ_BMP_NOT_RUN;
    if (outcome == nullptr) outcome = &ignored;
    *outcome = IQ_BMP_NOT_RUN;
    if (path == nullptr || file == nullptr || image == nullptr) return IQ_BAD_PARAM;
    memset(file, 0, sizeof *file);
    FILE* f = nullptr;
    BmpFields h;
    const IqStatus st = OpenAndCheck(path, image, &f, &h, outcome);
    if (st != IQ_OK) return st;
    file->buffer = static_cast<uint8_t*>(IQ_Alloc(IQ_ROW_BUFFER_BYTES));
    if (file->buffer == nullptr) {
        fclose(f);
        *outcome = IQ_BMP_NO_MEMORY;
        return IQ_NO_MEMORY;
    }
    file->stream = f;
    file->pixelOffset = h.pixelOffset;
    file->stride = h.stride;
    file->rowBytes = h.rowBytes;
    file->height = h.height;
    return IQ_OK;
}

IqStatus IQ_ReadBmpRows(const BmpRowFile* file, uint32_t row, uint32_t rows, uint32_t from,
                        uint32_t count, uint8_t* out) {
    if (file == nullptr || (out == nullptr && count != 0)) return IQ_BAD_PARAM;
    if (file->stream == nullptr || rows == 0 || !IQ_FitsWithin(row, rows, file->height) ||
        !IQ_FitsWithin(from, count, file->rowBytes)) {
        return IQ_FAIL;
    }
    // Image row r is file row height - 1 - r, so the lowest row comes first; what lies
    // beyond the end of the file reads as 0, as the loader leaves it.
    const uint64_t first = file->height - 1u - (row + rows - 1u);
    const uint64_t at = file->pixelOffset + first * file->stride + from;
    const uint64_t length = (rows - 1u) * file->stride + count;
    const uint64_t got = IQ_ReadAt(file->stream, at, out, length);
    if (got < length) memset(out + got, 0, static_cast<size_t>(length - got));
    return IQ_OK;
}

IqStatus IQ_LoadBmpRows(const BmpRowFile* file, ColorImage* image) {
    if (file == nullptr || image == nullptr) return IQ_BAD_PARAM;
    if (file->stream == nullptr || image->height != file->height ||
        static_cast<uint64_t>(image->width) * 3 != file->rowBytes ||
        image->dataSize < static_cast<uint64_t>(file->rowBytes) * file->height) {
        return IQ_FAIL;
    }
    image->pixels = static_cast<uint8_t*>(IQ_Alloc(image->dataSize));
    if (image->pixels == nullptr) return IQ_NO_MEMORY;
    // Every byte of the buffer is written below: in large pages its first touch costs far
    // fewer faults.
    IQ_AdviseLargePages(image->pixels, image->dataSize);
    const uint32_t row = file->rowBytes;
    const size_t rowsEnd = static_cast<size_t>(row) * file->height;
    memset(image->pixels + rowsEnd, 0, image->dataSize - rowsEnd);
    // Each row read straight into its place, the file's first row into the image's last;
    // from the first short read on, the rest reads as 0 (as IQ_ReadBmp leaves it).
    for (uint32_t i = 0; i < file->height && row != 0; ++i) {
        const size_t at = static_cast<size_t>(file->height - 1 - i) * row;
        const uint64_t got =
            IQ_ReadAt(file->stream, file->pixelOffset + i * file->stride, image->pixels + at, row);
        if (got != row) {
            memset(image->pixels + at + got, 0, static_cast<size_t>(row - got));
            memset(image->pixels, 0, at);
            break;
        }
    }
    return IQ_OK;
}

IqStatus IQ_CloseBmpRows(BmpRowFile* file) {
    if (file == nullptr) return IQ_BAD_PARAM;
    if (file->stream != nullptr) fclose(file->stream);
    IQ_Free(file->buffer);
    memset(file, 0, sizeof *file);
    return IQ_OK;
}

// ---- IQ_WriteBmp ----

namespace {

IqStatus WriteBmpFile(const char* path, const ColorImage* image, bool gathered) {
    if (path == nullptr || image == nullptr) return IQ_BAD_PARAM;
    if (image->pixels == nullptr && image->width != 0 && image->height != 0) return IQ_BAD_PARAM;
    if (image->bytesPerPixel < 1 || image->bytesPerPixel > 3) return IQ_FAIL;
    const uint64_t rowBytes = static_cast<uint64_t>(image->width) * image->bytesPerPixel;
    const uint64_t imageSize = StrideOf(rowBytes) * image->height;
    if (rowBytes > IQ_MAX32 || imageSize > IQ_MAX32) return IQ_FAIL;
    if (image->dataSize < rowBytes * image->height) return IQ_FAIL;  // rows beyond the buffer

    const uint32_t row = static_cast<uint32_t>(rowBytes);
    const uint32_t pad = static_cast<uint32_t>(StrideOf(rowBytes) - rowBytes);
    FileReplacement r;
    const IqStatus st = IQ_BeginReplace(path, &r);
    if (st != IQ_OK) return st;
    const bool written =
        WriteContents(r.out, image, row, pad, static_cast<uint32_t>(imageSize), gathered);
    return IQ_EndReplace(&r, written);
}

}  // namespace

IqStatus IQ_WriteBmp(const char* path, const ColorImage* image) {
    return WriteBmpFile(path, image, false);
}

IqStatus IQ_WriteBmpGathered(const char* path, const ColorImage* image) {
    return WriteBmpFile(path, image, true);
}
