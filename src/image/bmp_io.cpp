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

// The length of the open file in bytes.
bool FileLength(FILE* f, uint64_t* length) {
#ifdef _WIN32
    const __int64 n = _filelengthi64(_fileno(f));
    if (n < 0) return false;
#else
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || st.st_size < 0) return false;
    const off_t n = st.st_size;
#endif
    *length = static_cast<uint64_t>(n);
    return true;
}

// Everything of the load after the header block was read; the caller closes the file.
IqStatus LoadPixels(FILE* f, const uint8_t* hdr, ColorImage* image) {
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

    // Missing rows read as 0, but a file must hold at least half of its padded rows: the
    // buffer, and with it the time and memory of a call, then stays within twice the file's
    // real size whatever the header claims. (The reference bar lies in the upper half of the
    // picture and rows are stored bottom up, so a file with fewer rows is never measured.)
    uint64_t length = 0;
    if (!FileLength(f, &length)) return IQ_FAIL;
    const uint64_t present = length > pixelOffset ? length - pixelOffset : 0;
    if (2 * present < maxSize) return IQ_FAIL;

    // The buffer holds at least the rows and never more than the file's padded rows.
    uint32_t size = imageSize;
    if (size == 0) size = fileSize > pixelOffset ? fileSize - pixelOffset : 0;
    if (size < minSize) size = static_cast<uint32_t>(minSize);
    if (size > maxSize) size = static_cast<uint32_t>(maxSize);
    image->dataSize = size;

    const bool positioned = SeekTo(f, pixelOffset);
    image->pixels = static_cast<uint8_t*>(IQ_Alloc(size));
    if (image->pixels == nullptr) return IQ_NO_MEMORY;
    memset(image->pixels, 0, size);
    if (!positioned) return IQ_OK;  // nothing readable there: every row stays 0

    // The file's first row is the image's last. A short read means the file ends there:
    // the rows above stay 0.
    const uint32_t row = static_cast<uint32_t>(rowBytes);
    const uint32_t pad = static_cast<uint32_t>(StrideOf(rowBytes) - rowBytes);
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

// A failed open for want of memory is reported as such; any other reason refuses the file.
IqStatus OpenErrorStatus(int error) { return error == ENOMEM ? IQ_NO_MEMORY : IQ_FAIL; }

// The temporary file of a replacement: ".zriq-" and six characters, in the target's folder,
// so its name and path are never much longer than the target's.
constexpr char kTempPrefix[] = ".zriq-";
constexpr size_t kTempPrefixLen = sizeof kTempPrefix - 1;
constexpr size_t kTempNameLen = kTempPrefixLen + 6;

// A file being replaced: the target's folder and name, and the temporary file beside it.
struct Replacement {
#ifdef _WIN32
    char* target;  // the path as given
    char* temp;    // the target's folder followed by the temporary name
#else
    int folder;  // the target's folder, open
    char* name;  // the target's name in it
    char temp[kTempNameLen + 1];
#endif
    FILE* out;
};

#ifdef _WIN32

// Length of the folder part of `path`, its last separator included (0: the current folder).
size_t FolderLength(const char* path, size_t len) {
    for (size_t i = len; i > 0; --i) {
        const char c = path[i - 1];
        if (c == '/' || c == '\\' || c == ':') return i;
    }
    return 0;
}

IqStatus BeginReplace(const char* path, Replacement* r) {
    const size_t len = strlen(path);
    const size_t folder = FolderLength(path, len);
    if (folder == len) return IQ_FAIL;  // no name
    r->target = static_cast<char*>(IQ_AllocArray(len + 1, 1));
    r->temp = static_cast<char*>(IQ_AllocArray(folder + kTempNameLen + 1, 1));
    if (r->target == nullptr || r->temp == nullptr) {
        IQ_FreeNull(&r->target);
        IQ_FreeNull(&r->temp);
        return IQ_NO_MEMORY;
    }
    memcpy(r->target, path, len + 1);
    memcpy(r->temp, path, folder);
    memcpy(r->temp + folder, kTempPrefix, kTempPrefixLen);
    for (uint32_t attempt = 0; attempt < 100; ++attempt) {
        PutSuffix(r->temp + folder + kTempPrefixLen, NameSeed(attempt));
        const int fd = _open(r->temp, _O_CREAT | _O_EXCL | _O_BINARY | _O_WRONLY | _O_NOINHERIT,
                             _S_IREAD | _S_IWRITE);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            break;
        }
        r->out = _fdopen(fd, "wb");
        if (r->out != nullptr) return IQ_OK;
        _close(fd);
        (void)_unlink(r->temp);
        break;
    }
    const IqStatus st = errno == ENOMEM ? IQ_NO_MEMORY : IQ_FAIL;
    IQ_FreeNull(&r->target);
    IQ_FreeNull(&r->temp);
    return st;
}

// Flushes and closes the temporary file; when `ok`, moves it over the target (the platform
// writes the move through to the disk).
bool CommitReplace(Replacement* r, bool ok) {
    ok = fflush(r->out) == 0 && ok;
    ok = ok && _commit(_fileno(r->out)) == 0;
    ok = fclose(r->out) == 0 && ok;
    r->out = nullptr;
    ok = ok &&
         MoveFileExA(r->temp, r->target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) (void)_unlink(r->temp);
    IQ_FreeNull(&r->target);
    IQ_FreeNull(&r->temp);
    return ok;
}

#else

// Opens the folder part of `path` (the current folder when it has none) relative to `base`
// and leaves the name part, newly allocated, in `name`.
IqStatus OpenFolderOf(int base, const char* path, size_t len, int* folder, char** name) {
    char* copy = static_cast<char*>(IQ_AllocArray(len + 1, 1));
    if (copy == nullptr) return IQ_NO_MEMORY;
    memcpy(copy, path, len);
    copy[len] = 0;
    size_t slash = len;
    while (slash > 0 && copy[slash - 1] != '/') --slash;
    if (slash == len) {  // no name after the last slash
        IQ_Free(copy);
        return IQ_FAIL;
    }
    const char* where = ".";
    if (slash == 1) {
        where = "/";
    } else if (slash > 1) {
        copy[slash - 1] = 0;
        where = copy;
    }
    const int fd = openat(base, where, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        IQ_Free(copy);
        return OpenErrorStatus(e);
    }
    memmove(copy, copy + slash, len - slash + 1);
    *folder = fd;
    *name = copy;
    return IQ_OK;
}

// Links followed before the target counts as a loop of links (as the system's own limit).
constexpr uint32_t kMaxLinks = 40;

// While `name` in `folder` is a symbolic link, moves both to what the link names, so that
// the link stays a link and its target is replaced. A relative link is taken relative to
// the link's own folder, as the system takes it.
IqStatus FollowLinks(int* folder, char** name) {
    for (uint32_t hop = 0; hop < kMaxLinks; ++hop) {
        struct stat st;
        if (fstatat(*folder, *name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
            return IQ_OK;  // not a link (or not there yet: a new file of that name)
        }
        // The size stat gives may be 0 (some file systems do not report it) or already old.
        size_t cap = st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 256;
        char* text = nullptr;
        size_t len = 0;
        for (;;) {
            text = static_cast<char*>(IQ_AllocArray(cap, 1));
            if (text == nullptr) return IQ_NO_MEMORY;
            const ssize_t n = readlinkat(*folder, *name, text, cap);
            if (n >= 0 && static_cast<size_t>(n) < cap) {
                len = static_cast<size_t>(n);
                break;
            }
            IQ_FreeNull(&text);
            if (n < 0 || cap > (1u << 20)) return IQ_FAIL;
            cap *= 2;
        }
        int next = -1;
        char* nextName = nullptr;
        const IqStatus opened = OpenFolderOf(*folder, text, len, &next, &nextName);
        IQ_Free(text);
        if (opened != IQ_OK) return opened;
        close(*folder);
        IQ_Free(*name);
        *folder = next;
        *name = nextName;
    }
    return IQ_FAIL;
}

// Gives the new file the owner, group and permission bits of the target, when it exists.
// The owner can be given only by a privileged caller: a refusal then keeps the caller's
// owner and tries the group alone, whose refusal in turn keeps the caller's group.
bool KeepIdentity(int folder, const char* name, int fd) {
    struct stat st;
    if (fstatat(folder, name, &st, 0) != 0) return true;  // a new target
    struct stat mine;
    if (fstat(fd, &mine) != 0) return false;
    if ((mine.st_uid != st.st_uid || mine.st_gid != st.st_gid) &&
        fchown(fd, st.st_uid, st.st_gid) != 0) {
        if (errno != EPERM) return false;
        if (mine.st_gid != st.st_gid && fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0 &&
            errno != EPERM) {
            return false;
        }
    }
    // After the owner: a change of owner clears the set-user-ID and set-group-ID bits.
    return fchmod(fd, st.st_mode & 07777) == 0;
}

IqStatus BeginReplace(const char* path, Replacement* r) {
    r->folder = -1;
    r->name = nullptr;
    IqStatus st = OpenFolderOf(AT_FDCWD, path, strlen(path), &r->folder, &r->name);
    if (st != IQ_OK) return st;
    st = FollowLinks(&r->folder, &r->name);
    if (st != IQ_OK) {
        close(r->folder);
        IQ_FreeNull(&r->name);
        return st;
    }
    memcpy(r->temp, kTempPrefix, kTempPrefixLen);
    int error = EEXIST;
    for (uint32_t attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        PutSuffix(r->temp + kTempPrefixLen, NameSeed(attempt));
        // Created only if it did not exist, so nothing of anyone else is ever overwritten.
        // Mode 0666 lets the umask decide the bits of a new target, as for any new file.
        const int fd = openat(r->folder, r->temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            error = errno;
            continue;
        }
        if (KeepIdentity(r->folder, r->name, fd)) r->out = fdopen(fd, "wb");
        if (r->out != nullptr) return IQ_OK;
        error = errno;
        close(fd);
        (void)unlinkat(r->folder, r->temp, 0);
        break;
    }
    close(r->folder);
    IQ_FreeNull(&r->name);
    return OpenErrorStatus(error);
}

// Flushes the temporary file to the disk and closes it; when `ok`, renames it over the
// target.
bool CommitReplace(Replacement* r, bool ok) {
    ok = fflush(r->out) == 0 && ok;
    ok = ok && fsync(fileno(r->out)) == 0;
    ok = fclose(r->out) == 0 && ok;
    r->out = nullptr;
    ok = ok && renameat(r->folder, r->temp, r->folder, r->name) == 0;
    if (!ok) (void)unlinkat(r->folder, r->temp, 0);
    // The new name survives a power cut only once the folder is on the disk too. The target
    // is already replaced here and that cannot be undone, so a failed sync of the folder
    // (some file systems refuse it) does not turn the result into a failure.
    if (ok) (void)fsync(r->folder);
    close(r->folder);
    IQ_FreeNull(&r->name);
    return ok;
}

#endif

// Opens an existing regular file for reading and updating (a file that could not be written
// back is refused). Anything else (a FIFO, a device, a folder) is refused before a byte is
// read, and nothing here can block: a FIFO without a writer or a terminal would otherwise
// hold the open or the first read forever. The descriptor is not inherited by children.
IqStatus OpenForUpdate(const char* path, FILE** out) {
#ifdef _WIN32
    // Not inheritable (no security attributes); shared as fopen shares.
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        return e == ERROR_NOT_ENOUGH_MEMORY || e == ERROR_OUTOFMEMORY ? IQ_NO_MEMORY : IQ_FAIL;
    }
    // Named pipes, consoles and devices such as NUL are not files on a disk.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return IQ_FAIL;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDWR | _O_BINARY);
    if (fd < 0) {
        CloseHandle(h);
        return IQ_FAIL;
    }
    FILE* f = _fdopen(fd, "rb+");
    if (f == nullptr) {
        const int e = errno;
        _close(fd);
        return OpenErrorStatus(e);
    }
#else
    const int fd = open(path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return OpenErrorStatus(errno);
    struct stat st;
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags == -1 ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return IQ_FAIL;
    }
    FILE* f = fdopen(fd, "rb+");
    if (f == nullptr) {
        const int e = errno;
        close(fd);
        return OpenErrorStatus(e);
    }
#endif
    *out = f;
    return IQ_OK;
}

}  // namespace

// ---- IQ_ReadBmp ----

IqStatus IQ_ReadBmp(const char* path, ColorImage* image) {
    if (path == nullptr || image == nullptr) return IQ_BAD_PARAM;
    FILE* f = nullptr;
    const IqStatus opened = OpenForUpdate(path, &f);
    if (opened != IQ_OK) return opened;
    // Both headers in one block; bytes the file does not supply read as 0.
    uint8_t hdr[kHeaderBytes] = {};
    const size_t got = fread(hdr, 1, kHeaderBytes, f);
    (void)got;
    const IqStatus st = LoadPixels(f, hdr, image);
    fclose(f);
    return st;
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

    Replacement r = {};
    const IqStatus st = BeginReplace(path, &r);
    if (st != IQ_OK) return st;
    const uint32_t row = static_cast<uint32_t>(rowBytes);
    const uint32_t pad = static_cast<uint32_t>(StrideOf(rowBytes) - rowBytes);
    const bool written = WriteContents(r.out, image, row, pad, static_cast<uint32_t>(imageSize));
    const bool ok = CommitReplace(&r, written);
    return ok ? IQ_OK : IQ_FAIL;
}
