// bmp_io.cpp - loads and stores uncompressed BMP files with a 54-byte header.
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64  // pixel offsets up to 4 GiB on 32-bit POSIX builds
#endif

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "image/image.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>
#endif

#include "iq_alloc.h"
#include "iq_num.h"

namespace {

// ---- Header fields ----

constexpr uint32_t kHeaderBytes = 54;  // 14-byte file header + 40-byte information header
constexpr uint64_t kMax32 = 0xFFFFFFFFu;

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

// Positions the stream at an absolute offset that may exceed the range of long.
bool SeekTo(FILE* f, uint32_t offset) {
#ifdef _WIN32
    return _fseeki64(f, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

bool SkipBytes(FILE* f, uint32_t count) {
#ifdef _WIN32
    return _fseeki64(f, static_cast<__int64>(count), SEEK_CUR) == 0;
#else
    return fseeko(f, static_cast<off_t>(count), SEEK_CUR) == 0;
#endif
}

// What the header block says about the pixel data, once it was accepted.
struct PixelLayout {
    uint32_t pixelOffset;
    uint32_t rowBytes;  // width * 3
    uint32_t pad;       // bytes after each row in the file
};

// The header checks of a load: fills the image's fields (no buffer) and the layout, or
// refuses the file (IQ_FAIL, some fields may be set).
IqStatus CheckHeader(const uint8_t* hdr, ColorImage* image, PixelLayout* layout) {
    if (hdr[0] != 0x42 || hdr[1] != 0x4D) return IQ_FAIL;
    const uint32_t fileSize = Get32(hdr, 2);
    const uint32_t pixelOffset = Get32(hdr, 10);
    const uint32_t width = Get32(hdr, 18);
    const uint32_t height = Get32(hdr, 22);
    const uint32_t bits = Get16(hdr, 28);
    const uint32_t imageSize = Get32(hdr, 34);

    image->width = width;
    image->height = height;
    image->dataSize = imageSize;
    image->bytesPerPixel = bits / 8;
    image->pixelCount = width * height;  // intended wrap; the limits below refuse it
    if (bits != 24) return IQ_FAIL;

    // A set top bit is a negative (top-down) height or an absurd width.
    if (((width | height) & 0x80000000u) != 0) return IQ_FAIL;
    const uint64_t rowBytes = static_cast<uint64_t>(width) * 3;
    const uint64_t minSize = rowBytes * height;
    const uint64_t maxSize = StrideOf(rowBytes) * height;
    if (minSize > kMax32 || maxSize > kMax32) return IQ_FAIL;

    // The buffer holds at least the rows and never more than the file's padded rows.
    uint32_t size = imageSize;
    if (size == 0) size = fileSize > pixelOffset ? fileSize - pixelOffset : 0;
    if (size < minSize) size = static_cast<uint32_t>(minSize);
    if (size > maxSize) size = static_cast<uint32_t>(maxSize);
    image->dataSize = size;
    layout->pixelOffset = pixelOffset;
    layout->rowBytes = static_cast<uint32_t>(rowBytes);
    layout->pad = static_cast<uint32_t>(StrideOf(rowBytes) - rowBytes);
    return IQ_OK;
}

// Everything of the load after the header block was read; the caller closes the file.
IqStatus LoadPixels(FILE* f, const uint8_t* hdr, ColorImage* image) {
    PixelLayout layout;
    const IqStatus st = CheckHeader(hdr, image, &layout);
    if (st != IQ_OK) return st;
    const uint32_t size = image->dataSize;
    const uint32_t height = image->height;

    const bool positioned = SeekTo(f, layout.pixelOffset);
    image->pixels = static_cast<uint8_t*>(IQ_Alloc(size));
    if (image->pixels == nullptr) return IQ_NO_MEMORY;
    memset(image->pixels, 0, size);
    if (!positioned) return IQ_OK;  // nothing readable there: every row stays 0

    // The file's first row is the image's last. A short read means the file ends there:
    // the rows above stay 0.
    const uint32_t row = layout.rowBytes;
    const uint32_t pad = layout.pad;
    // Rows of no bytes hold nothing to read: a zero width with a height near 2^31 must not
    // spin through two billion empty reads.
    if (row == 0) return IQ_OK;
    for (uint32_t i = 0; i < height; ++i) {
        uint8_t* dst = image->pixels + static_cast<size_t>(height - 1 - i) * row;
        if (fread(dst, 1, row, f) != row) break;
        if (pad != 0 && !SkipBytes(f, pad)) break;
    }
    return IQ_OK;
}

// ---- Rows on demand ----

// Reads up to `count` bytes at `offset`, stopping early only at the end of the file;
// the number of bytes read.
uint64_t ReadAt(intptr_t handle, uint64_t offset, uint8_t* out, uint64_t count) {
    uint64_t done = 0;
#ifdef _WIN32
    const int fd = static_cast<int>(handle);
    if (_lseeki64(fd, static_cast<__int64>(offset), SEEK_SET) < 0) return 0;
    while (done < count) {
        const uint64_t want = count - done < 0x40000000u ? count - done : 0x40000000u;
        const int n = _read(fd, out + done, static_cast<unsigned>(want));
        if (n <= 0) break;
        done += static_cast<uint64_t>(n);
    }
#else
    const int fd = static_cast<int>(handle);
    while (done < count) {
        const uint64_t want = count - done < 0x40000000u ? count - done : 0x40000000u;
        const ssize_t n =
            pread(fd, out + done, static_cast<size_t>(want), static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<uint64_t>(n);
    }
#endif
    return done;
}

void CloseHandle32(intptr_t handle) {
#ifdef _WIN32
    (void)_close(static_cast<int>(handle));
#else
    (void)close(static_cast<int>(handle));
#endif
}

// ---- Writing ----

// The 54 header bytes for an image of `width` x `height` with `imageSize` padded bytes.
void BuildHeader(uint8_t* h, const ColorImage* image, uint32_t imageSize) {
    memset(h, 0, kHeaderBytes);
    h[0] = 0x42;
    h[1] = 0x4D;
    Put32(h, 2, kHeaderBytes + imageSize);  // file size (32-bit field)
    Put32(h, 10, kHeaderBytes);             // pixel offset
    Put32(h, 14, 40);                       // information header size
    Put32(h, 18, image->width);
    Put32(h, 22, image->height);
    Put16(h, 26, 1);                         // planes
    Put16(h, 28, 8 * image->bytesPerPixel);  // bits per pixel
    Put32(h, 34, imageSize);
    // compression, resolutions and color counts stay 0
}

// Header and rows (bottom row first, zero padding); false at the first short write.
bool WriteContents(FILE* f, const ColorImage* image, uint32_t row, uint32_t pad,
                   uint32_t imageSize) {
    static const uint8_t kZeros[4] = {0, 0, 0, 0};
    uint8_t header[kHeaderBytes];
    BuildHeader(header, image, imageSize);
    if (fwrite(header, 1, kHeaderBytes, f) != kHeaderBytes) return false;
    if (row == 0 && pad == 0) return true;  // rows of no bytes: nothing to walk
    for (uint32_t i = 0; i < image->height; ++i) {
        const uint8_t* src = image->pixels + static_cast<size_t>(image->height - 1 - i) * row;
        if (row != 0 && fwrite(src, 1, row, f) != row) return false;
        if (pad != 0 && fwrite(kZeros, 1, pad, f) != pad) return false;
    }
    return true;
}

// Six name characters from a 64-bit seed (finalizer of splitmix64, so close seeds differ).
void PutSuffix(char* out, uint64_t seed) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    uint64_t z = seed + 0x9E3779B97F4A7C15u;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z ^= z >> 31;
    for (int i = 0; i < 6; ++i) {
        out[i] = kChars[z % 36];
        z /= 36;
    }
    out[6] = 0;
}

// A seed that differs between processes, threads and moments.
uint64_t NameSeed(uint32_t attempt) {
    const uint64_t local = reinterpret_cast<uintptr_t>(&attempt);  // differs per thread
#ifdef _WIN32
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    const uint64_t now = static_cast<uint64_t>(t.QuadPart);
    const uint64_t proc = GetCurrentProcessId();
#else
    timespec t = {};
    (void)clock_gettime(CLOCK_REALTIME, &t);
    const uint64_t now =
        static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
    const uint64_t proc = static_cast<uint64_t>(getpid());
#endif
    return now ^ (proc << 40) ^ (local << 7) ^ (static_cast<uint64_t>(attempt) << 56);
}

// Creates a new, empty file "<path>.<6 characters>" beside the target, opened for writing
// only if it did not exist before (so nothing of anyone else is ever overwritten). The
// name is left in `name`; the stream is null on failure.
FILE* CreateTempFile(const char* path, char* name, size_t pathLen) {
    memcpy(name, path, pathLen);
    name[pathLen] = '.';
    for (uint32_t attempt = 0; attempt < 100; ++attempt) {
        PutSuffix(name + pathLen + 1, NameSeed(attempt));
#ifdef _WIN32
        const int fd =
            _open(name, _O_CREAT | _O_EXCL | _O_BINARY | _O_WRONLY, _S_IREAD | _S_IWRITE);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return nullptr;
        }
        FILE* f = _fdopen(fd, "wb");
        if (f == nullptr) {
            _close(fd);
            _unlink(name);
        }
        return f;
#else
        // Mode 0666 lets the umask decide the bits of a new target, as for any new file.
        const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return nullptr;
        }
        // An existing target keeps its permission bits.
        struct stat st;
        if (stat(path, &st) == 0 && fchmod(fd, st.st_mode & 07777) != 0) {
            close(fd);
            unlink(name);
            return nullptr;
        }
        FILE* f = fdopen(fd, "wb");
        if (f == nullptr) {
            close(fd);
            unlink(name);
        }
        return f;
#endif
    }
    return nullptr;
}

// Flushes the stream to the disk and closes it; false if any step failed.
bool FlushAndClose(FILE* f) {
    bool ok = fflush(f) == 0;
#ifdef _WIN32
    ok = ok && _commit(_fileno(f)) == 0;
#else
    ok = ok && fsync(fileno(f)) == 0;
#endif
    return fclose(f) == 0 && ok;
}

bool ReplaceTarget(const char* temp, const char* path) {
#ifdef _WIN32
    return MoveFileExA(temp, path, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return rename(temp, path) == 0;
#endif
}

void RemoveFile(const char* name) {
#ifdef _WIN32
    (void)_unlink(name);
#else
    (void)unlink(name);
#endif
}

}  // namespace

// ---- IQ_ReadBmp ----

IqStatus IQ_ReadBmp(const char* path, ColorImage* image) {
    if (path == nullptr || image == nullptr) return IQ_BAD_PARAM;
    // Opened for update on purpose: a file that could not be written back is refused.
    FILE* f = fopen(path, "rb+");
    if (f == nullptr) return IQ_FAIL;
    // Both headers in one block; bytes the file does not supply read as 0.
    uint8_t hdr[kHeaderBytes] = {};
    const size_t got = fread(hdr, 1, kHeaderBytes, f);
    (void)got;
    const IqStatus st = LoadPixels(f, hdr, image);
    fclose(f);
    return st;
}

// ---- IQ_OpenBmpRows, IQ_ReadBmpRow, IQ_CloseBmpRows ----

IqStatus IQ_OpenBmpRows(const char* path, BmpRowFile* file, ColorImage* image) {
    if (path == nullptr || file == nullptr || image == nullptr) return IQ_BAD_PARAM;
    memset(file, 0, sizeof *file);
    // Opened for reading and writing, as IQ_ReadBmp opens it, so the same files are refused.
#ifdef _WIN32
    const int fd = _open(path, _O_RDWR | _O_BINARY);
#else
    const int fd = open(path, O_RDWR | O_CLOEXEC);
#endif
    if (fd < 0) return IQ_FAIL;
    uint8_t hdr[kHeaderBytes] = {};
    (void)ReadAt(fd, 0, hdr, kHeaderBytes);  // bytes the file does not supply read as 0
    PixelLayout layout;
    const IqStatus st = CheckHeader(hdr, image, &layout);
    if (st != IQ_OK) {
        CloseHandle32(fd);
        return st;
    }
    file->buffer = static_cast<uint8_t*>(IQ_Alloc(IQ_ROW_BUFFER_BYTES));
    if (file->buffer == nullptr) {
        CloseHandle32(fd);
        return IQ_NO_MEMORY;
    }
    file->handle = fd;
    file->pixelOffset = layout.pixelOffset;
    file->stride = static_cast<uint64_t>(layout.rowBytes) + layout.pad;
    file->rowBytes = layout.rowBytes;
    file->height = image->height;
    file->open = 1;
    return IQ_OK;
}

IqStatus IQ_ReadBmpRows(const BmpRowFile* file, uint32_t row, uint32_t rows, uint32_t from,
                        uint32_t count, uint8_t* out) {
    if (file == nullptr || (out == nullptr && count != 0)) return IQ_BAD_PARAM;
    if (file->open == 0 || rows == 0 || !IQ_FitsWithin(row, rows, file->height) ||
        !IQ_FitsWithin(from, count, file->rowBytes)) {
        return IQ_FAIL;
    }
    // Image row r is file row height - 1 - r, so the lowest row comes first; what lies
    // beyond the end of the file reads as 0.
    const uint64_t first = file->height - 1u - (row + rows - 1u);
    const uint64_t at = file->pixelOffset + first * file->stride + from;
    const uint64_t length = (rows - 1u) * file->stride + count;
    const uint64_t got = ReadAt(file->handle, at, out, length);
    if (got < length) memset(out + got, 0, static_cast<size_t>(length - got));
    return IQ_OK;
}

IqStatus IQ_CloseBmpRows(BmpRowFile* file) {
    if (file == nullptr) return IQ_BAD_PARAM;
    if (file->open != 0) CloseHandle32(file->handle);
    IQ_Free(file->buffer);
    memset(file, 0, sizeof *file);
    return IQ_OK;
}

// ---- IQ_WriteBmp ----

IqStatus IQ_WriteBmp(const char* path, const ColorImage* image) {
    if (path == nullptr || image == nullptr) return IQ_BAD_PARAM;
    if (image->pixels == nullptr && image->width != 0 && image->height != 0) return IQ_BAD_PARAM;
    if (image->bytesPerPixel < 1 || image->bytesPerPixel > 3) return IQ_FAIL;
    const uint64_t rowBytes = static_cast<uint64_t>(image->width) * image->bytesPerPixel;
    const uint64_t imageSize = StrideOf(rowBytes) * image->height;
    if (rowBytes > kMax32 || imageSize > kMax32) return IQ_FAIL;
    if (image->dataSize < rowBytes * image->height) return IQ_FAIL;  // rows beyond the buffer

    const size_t pathLen = strlen(path);
    char* temp = static_cast<char*>(IQ_AllocArray(pathLen + 8, 1));  // "." + 6 + NUL
    if (temp == nullptr) return IQ_NO_MEMORY;
    FILE* f = CreateTempFile(path, temp, pathLen);
    if (f == nullptr) {
        IQ_Free(temp);
        return IQ_FAIL;
    }
    const uint32_t row = static_cast<uint32_t>(rowBytes);
    const uint32_t pad = static_cast<uint32_t>(StrideOf(rowBytes) - rowBytes);
    bool ok = WriteContents(f, image, row, pad, static_cast<uint32_t>(imageSize));
    ok = FlushAndClose(f) && ok;
    ok = ok && ReplaceTarget(temp, path);
    if (!ok) RemoveFile(temp);
    IQ_Free(temp);
    return ok ? IQ_OK : IQ_FAIL;
}
