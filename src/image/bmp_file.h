// bmp_file.h - the BMP file: the whole-file reader (the reference), the row reader the
// analysis reads through, and the writer that replaces the file whole.
#ifndef IQ_BMP_FILE_H
#define IQ_BMP_FILE_H

#include <stdint.h>
#include <stdio.h>

#include "iq_types.h"

// Loads an uncompressed 24-bit BMP. The file is opened for reading and updating, so it must
// exist, be a regular file and be writable; its header must pass IQ_ParseBmpHeader
// (bmp_header.h), which refuses among others a file holding less than half of its rows.
// On IQ_OK the caller owns image->pixels; on failure no buffer exists.
IqStatus IQ_ReadBmp(const char* path, ColorImage* image);

// Why the reader refused a file; IQ_BMP_READ once the file was accepted (and, by
// IQ_ReadBmpWhy, its pixels loaded).
enum IqBmpOutcome : int32_t {
    IQ_BMP_NOT_RUN = 0,
    IQ_BMP_READ = 1,
    IQ_BMP_NOT_FOUND = 2,     // no such file or folder
    IQ_BMP_NOT_WRITABLE = 3,  // exists, but cannot be opened for reading and updating
    IQ_BMP_CANNOT_OPEN = 4,   // any other reason the file cannot be opened (a folder, ...)
    IQ_BMP_NOT_BMP = 5,       // no "BM" signature
    IQ_BMP_NOT_24_BIT = 6,    // another depth than 24 bits per pixel
    IQ_BMP_BAD_SIZE = 7,      // a top-down or absurd size, or rows beyond 4 GiB
    IQ_BMP_NO_MEMORY = 8,     // the pixel buffer could not be allocated
    IQ_BMP_ROWS_MISSING = 9,  // the file holds less than half of its rows
};

// IQ_ReadBmp, also telling why it refused the file (`outcome` may be null): the header
// parse's refusal, or why the file could not be opened (from errno where the platform
// sets it).
IqStatus IQ_ReadBmpWhy(const char* path, ColorImage* image, int32_t* outcome);

// A BMP file whose pixel rows are read when asked for, not at once.
struct BmpRowFile {
    FILE* stream;          // the open file, null when closed
    uint64_t pixelOffset;  // where the file's first (the image's last) row starts
    uint64_t stride;       // bytes per row in the file, padding included
    uint32_t rowBytes;     // width * 3
    uint32_t height;
    uint8_t* buffer;  // IQ_ROW_BUFFER_BYTES for the reader's use
};

constexpr uint32_t IQ_ROW_BUFFER_BYTES = 128u * 1024u;

// Opens `path` as IQ_ReadBmp does (for reading and updating) and checks its header exactly
// as IQ_ReadBmp does, with the same statuses and the same fields of `image` set, but reads
// no pixel: image->pixels stays as it was. On IQ_OK the caller closes the file with
// IQ_CloseBmpRows; IQ_NO_MEMORY when its row buffer cannot be allocated. `outcome` (may be
// null) tells why it refused the file, as IQ_ReadBmpWhy does (IQ_BMP_NO_MEMORY for the row
// buffer), and is IQ_BMP_READ once the file is open.
IqStatus IQ_OpenBmpRows(const char* path, BmpRowFile* file, ColorImage* image, int32_t* outcome);

// Reads the bytes `from` .. `from + count` of image rows `row` .. `row + rows - 1` (counted
// from the top) into `out` as the file holds them: the lowest row first and each row
// `stride` bytes after the one below, (rows - 1) * stride + count bytes in all; image row
// row + j starts at out + (rows - 1 - j) * stride + 0. Bytes the file does not supply are
// 0, as IQ_ReadBmp loads them. IQ_FAIL for rows or bytes outside the image.
IqStatus IQ_ReadBmpRows(const BmpRowFile* file, uint32_t row, uint32_t rows, uint32_t from,
                        uint32_t count, uint8_t* out);

// Loads all rows of the opened file into a new buffer of image->dataSize bytes (the image
// as IQ_OpenBmpRows set it), with the same bytes as IQ_ReadBmp, each row read straight into
// its place. On IQ_OK the caller owns image->pixels; IQ_NO_MEMORY without a buffer.
IqStatus IQ_LoadBmpRows(const BmpRowFile* file, ColorImage* image);

// Closes the file (if open) and zeroes the record.
IqStatus IQ_CloseBmpRows(BmpRowFile* file);

// Stores `image` at `path` as a BMP with a 54-byte header. The new file is written beside
// the target and renamed over it once complete: on failure the target is as it was. A
// symbolic link stays a link and the file it names is replaced, with its owner, group and
// permission bits where the caller may set them (IQ_BeginReplace, platform/file_io.h).
IqStatus IQ_WriteBmp(const char* path, const ColorImage* image);

// IQ_WriteBmp, the same bytes, each row handed to the file straight from its place in
// `image` (no copy of the picture), many rows to one write of the system.
IqStatus IQ_WriteBmpGathered(const char* path, const ColorImage* image);

#endif  // IQ_BMP_FILE_H
