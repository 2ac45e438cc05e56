// file_io_windows.cpp - the file layer on Windows (platform/file_io.h).
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <string.h>
#include <sys/stat.h>
#include <windows.h>

#include "iq_alloc.h"
#include "platform/file_io.h"
#include "platform/file_io_temp.h"

// ---- Windows ----

namespace {

// Writes ".zriq-" and six characters seeded by the moment, the process, the thread and the
// attempt into `out` (kTempNameLen + 1 bytes).
void PutTempName(char* out, uint32_t attempt) {
    const uint64_t local = reinterpret_cast<uintptr_t>(&attempt);  // differs per thread
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    const uint64_t now = static_cast<uint64_t>(t.QuadPart);
    const uint64_t proc = GetCurrentProcessId();
    memcpy(out, kTempPrefix, kTempPrefixLen);
    IQ_PutTempSuffix(out + kTempPrefixLen,
                     now ^ (proc << 40) ^ (local << 7) ^ (static_cast<uint64_t>(attempt) << 56));
}

// Length of the folder part of `path`, its last separator included (0: the current folder).
size_t FolderLength(const char* path, size_t len) {
    for (size_t i = len; i > 0; --i) {
        const char c = path[i - 1];
        if (c == '/' || c == '\\' || c == ':') return i;
    }
    return 0;
}

}  // namespace

IqStatus IQ_OpenForUpdate(const char* path, FILE** file) {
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
        return IQ_OpenErrorStatus(e);
    }
    *file = f;
    return IQ_OK;
}

bool IQ_FileLength(FILE* file, uint64_t* length) {
    const __int64 n = _filelengthi64(_fileno(file));
    if (n < 0) return false;
    *length = static_cast<uint64_t>(n);
    return true;
}

bool IQ_SeekTo(FILE* file, uint32_t offset) {
    return _fseeki64(file, static_cast<__int64>(offset), SEEK_SET) == 0;
}

bool IQ_SkipBytes(FILE* file, uint32_t count) {
    return _fseeki64(file, static_cast<__int64>(count), SEEK_CUR) == 0;
}

uint64_t IQ_ReadAt(FILE* file, uint64_t offset, uint8_t* out, uint64_t count) {
    HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    if (h == INVALID_HANDLE_VALUE) return 0;
    uint64_t done = 0;
    while (done < count) {
        const uint64_t want = count - done < 0x40000000u ? count - done : 0x40000000u;
        const uint64_t at = offset + done;
        OVERLAPPED where = {};
        where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD n = 0;
        // At the end of the file the read fails with ERROR_HANDLE_EOF or returns no byte.
        if (!ReadFile(h, out + done, static_cast<DWORD>(want), &n, &where) || n == 0) break;
        done += n;
    }
    return done;
}

// One piece at a time through the stream: the C runtime has no gathering write.
bool IQ_WritePieces(FILE* file, const IqPiece* pieces, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        if (!IQ_WriteFully(file, pieces[i].bytes, pieces[i].size)) return false;
    }
    return true;
}

// Large pages on Windows need a privilege a library cannot count on: nothing to advise.
void IQ_AdviseLargePages(void* p, size_t size) {
    (void)p;
    (void)size;
}

IqStatus IQ_BeginReplace(const char* path, FileReplacement* r) {
    *r = {nullptr, -1, nullptr, nullptr};
    const size_t len = strlen(path);
    const size_t folder = FolderLength(path, len);
    if (folder == len) return IQ_FAIL;  // no name
    // The path as given, then the folder part and the temporary name.
    char* block = static_cast<char*>(IQ_AllocArray(len + 1 + folder + kTempNameLen + 1, 1));
    if (block == nullptr) return IQ_NO_MEMORY;
    memcpy(block, path, len + 1);
    char* temp = block + len + 1;
    memcpy(temp, path, folder);
    int error = EEXIST;
    for (uint32_t attempt = 0; attempt < kTempAttempts && error == EEXIST; ++attempt) {
        PutTempName(temp + folder, attempt);
        const int fd = _open(temp, _O_CREAT | _O_EXCL | _O_BINARY | _O_WRONLY | _O_NOINHERIT,
                             _S_IREAD | _S_IWRITE);
        if (fd < 0) {
            error = errno;
            continue;
        }
        FILE* out = _fdopen(fd, "wb");
        if (out != nullptr) {
            *r = {out, -1, block, temp};
            return IQ_OK;
        }
        error = errno;
        _close(fd);
        (void)_unlink(temp);
        break;
    }
    IQ_Free(block);
    return IQ_OpenErrorStatus(error);
}

IqStatus IQ_EndReplace(FileReplacement* r, bool written) {
    bool ok = fflush(r->out) == 0 && written;
    ok = ok && _commit(_fileno(r->out)) == 0;
    ok = fclose(r->out) == 0 && ok;
    // The move is written through to the disk, the folder's entry included.
    ok = ok &&
         MoveFileExA(r->temp, r->target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) (void)_unlink(r->temp);
    IQ_Free(r->target);
    *r = {nullptr, -1, nullptr, nullptr};
    return ok ? IQ_OK : IQ_FAIL;
}
