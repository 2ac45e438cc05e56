// zriq.cpp - command-line front end: measure chart photographs, retouch them, draw charts.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "api/context.h"
#include "chartgen.h"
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
    // A gray image converted on demand has its sizes but never pixels of its own.
    if (ctx.gray.pixels == nullptr && ctx.grayMode != IQ_GRAY_ON_DEMAND) {
        return "cannot be read as a 24-bit BMP";
    }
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
            IQ_FreeNull(&ctx.color.pixels);
            (void)IQ_ReleaseContext(&ctx);
        }
        if (why.empty()) {
            printf("%s: %u %u %u\n", path.c_str(), results[0], results[1], results[2]);
        } else {
            printf("%s: error: %s\n", path.c_str(), why.c_str());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

bool CopyFile(const std::string& from, const std::string& to) {
    FILE* in = fopen(from.c_str(), "rb");
    if (in == nullptr) return false;
    FILE* out = fopen(to.c_str(), "wb");
    if (out == nullptr) {
        fclose(in);
        return false;
    }
    std::vector<char> buf(1 << 16);
    bool ok = true;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), in)) > 0) {
        if (fwrite(buf.data(), 1, n, out) != n) ok = false;
    }
    if (ferror(in)) ok = false;
    fclose(in);
    if (fclose(out) != 0) ok = false;
    return ok;
}

int Optimize(const std::string& path, const std::string& out) {
    // With -o only the copy is opened for writing.
    std::string why = DiagnoseFile(path, out.empty());
    if (!why.empty()) {
        fprintf(stderr, "%s: error: %s\n", path.c_str(), why.c_str());
        return 1;
    }
    std::string target = path;
    if (!out.empty()) {
        if (!CopyFile(path, out)) {
            fprintf(stderr, "%s: error: cannot copy to %s\n", path.c_str(), out.c_str());
            return 1;
        }
        target = out;
    }
    int32_t rc = IQ_OptimizeResolution(target.c_str());
    if (rc == 0) {
        printf("%s: retouched\n", target.c_str());
        return 0;
    }
    const char* what = rc == ZR_ERR_IQ_NO_MEMORY       ? "out of memory"
                       : rc == ZR_ERR_IQ_INVALID_PARAM ? "invalid argument"
                                                       : "no chart found or the file could "
                                                         "not be retouched and rewritten";
    fprintf(stderr, "%s: error: %s (code %d); the file is unchanged\n", target.c_str(), what,
            static_cast<int>(rc));
    if (!out.empty()) remove(out.c_str());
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
