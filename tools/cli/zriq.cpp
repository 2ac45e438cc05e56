// zriq.cpp - command-line front end: measure chart photographs, retouch them, draw charts.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "api/analyze.h"
#include "chartgen.h"
#include "context/context.h"
#include "image/image.h"
#include "iq_alloc.h"
#include "readout/readout.h"
#include "zr_sdk_iq.h"

namespace {

const char kUsage[] =
    "usage: zriq measure FILE...\n"
    "       zriq optimize FILE [-o OUT]\n"
    "       zriq render OUT.bmp [--blur S] [--noise N] [--size WxH] [--scale K] [--seed N]\n"
    "       zriq demo\n"
    "\n"
    "measure   prints the resolution of each chart photograph (24-bit BMP) in lines per\n"
    "          picture height: upright, quarter-turned and diagonal wedges\n"
    "optimize  retouches the photograph so its wedges read as better resolved; the file is\n"
    "          rewritten in place, or with -o the original stays and OUT gets the result\n"
    "          (OUT must not be FILE under any name; only a complete result replaces it)\n"
    "render    draws a synthetic chart photograph: lens blur sigma S pixels (0), noise N\n"
    "          gray levels (0), frame WxH (1920x1080), chart scale K (1.0), seed N (1)\n"
    "demo      renders a sample chart to a temporary file and measures it\n";

// Why a file cannot be analysed, told from its own bytes before the library runs.
// Empty when the file looks like a 24-bit BMP the library can open (and, with needWrite,
// write: the library opens its file for reading and updating).
std::string DiagnoseFile(const std::string& path, bool needWrite = true) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return "no such file";
    if (S_ISDIR(st.st_mode)) return "is a directory";
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return "cannot be opened for reading";
    unsigned char head[30] = {0};
    size_t n = fread(head, 1, sizeof head, f);
    fclose(f);
    if (n < 2 || head[0] != 'B' || head[1] != 'M') return "not a BMP file";
    unsigned bits = n >= 30 ? static_cast<unsigned>(head[28] | head[29] << 8) : 0;
    if (bits != 24) return "not a 24-bit BMP (" + std::to_string(bits) + " bits per pixel)";
    if (needWrite && access(path.c_str(), W_OK) != 0) {
        return "not writable (the file is opened for reading and writing)";
    }
    return "";
}

// The reason for a failed analysis of a file that passed DiagnoseFile.
std::string AnalysisFailure(IqStatus st, const AnalysisContext& ctx) {
    switch (st) {
        case IQ_NO_MEMORY:
            return "out of memory";
        case IQ_BAD_PARAM:
            return "internal argument error";
        default:
            break;
    }
    if (ctx.gray.width < 640 || ctx.gray.height < 480) {
        return "image too small (" + std::to_string(ctx.gray.width) + "x" +
               std::to_string(ctx.gray.height) + ", at least 640x480 needed)";
    }
    if (ctx.gray.pixels == nullptr) return "cannot be read as a 24-bit BMP";
    return "no chart found (no reference bar of plausible size)";
}

int Measure(const std::vector<std::string>& files) {
    int failures = 0;
    for (const std::string& path : files) {
        std::string why = DiagnoseFile(path);
        uint32_t results[3] = {0, 0, 0};
        if (why.empty()) {
            AnalysisContext ctx;
            memset(&ctx, 0, sizeof ctx);
            IqStatus st = IQ_Analyze(path.c_str(), IQ_MODE_MEASURE, &ctx);
            if (st == IQ_OK) st = IQ_ComputeResolution(&ctx, results);
            if (st != IQ_OK) why = AnalysisFailure(st, ctx);
            (void)IQ_ReleaseAnalysis(&ctx);
        }
        if (why.empty()) {
            printf("%s: %u %u %u\n", path.c_str(), results[0], results[1], results[2]);
        } else {
            fprintf(stderr, "%s: error: %s\n", path.c_str(), why.c_str());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

// ---- Retouching into another file ----

// The temporary copy of OptimizeInto while it exists, for the signal handler to remove.
char g_tempPath[PATH_MAX + 16];
volatile sig_atomic_t g_haveTemp = 0;

extern "C" void RemoveTempAndDie(int sig) {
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

// Retouches a copy of `in` into `out`; `in` is only ever read. The work happens on a temporary
// copy beside OUT (its folder, a short hidden name made with O_EXCL), and only the complete
// result is renamed onto OUT, so on any failure IN and an OUT that existed before keep every
// byte. An OUT that is IN itself under any name (the same path, another spelling, a symbolic
// or a hard link) is refused before anything is opened for writing. A symbolic link as OUT
// stays a link: its target gets the result. A new OUT gets the input's permission bits less
// the umask, as cp gives them; an existing OUT keeps its own bits, owner and group.
int OptimizeInto(const std::string& in, const std::string& out) {
    const char* unchanged = "nothing was written: the input and the output are unchanged";
    struct stat inSt;
    if (stat(in.c_str(), &inSt) != 0) {
        fprintf(stderr, "%s: error: cannot examine: %s; %s\n", in.c_str(), strerror(errno),
                unchanged);
        return 1;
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
                "is the same file as the input (retouch it in place without -o, or name "
                "another output)";
        } else if (S_ISDIR(outSt.st_mode)) {
            why = "is a directory";
        } else if (!S_ISREG(outSt.st_mode)) {
            why = "is not a regular file";
        } else if (access(out.c_str(), W_OK) != 0) {
            why = "is not writable";
        }
        if (why != nullptr) {
            fprintf(stderr, "%s: error: the output %s; refused, %s\n", out.c_str(), why, unchanged);
            return 1;
        }
        outExists = true;
        if (S_ISLNK(linkSt.st_mode)) {
            char* real = realpath(out.c_str(), nullptr);
            if (real == nullptr) {
                fprintf(stderr, "%s: error: cannot resolve the symbolic link: %s; %s\n",
                        out.c_str(), strerror(errno), unchanged);
                return 1;
            }
            target = real;
            free(real);
        }
    } else if (errno != ENOENT) {
        fprintf(stderr, "%s: error: cannot examine the output: %s; %s\n", out.c_str(),
                strerror(errno), unchanged);
        return 1;
    }
    const char* outState = outExists ? "the input and the output are unchanged"
                                     : "the input is unchanged and no output was created";

    const std::string folder = FolderOf(target);
    if (folder.size() + 16 > sizeof g_tempPath) {
        fprintf(stderr, "%s: error: the output's folder name is too long; %s\n", out.c_str(),
                outState);
        return 1;
    }
    snprintf(g_tempPath, sizeof g_tempPath, "%s/.zriq-XXXXXX", folder.c_str());
    const int tfd = mkstemp(g_tempPath);  // O_CREAT | O_EXCL, mode 0600
    if (tfd < 0) {
        fprintf(stderr, "%s: error: cannot create a temporary file in %s: %s; %s\n", out.c_str(),
                folder.c_str(), strerror(errno), outState);
        return 1;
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
        return 1;
    }

    // Step 2: the library rewrites the temporary copy (atomically, by its own rename).
    int32_t rc = IQ_OptimizeResolution(g_tempPath);
    if (rc != 0) {
        ForgetTemp();
        const char* what = rc == ZR_ERR_IQ_NO_MEMORY       ? "out of memory"
                           : rc == ZR_ERR_IQ_INVALID_PARAM ? "invalid argument"
                                                           : "no chart found, or the retouched "
                                                             "image could not be written";
        fprintf(stderr, "%s: error: the retouch failed: %s (code %d); %s\n", in.c_str(), what,
                static_cast<int>(rc), outState);
        return 1;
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
        return 1;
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
        return 1;
    }
    close(dfd);
    printf("%s: retouched\n", out.c_str());
    return 0;
}

int Optimize(const std::string& path, const std::string& out) {
    // With -o only the copy is opened for writing.
    std::string why = DiagnoseFile(path, out.empty());
    if (!why.empty()) {
        fprintf(stderr, "%s: error: %s\n", path.c_str(), why.c_str());
        return 1;
    }
    if (!out.empty()) return OptimizeInto(path, out);
    int32_t rc = IQ_OptimizeResolution(path.c_str());
    if (rc == 0) {
        printf("%s: retouched\n", path.c_str());
        return 0;
    }
    const char* what = rc == ZR_ERR_IQ_NO_MEMORY       ? "out of memory"
                       : rc == ZR_ERR_IQ_INVALID_PARAM ? "invalid argument"
                                                       : "no chart found or the file could "
                                                         "not be retouched and rewritten";
    fprintf(stderr, "%s: error: %s (code %d); the file is unchanged\n", path.c_str(), what,
            static_cast<int>(rc));
    return 1;
}

bool ParseDouble(const char* s, double* v) {
    char* end = nullptr;
    *v = strtod(s, &end);
    return end != s && *end == 0;
}

bool ParseU32(const char* s, uint32_t* v) {
    char* end = nullptr;
    unsigned long x = strtoul(s, &end, 10);
    if (end == s || *end != 0 || x > 0xFFFFFFFFul) return false;
    *v = static_cast<uint32_t>(x);
    return true;
}

int Render(int argc, char** argv) {
    std::string out;
    chartgen::ChartOptions o;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        bool has = i + 1 < argc;
        bool ok = true;
        if (a == "--blur" && has) {
            ok = ParseDouble(argv[++i], &o.blur);
        } else if (a == "--noise" && has) {
            ok = ParseDouble(argv[++i], &o.noise);
        } else if (a == "--scale" && has) {
            ok = ParseDouble(argv[++i], &o.scale);
        } else if (a == "--seed" && has) {
            ok = ParseU32(argv[++i], &o.seed);
        } else if (a == "--size" && has) {
            unsigned w = 0, h = 0;
            char tail = 0;
            ok = sscanf(argv[++i], "%ux%u%c", &w, &h, &tail) == 2;
            o.width = w;
            o.height = h;
        } else if (a.size() > 1 && a[0] == '-') {
            ok = false;
        } else if (out.empty()) {
            out = a;
        } else {
            ok = false;
        }
        if (!ok) {
            fprintf(stderr, "zriq render: bad argument '%s'\n%s", a.c_str(), kUsage);
            return 2;
        }
    }
    if (out.empty()) {
        fprintf(stderr, "zriq render: no output file\n%s", kUsage);
        return 2;
    }
    chartgen::Picture pic;
    std::string error;
    if (!chartgen::RenderChart(o, &pic, &error)) {
        fprintf(stderr, "zriq render: %s\n", error.c_str());
        return 1;
    }
    if (chartgen::SavePicture(out.c_str(), pic) != IQ_OK) {
        fprintf(stderr, "zriq render: cannot write %s\n", out.c_str());
        return 1;
    }
    printf("%s: %ux%u chart, blur %.2f, noise %.2f, scale %.3f, seed %u\n", out.c_str(), pic.width,
           pic.height, o.blur, o.noise, o.scale, o.seed);
    return 0;
}

int Demo() {
    char dir[] = "/tmp/zriq-demo.XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        fprintf(stderr, "zriq demo: cannot make a temporary folder\n");
        return 1;
    }
    std::string path = std::string(dir) + "/sample-chart.bmp";
    chartgen::ChartOptions o;
    o.blur = 0.6;
    o.noise = 1.0;
    chartgen::Picture pic;
    std::string error;
    int rc = 1;
    if (!chartgen::RenderChart(o, &pic, &error)) {
        fprintf(stderr, "zriq demo: %s\n", error.c_str());
    } else if (chartgen::SavePicture(path.c_str(), pic) != IQ_OK) {
        fprintf(stderr, "zriq demo: cannot write %s\n", path.c_str());
    } else {
        printf("sample chart %ux%u, lens blur sigma %.1f px, noise %.1f\n", pic.width, pic.height,
               o.blur, o.noise);
        printf("resolution in lines per picture height (upright, quarter-turned, diagonal):\n");
        rc = Measure({path});
    }
    remove(path.c_str());
    rmdir(dir);
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    // A write past the file size limit fails with EFBIG instead of killing the tool midway;
    // an interrupt removes a temporary copy before the tool ends.
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGINT, RemoveTempAndDie);
    signal(SIGTERM, RemoveTempAndDie);
    signal(SIGHUP, RemoveTempAndDie);
    if (argc < 2) {
        fputs(kUsage, stderr);
        return 2;
    }
    std::string cmd = argv[1];
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            fputs(kUsage, stdout);
            return 0;
        }
    }
    if (cmd == "measure") {
        if (argc < 3) {
            fprintf(stderr, "zriq measure: no file\n%s", kUsage);
            return 2;
        }
        return Measure(std::vector<std::string>(argv + 2, argv + argc));
    }
    if (cmd == "optimize") {
        std::string file, out;
        for (int i = 2; i < argc; ++i) {
            if (strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
                out = argv[++i];
            } else if (file.empty() && argv[i][0] != '-') {
                file = argv[i];
            } else {
                fprintf(stderr, "zriq optimize: bad argument '%s'\n%s", argv[i], kUsage);
                return 2;
            }
        }
        if (file.empty()) {
            fprintf(stderr, "zriq optimize: no file\n%s", kUsage);
            return 2;
        }
        return Optimize(file, out);
    }
    if (cmd == "render") return Render(argc - 2, argv + 2);
    if (cmd == "demo") return Demo();
    fprintf(stderr, "zriq: unknown command '%s'\n%s", cmd.c_str(), kUsage);
    return 2;
}
