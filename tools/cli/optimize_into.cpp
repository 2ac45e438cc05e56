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

#include "zr_sdk_iq.h"

namespace zriq {

namespace {

constexpr int kOk = 0;
constexpr int kUnreadable = 1;
constexpr int kUsage = 2;
constexpr int kFailed = 4;

// The temporary copy of OptimizeInto while it exists, for the signal handler to remove.
char g_tempPath[PATH_MAX + 16];
volatile sig_atomic_t g_haveTemp = 0;

void RemoveTempAndDie(int sig) {
    if (g_haveTemp) (void)unlink(g_tempPath);
    signal(sig, SIG_DFL);
    raise(sig);
}

void ForgetTemp() {
    if (g_haveTemp) (void)unlink(g_tempPath);
    g_haveTemp = 0;
}

// The folder that holds `path` ("." for a bare name).
std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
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
// copy beside OUT (its folder, a short hidden name made with O_EXCL), and only the complete
// result is renamed onto OUT, so on any failure IN and an OUT that existed before keep every
// byte. An OUT that is IN itself under any name (the same path, another spelling, a symbolic
// or a hard link) is refused before anything is opened for writing. A symbolic link as OUT
// stays a link: its target gets the result. A new OUT gets the input's permission bits less
// the umask, as cp gives them; an existing OUT keeps its own bits, owner and group.
int OptimizeInto(const std::string& in, const std::string& out, const WhyRefused& whyRefused) {
    // Exit codes: the README's (2 usage, 3 no chart, 4 an output that cannot be written).
    const char* unchanged = "nothing was written: the input and the output are unchanged";
    struct stat inSt;
    if (stat(in.c_str(), &inSt) != 0) {
        fprintf(stderr, "%s: error: cannot examine: %s; %s\n", in.c_str(), strerror(errno),
                unchanged);
        return kUnreadable;
    }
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
            fprintf(stderr, "%s: error: the output %s; refused, %s\n", out.c_str(), why, unchanged);
            return SameFile(inSt, outSt) ? kUsage : kFailed;
        }
        outExists = true;
        if (S_ISLNK(linkSt.st_mode)) {
            char* real = realpath(out.c_str(), nullptr);
            if (real == nullptr) {
                fprintf(stderr, "%s: error: cannot resolve the symbolic link: %s; %s\n",
                        out.c_str(), strerror(errno), unchanged);
                return kFailed;
            }
            target = real;
            free(real);
        }
    } else if (errno != ENOENT) {
        fprintf(stderr, "%s: error: cannot examine the output: %s; %s\n", out.c_str(),
                strerror(errno), unchanged);
        return kFailed;
    }
    const char* outState = outExists ? "the input and the output are unchanged"
                                     : "the input is unchanged and no output was created";

    const std::string folder = FolderOf(target);
    if (folder.size() + 16 > sizeof g_tempPath) {
        fprintf(stderr, "%s: error: the output's folder name is too long; %s\n", out.c_str(),
                outState);
        return kFailed;
    }
    snprintf(g_tempPath, sizeof g_tempPath, "%s/.zriq-XXXXXX", folder.c_str());
    const int tfd = mkstemp(g_tempPath);  // O_CREAT | O_EXCL, mode 0600
    if (tfd < 0) {
        fprintf(stderr, "%s: error: cannot create a temporary file in %s: %s; %s\n", out.c_str(),
                folder.c_str(), strerror(errno), outState);
        return kFailed;
    }
    g_haveTemp = 1;

    // Step 1: copy the input, whole and synced, into the temporary file.
    const char* step = "opening the input";
    bool ok = false;
    int err = 0;
    const int ifd = open(in.c_str(), O_RDONLY | O_CLOEXEC);
    if (ifd < 0) {
        err = errno;
    } else {
        struct stat st;
        if (fstat(ifd, &st) != 0) {
            err = errno;
        } else if (!SameFile(st, inSt)) {
            err = EAGAIN;
            step = "opening the input (it was replaced meanwhile)";
        } else if (!CopyAndSync(ifd, tfd, &step)) {
            err = errno;
        } else {
            ok = true;
        }
        close(ifd);
    }
    if (close(tfd) != 0 && ok) {
        ok = false;
        err = errno;
        step = "closing the temporary copy";
    }
    if (!ok) {
        ForgetTemp();
        fprintf(stderr, "%s: error: copying to %s failed while %s: %s; %s\n", in.c_str(),
                out.c_str(), step, strerror(err), outState);
        return kFailed;
    }

    // Step 2: the library rewrites the temporary copy (atomically, by its own rename).
    int32_t rc = ZR_SDK_IQ_OptimizeResolution(g_tempPath);
    if (rc != 0) {
        // The copy is still as the input was: the library's report says why it was refused.
        int code = kFailed;
        const std::string what = whyRefused(g_tempPath, &code);
        ForgetTemp();
        fprintf(stderr, "%s: error: the retouch failed: %s (code %d); %s\n", in.c_str(),
                what.c_str(), static_cast<int>(rc), outState);
        return code;
    }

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
    const int rfd = open(g_tempPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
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
    if (ok && rename(g_tempPath, target.c_str()) != 0) {
        ok = false;
        err = errno;
        step = outExists ? "replacing the output" : "creating the output";
    }
    if (!ok) {
        ForgetTemp();
        fprintf(stderr, "%s: error: %s failed: %s; %s\n", out.c_str(), step, strerror(err),
                outState);
        return kFailed;
    }
    g_haveTemp = 0;

    // The new name must survive a power cut too.
    const int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0 || fsync(dfd) != 0) {
        fprintf(stderr,
                "%s: error: the output holds the retouched image, but syncing its folder %s to "
                "the disk failed: %s; the input is unchanged\n",
                out.c_str(), folder.c_str(), strerror(errno));
        if (dfd >= 0) close(dfd);
        return kFailed;
    }
    close(dfd);
    printf("%s: retouched\n", out.c_str());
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
