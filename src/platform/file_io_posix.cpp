// file_io_posix.cpp - the file layer on POSIX systems (platform/file_io.h).
#ifndef _FILE_OFFSET_BITS
#define _FILE_OFFSET_BITS 64  // pixel offsets up to 4 GiB on 32-bit POSIX builds
#endif

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include "iq_alloc.h"
#include "platform/file_io.h"
#include "platform/file_io_temp.h"

// ---- POSIX ----

namespace {

// Writes ".zriq-" and six characters seeded by the moment, the process, the thread and the
// attempt into `out` (kTempNameLen + 1 bytes).
void PutTempName(char* out, uint32_t attempt) {
    const uint64_t local = reinterpret_cast<uintptr_t>(&attempt);  // differs per thread
    timespec t = {};
    (void)clock_gettime(CLOCK_REALTIME, &t);
    const uint64_t now =
        static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
    const uint64_t proc = static_cast<uint64_t>(getpid());
    memcpy(out, kTempPrefix, kTempPrefixLen);
    IQ_PutTempSuffix(out + kTempPrefixLen,
                     now ^ (proc << 40) ^ (local << 7) ^ (static_cast<uint64_t>(attempt) << 56));
}

// Opens the folder part of `path` (the current folder when it has none) relative to `base`
// and leaves the name part, newly allocated with room for a temporary name after it, in
// `name`.
IqStatus OpenFolderOf(int base, const char* path, size_t len, int* folder, char** name) {
    char* copy = static_cast<char*>(IQ_AllocArray(len + 1 + kTempNameLen + 1, 1));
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
    int fd = openat(base, where, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
    // A folder the caller may write and search but not list: reached without reading it
    // (the sync of such a folder is then refused, which a replacement allows).
    if (fd < 0 && errno == EACCES) fd = openat(base, where, O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
    if (fd < 0) {
        const int e = errno;
        IQ_Free(copy);
        return IQ_OpenErrorStatus(e);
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

}  // namespace

IqStatus IQ_OpenForUpdate(const char* path, FILE** file) {
    // O_NONBLOCK: a FIFO without a writer or a terminal cannot hold the open; it is cleared
    // once the file is known to be a regular one.
    const int fd = open(path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return IQ_OpenErrorStatus(errno);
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
        return IQ_OpenErrorStatus(e);
    }
    *file = f;
    return IQ_OK;
}

bool IQ_FileLength(FILE* file, uint64_t* length) {
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || st.st_size < 0) return false;
    *length = static_cast<uint64_t>(st.st_size);
    return true;
}

bool IQ_SeekTo(FILE* file, uint32_t offset) {
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool IQ_SkipBytes(FILE* file, uint32_t count) {
    return fseeko(file, static_cast<off_t>(count), SEEK_CUR) == 0;
}

uint64_t IQ_ReadAt(FILE* file, uint64_t offset, uint8_t* out, uint64_t count) {
    const int fd = fileno(file);
    uint64_t done = 0;
    while (done < count) {
        const uint64_t want = count - done < 0x40000000u ? count - done : 0x40000000u;
        const ssize_t n =
            pread(fd, out + done, static_cast<size_t>(want), static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<uint64_t>(n);
    }
    return done;
}

bool IQ_WritePieces(FILE* file, const IqPiece* pieces, uint32_t count) {
    if (fflush(file) != 0) return false;
    const int fd = fileno(file);
    // A few dozen pieces and at most 1 GiB per call: far fewer calls than pieces, a small
    // array, and a sum the system accepts on every word size.
    constexpr uint32_t kPerCall = 64;
    constexpr size_t kBytesPerCall = size_t{1} << 30;
    iovec parts[kPerCall];
    uint32_t next = 0;   // the first piece not yet written whole
    size_t skipped = 0;  // bytes of that piece already written
    for (;;) {
        // Pieces of no bytes have nothing to hand over.
        while (next < count && skipped == 0 && pieces[next].size == 0) ++next;
        if (next == count) return true;
        uint32_t n = 0;
        size_t total = 0;
        for (uint32_t i = next; i < count && n < kPerCall && total < kBytesPerCall; ++i) {
            const size_t from = i == next ? skipped : 0;
            size_t len = pieces[i].size - from;
            if (len > kBytesPerCall - total) len = kBytesPerCall - total;
            parts[n].iov_base =
                const_cast<uint8_t*>(static_cast<const uint8_t*>(pieces[i].bytes) + from);
            parts[n].iov_len = len;
            total += len;
            ++n;
        }
        const ssize_t wrote = writev(fd, parts, static_cast<int>(n));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        // Moves past what was written: whole pieces, then into a piece written in part.
        size_t left = static_cast<size_t>(wrote);
        while (left > 0 && next < count) {
            const size_t rest = pieces[next].size - skipped;
            if (left < rest) {
                skipped += left;
                left = 0;
            } else {
                left -= rest;
                ++next;
                skipped = 0;
            }
        }
    }
}

void IQ_AdviseLargePages(void* p, size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only whole 2 MiB pages inside the block: advice beyond it would reach memory the
    // allocator hands to others.
    constexpr uintptr_t kLarge = uintptr_t{2} << 20;
    const uintptr_t start = reinterpret_cast<uintptr_t>(p);
    if (p == nullptr || size < kLarge || start > UINTPTR_MAX - size) return;
    const uintptr_t lo = (start + kLarge - 1) & ~(kLarge - 1);
    const uintptr_t hi = (start + size) & ~(kLarge - 1);
    if (hi > lo) (void)madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
#else
    (void)p;
    (void)size;
#endif
}

IqStatus IQ_BeginReplace(const char* path, FileReplacement* r) {
    *r = {nullptr, -1, nullptr, nullptr};
    int folder = -1;
    char* name = nullptr;
    IqStatus st = OpenFolderOf(AT_FDCWD, path, strlen(path), &folder, &name);
    if (st != IQ_OK) return st;
    st = FollowLinks(&folder, &name);
    if (st != IQ_OK) {
        close(folder);
        IQ_Free(name);
        return st;
    }
    char* temp = name + strlen(name) + 1;  // the room OpenFolderOf left
    int error = EEXIST;
    for (uint32_t attempt = 0; attempt < kTempAttempts && error == EEXIST; ++attempt) {
        PutTempName(temp, attempt);
        // Created only if it did not exist, so nothing of anyone else is ever overwritten.
        // Mode 0666 lets the umask decide the bits of a new target, as for any new file.
        const int fd = openat(folder, temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            error = errno;
            continue;
        }
        FILE* out = KeepIdentity(folder, name, fd) ? fdopen(fd, "wb") : nullptr;
        if (out != nullptr) {
            *r = {out, folder, name, temp};
            return IQ_OK;
        }
        error = errno;
        close(fd);
        (void)unlinkat(folder, temp, 0);
        break;
    }
    close(folder);
    IQ_Free(name);
    return IQ_OpenErrorStatus(error);
}

IqStatus IQ_EndReplace(FileReplacement* r, bool written) {
    bool ok = fflush(r->out) == 0 && written;
    ok = ok && fsync(fileno(r->out)) == 0;
    ok = fclose(r->out) == 0 && ok;
    ok = ok && renameat(r->folder, r->temp, r->folder, r->target) == 0;
    if (!ok) (void)unlinkat(r->folder, r->temp, 0);
    // The new name survives a power cut only once the folder is on the disk too. The target
    // is already replaced here and that cannot be undone, so a failed sync of the folder
    // (some file systems refuse it) does not turn the result into a failure.
    if (ok) (void)fsync(r->folder);
    close(r->folder);
    IQ_Free(r->target);
    *r = {nullptr, -1, nullptr, nullptr};
    return ok ? IQ_OK : IQ_FAIL;
}
