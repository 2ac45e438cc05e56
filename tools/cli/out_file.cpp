// out_file.cpp - files the tool writes, whole or not at all, never over an input or a device.
#include "out_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zriq {

namespace {

constexpr char kTempPrefix[] = ".zriq-";

bool Same(const struct stat& st, const FileId& id) {
    return st.st_dev == id.dev && st.st_ino == id.ino;
}

bool IsInput(const struct stat& st, const std::vector<FileId>& inputs) {
    for (const FileId& id : inputs) {
        if (Same(st, id)) return true;
    }
    return false;
}

// Writes all of `n` bytes to `fd`; false with errno set on failure.
bool WriteAll(int fd, const uint8_t* p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return false;
        if (w == 0) {
            errno = EIO;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Moves `from` onto `to`; without `replace` never over an existing file.
bool MoveOnto(const std::string& from, const std::string& to, bool replace) {
    if (replace) return rename(from.c_str(), to.c_str()) == 0;
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace rename: a hard link fails just as well when the
    // name exists.
    if (link(from.c_str(), to.c_str()) != 0) return false;
    (void)unlink(from.c_str());
    return true;
}

}  // namespace

std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool IdOf(const std::string& path, FileId* id) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    *id = {st.st_dev, st.st_ino};
    return true;
}

std::string ErrnoText(int err) {
    if (err == ENOSPC) return "disk full";
    if (err == EDQUOT) return "disk quota exceeded";
    return strerror(err);
}

std::string RefuseOutput(const std::string& path, bool replace, const std::vector<FileId>& inputs) {
    struct stat lst;
    if (lstat(path.c_str(), &lst) != 0) {
        if (errno == ENOENT) return "";
        return "cannot be examined: " + ErrnoText(errno);
    }
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return "is a symbolic link to a missing file";
    if (IsInput(st, inputs)) return "is an input of this run";
    if (S_ISDIR(st.st_mode)) return "is a folder";
    if (!S_ISREG(st.st_mode)) return "is not a regular file (a device, a pipe or a socket)";
    if (!replace) return "exists (give --overwrite to replace it)";
    return "";
}

std::string WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes, bool replace,
                       const std::vector<FileId>& inputs) {
    std::string why = RefuseOutput(path, replace, inputs);
    if (!why.empty()) return "the output " + why;
    // A symbolic link stays a link: the file it names gets the bytes.
    std::string target = path;
    struct stat lst;
    if (lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        char* real = realpath(path.c_str(), nullptr);
        if (real == nullptr) return "cannot resolve the symbolic link: " + ErrnoText(errno);
        target = real;
        free(real);
    }
    const std::string dir = FolderOf(target);
    RemoveOrphanTemps(dir);
    std::string temp;
    const int fd = MakeOwnedTemp(dir, false, &temp);
    if (fd < 0) return "cannot create a temporary file in " + dir + ": " + ErrnoText(errno);
    const char* step = nullptr;
    int err = 0;
    if (!WriteAll(fd, bytes.data(), bytes.size())) {
        step = "writing the temporary file";
    } else if (fsync(fd) != 0) {
        step = "syncing the temporary file to the disk";
    }
    if (step != nullptr) err = errno;
    // New files get 0666 less the umask; an existing file keeps its permission bits.
    struct stat old;
    mode_t mode;
    if (stat(target.c_str(), &old) == 0) {
        mode = old.st_mode & 07777;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    if (step == nullptr && fchmod(fd, mode) != 0) {
        err = errno;
        step = "setting the permission bits";
    }
    if (close(fd) != 0 && step == nullptr) {
        err = errno;
        step = "closing the temporary file";
    }
    if (step == nullptr) {
        // The checks again, just before the rename: nothing special or an input has appeared.
        why = RefuseOutput(target, replace, inputs);
        if (!why.empty()) {
            (void)unlink(temp.c_str());
            return "the output " + why;
        }
        if (!MoveOnto(temp, target, replace)) {
            err = errno;
            step = err == EEXIST ? "creating the output (a file of that name appeared)"
                                 : "renaming the temporary file onto the output";
        }
    }
    if (step != nullptr) {
        (void)unlink(temp.c_str());
        return std::string(step) + " failed: " + ErrnoText(err);
    }
    const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        (void)fsync(dfd);
        close(dfd);
    }
    return "";
}

int MakeOwnedTemp(const std::string& dir, bool folder, std::string* path) {
    std::string name = dir + "/" + kTempPrefix + std::to_string(getpid()) + "-XXXXXX";
    std::vector<char> buf(name.begin(), name.end());
    buf.push_back(0);
    int fd;
    if (folder) {
        if (mkdtemp(buf.data()) == nullptr) return -1;
        fd = open(buf.data(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            const int err = errno;
            (void)rmdir(buf.data());
            errno = err;
            return -1;
        }
    } else {
        fd = mkostemp(buf.data(), O_CLOEXEC);  // O_CREAT | O_EXCL, mode 0600
        if (fd < 0) return -1;
    }
    // The lock lasts while the descriptor is open; a file system without locks leaves the
    // temporary file unlocked, and a later run then never takes it for a leftover.
    (void)flock(fd, LOCK_EX | LOCK_NB);
    *path = buf.data();
    return fd;
}

void RemoveOrphanTemps(const std::string& dir) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        const char* n = e->d_name;
        if (strncmp(n, kTempPrefix, sizeof kTempPrefix - 1) != 0) continue;
        // ".zriq-PID-XXXXXX": the owner's process number, then six characters.
        const char* p = n + sizeof kTempPrefix - 1;
        char* end = nullptr;
        const long pid = strtol(p, &end, 10);
        if (end == p || *end != '-' || strlen(end + 1) != 6 || pid <= 0) continue;
        if (pid == getpid() || kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        names.push_back(n);
    }
    closedir(d);
    for (const std::string& n : names) {
        const std::string p = dir + "/" + n;
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || st.st_uid != geteuid()) continue;
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
        const int fd = open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat fst;
        // Free to lock: no live process holds it (a file system without locks: left alone).
        if (fstat(fd, &fst) != 0 || fst.st_ino != st.st_ino || flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // The folder of a retouch: its copy and the library's temporary file, nothing deeper.
            if (DIR* sub = fdopendir(dup(fd))) {
                std::vector<std::string> inner;
                while (dirent* e = readdir(sub)) {
                    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) {
                        inner.push_back(e->d_name);
                    }
                }
                closedir(sub);
                for (const std::string& f : inner) (void)unlinkat(fd, f.c_str(), 0);
            }
            (void)rmdir(p.c_str());
        } else {
            (void)unlink(p.c_str());
        }
        close(fd);
    }
}

std::string Printable(const std::string& name) {
    std::string out;
    const auto* s = reinterpret_cast<const unsigned char*>(name.data());
    const size_t n = name.size();
    char hex[8];
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len != 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) ok = (s[i + k] & 0xC0) == 0x80;
        if (ok && len == 1 && (c < 0x20 || c == 0x7F)) ok = false;
        if (ok && len == 2 && c == 0xC2 && s[i + 1] < 0xA0) ok = false;  // C1 controls
        if (ok && len == 2 && c < 0xC2) ok = false;                      // overlong
        if (!ok) {
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
            ++i;
            continue;
        }
        out.append(name, i, len);
        i += len;
    }
    return out;
}

}  // namespace zriq
