// optimize_into.cpp - retouches a copy of a photograph into another file, never losing a byte.
#include "optimize_into.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "out_file.h"
#include "zr_sdk_iq.h"

namespace zriq {

namespace {

constexpr int kOk = 0;
constexpr int kUnreadable = 1;
constexpr int kUsage = 2;
constexpr int kFailed = 4;

// The temporary copy of OptimizeInto and its folder while they exist, for the signal handler.
char g_tempPath[PATH_MAX + 64];
char g_tempDir[PATH_MAX + 64];
volatile sig_atomic_t g_haveTemp = 0;

// The copy and its folder go; a temporary file the library had made in it stays, with the
// folder, until the next run in that folder removes them (the lock is gone with the process).
void RemoveTempAndDie(int sig) {
    if (g_haveTemp) {
        (void)unlink(g_tempPath);
        (void)rmdir(g_tempDir);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Copies the open file `from` to its end into `to` and syncs `to` to the disk. On failure,
// errno tells why and *step which step failed.
bool CopyAndSync(int from, int to, const char** step) {
    std::vector<char> buf(1 << 16);
    for (;;) {
        ssize_t n = read(from, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *step = "reading the input";
            return false;
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(to, buf.data() + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                *step = "writing the temporary copy";
                return false;
            }
            done += w;
        }
    }
    if (fsync(to) != 0) {
        *step = "syncing the temporary copy to the disk";
        return false;
    }
    return true;
}

}  // namespace

// Retouches a copy of `in` into `out`; `in` is only ever read. The work happens on a temporary
// copy in a hidden folder beside OUT (".zriq-PID-XXXXXX", locked while this process lives, so
// that a later run removes it when a kill left it behind), and only the complete result is
// renamed onto OUT, so on any failure IN and an OUT that existed before keep every byte. An
// input that is not a regular file (a pipe, a device) is refused before anything is read, and
// without blocking. An OUT that is IN itself under any name (the same path, another spelling,
// a symbolic or a hard link) is refused before anything is opened for writing. A symbolic link
// as OUT stays a link: its target gets the result. A new OUT gets the input's permission bits
// less the umask, as cp gives them; an existing OUT keeps its own bits, owner and group.
OptimizeResult OptimizeIntoResult(const std::string& in, const std::string& out,
                                  const WhyRefused& whyRefused, bool forSignals,
                                  const std::atomic<bool>* cancel) {
    // Exit codes: the README's (2 usage, 3 no chart, 4 an output that cannot be written).
    const char* unchanged = "nothing was written: the input and the output are unchanged";
    auto fail = [](int code, const char* reason, const std::string& message) {
        return OptimizeResult{code, reason, message, ""};
    };
    struct stat inSt;
    // Opened without blocking (a pipe would wait for a writer), and checked to be a regular
    // file before a byte is read.
    const int ifd = open(in.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (ifd < 0 || fstat(ifd, &inSt) != 0) {
        const int err = errno;
        if (ifd >= 0) close(ifd);
        return fail(kUnreadable, err == ENOENT ? "file_not_found" : "cannot_open",
                    in + ": error: cannot examine: " + strerror(err) + "; " + unchanged);
    }
    if (!S_ISREG(inSt.st_mode)) {
        close(ifd);
        return fail(kUnreadable, "cannot_open",
                    in + ": error: the input is not a regular file (a folder, a pipe or a " +
                        "device); " + unchanged);
    }
    struct InputFd {
        int fd;
        ~InputFd() { close(fd); }
    } input{ifd};
    (void)fcntl(ifd, F_SETFL, fcntl(ifd, F_GETFL) & ~O_NONBLOCK);

    std::string target = out;  // the file that the result replaces or creates
    struct stat outSt;
    bool outExists = false;
    struct stat linkSt;
    if (lstat(out.c_str(), &linkSt) == 0) {
        const char* why = nullptr;
        if (stat(out.c_str(), &outSt) != 0) {
            why = "is a symbolic link to a missing file";
        } else if (SameFile(inSt, outSt)) {
            why =
                "is the same file as the input (rewrite it with --in-place, or name another "
                "output)";
        } else if (S_ISDIR(outSt.st_mode)) {
            why = "is a directory";
        } else if (!S_ISREG(outSt.st_mode)) {
            why = "is not a regular file";
        } else if (access(out.c_str(), W_OK) != 0) {
            why = "is not writable";
        }
        if (why != nullptr) {
            const bool same = SameFile(inSt, outSt);
            return fail(same ? kUsage : kFailed, same ? "same_file" : "output_not_written",
                        out + ": error: the output " + why + "; refused, " + unchanged);
        }
        outExists = true;
        if (S_ISLNK(linkSt.st_mode)) {
            char* real = realpath(out.c_str(), nullptr);
            if (real == nullptr) {
                return fail(kFailed, "output_not_written",
                            out + ": error: cannot resolve the symbolic link: " + strerror(errno) +
                                "; " + unchanged);
            }
            target = real;
            free(real);
        }
    } else if (errno != ENOENT) {
        return fail(
            kFailed, "output_not_written",
            out + ": error: cannot examine the output: " + strerror(errno) + "; " + unchanged);
    }
    const std::string outState = outExists ? "the input and the output are unchanged"
                                           : "the input is unchanged and no output was created";

    const std::string folder = FolderOf(target);
    if (folder.size() + 40 > sizeof g_tempPath) {
        return fail(kFailed, "output_not_written",
                    out + ": error: the output's folder name is too long; " + outState);
    }
    RemoveOrphanTemps(folder);
    std::string tempDir;
    const int lockFd = MakeOwnedTemp(folder, true, &tempDir);
    if (lockFd < 0) {
        return fail(kFailed, "output_not_written",
                    out + ": error: cannot create a temporary file in " + folder + ": " +
                        ErrnoText(errno) + "; " + outState);
    }
    const std::string tempPath = tempDir + "/copy.bmp";
    // Removes the copy and its folder, and releases the lock; from here on, every return.
    struct Temp {
        std::string dir, path;
        int lock;
        bool forSignals;
        bool keep = false;
        ~Temp() {
            if (forSignals) g_haveTemp = 0;
            if (!keep) (void)unlink(path.c_str());
            (void)rmdir(dir.c_str());
            close(lock);
        }
    } temp{tempDir, tempPath, lockFd, forSignals};
    if (forSignals) {
        snprintf(g_tempPath, sizeof g_tempPath, "%s", tempPath.c_str());
        snprintf(g_tempDir, sizeof g_tempDir, "%s", tempDir.c_str());
        g_haveTemp = 1;
    }
    auto cancelled = [&]() { return cancel != nullptr && cancel->load(); };
    const OptimizeResult interrupted = {kFailed, "interrupted", in + ": interrupted; " + outState,
                                        ""};

    // Step 1: copy the input, whole and synced, into the temporary file.
    const char* step = "creating the temporary copy";
    bool ok = false;
    int err = 0;
    const int tfd = open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (tfd < 0) {
        err = errno;
    } else {
        if (!CopyAndSync(ifd, tfd, &step)) {
            err = errno;
        } else {
            ok = true;
        }
        if (close(tfd) != 0 && ok) {
            ok = false;
            err = errno;
            step = "closing the temporary copy";
        }
    }
    if (!ok) {
        return fail(kFailed, "output_not_written",
                    in + ": error: copying to " + out + " failed while " + step + ": " +
                        ErrnoText(err) + "; " + outState);
    }
    if (cancelled()) return interrupted;

    // Step 2: the library rewrites the temporary copy (atomically, by its own rename).
    errno = 0;
    int32_t rc = ZR_SDK_IQ_OptimizeResolution(tempPath.c_str());
    const int libErr = errno;
    if (rc != 0) {
        // The copy is still as the input was: the library's report says why it was refused.
        int code = kFailed;
        std::string what = whyRefused(tempPath, &code);
        if (code == kFailed && (libErr == ENOSPC || libErr == EDQUOT || libErr == EFBIG)) {
            what =
                "output_not_written: the retouched file could not be written: " + ErrnoText(libErr);
        }
        if (rc == ZR_ERR_IQ_NO_MEMORY && what.compare(0, 15, "retouch_failed:") == 0) {
            what = "out_of_memory: memory ran out during the retouch";
        }
        const size_t colon = what.find(": ");
        const std::string reason =
            colon == std::string::npos ? "retouch_failed" : what.substr(0, colon);
        OptimizeResult r = {code, reason,
                            in + ": error: the retouch failed: " + what + " (code " +
                                std::to_string(rc) + "); " + outState,
                            ""};
        r.detail = colon == std::string::npos ? what : what.substr(colon + 2);
        return r;
    }
    if (cancelled()) return interrupted;

    // Step 3: the final owner and permission bits, synced, then the rename onto OUT.
    mode_t mode;
    if (outExists) {
        mode = outSt.st_mode & 07777;
    } else {
        mode_t mask = umask(0);
        umask(mask);
        mode = inSt.st_mode & 0777 & ~mask;
    }
    step = "setting the permission bits of the result";
    ok = false;
    const int rfd = open(tempPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (rfd < 0) {
        err = errno;
    } else {
        // Keeping the owner (or the group) may be refused to a caller who does not own OUT;
        // the result is then the caller's, as any new file of theirs.
        if (outExists && fchown(rfd, outSt.st_uid, outSt.st_gid) != 0 &&
            fchown(rfd, static_cast<uid_t>(-1), outSt.st_gid) != 0) {
        }
        if (fchmod(rfd, mode) != 0) {
            err = errno;
        } else if (fsync(rfd) != 0) {
            err = errno;
            step = "syncing the result to the disk";
        } else {
            ok = true;
        }
        close(rfd);
    }
    if (ok && cancelled()) return interrupted;
    if (ok && rename(tempPath.c_str(), target.c_str()) != 0) {
        ok = false;
        err = errno;
        step = outExists ? "replacing the output" : "creating the output";
    }
    if (!ok) {
        return fail(kFailed, "output_not_written",
                    out + ": error: " + step + " failed: " + ErrnoText(err) + "; " + outState);
    }
    temp.keep = true;

    // The new name must survive a power cut too.
    const int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0 || fsync(dfd) != 0) {
        const int e = errno;
        if (dfd >= 0) close(dfd);
        return fail(kFailed, "output_not_written",
                    out + ": error: the output holds the retouched image, but syncing its " +
                        "folder " + folder + " to the disk failed: " + ErrnoText(e) +
                        "; the input is unchanged");
    }
    close(dfd);
    return {kOk, "", "", ""};
}

int OptimizeInto(const std::string& in, const std::string& out, const WhyRefused& why) {
    const OptimizeResult r = OptimizeIntoResult(in, out, why, true, nullptr);
    if (r.code != kOk) {
        fprintf(stderr, "%s\n", Printable(r.message).c_str());
        return r.code;
    }
    printf("%s: retouched\n", Printable(out).c_str());
    return kOk;
}

void InstallTempCleanup() {
    // A write past the file size limit fails with EFBIG instead of killing the tool midway;
    // an interrupt removes a temporary copy before the tool ends.
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGINT, RemoveTempAndDie);
    signal(SIGTERM, RemoveTempAndDie);
    signal(SIGHUP, RemoveTempAndDie);
}

}  // namespace zriq
