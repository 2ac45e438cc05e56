// zriq.cpp - command-line front end: measure chart photographs, retouch them, draw charts.
//
// Uses only the public header and the report tier of the core. Pictures other than the
// library's own 24-bit BMP are decoded by stb_image and libtiff and measured in memory.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "annotate.h"
#include "chartgen.h"
#include "decode.h"
#include "html_report.h"
#include "measure_one.h"
#include "optimize_into.h"
#include "report_text.h"
#include "unit_limits.h"
#include "zr_sdk_iq.h"
#include "zr_sdk_iq_report.h"

#ifndef ZRIQ_VERSION
#define ZRIQ_VERSION "0"
#endif

namespace {

// ---- Exit codes ----

constexpr int kExitOk = 0;          // every input measured (or retouched, rendered)
constexpr int kExitUnreadable = 1;  // an input could not be read or decoded
constexpr int kExitUsage = 2;       // bad command line
constexpr int kExitNoChart = 3;     // an input was read, but no chart was found in it
constexpr int kExitFailed = 4;      // anything else: out of memory, an output not written
constexpr int kExitLimits = 5;      // every input measured, but one failed a limit (--limits)

int ExitCodeOf(const zriq::Measured& m) {
    if (!m.readError.empty()) return kExitUnreadable;
    switch (m.report.result) {
        case ZR_SDK_IQ_REPORT_MEASURED:
            return m.annotationError.empty() ? kExitOk : kExitFailed;
        case ZR_SDK_IQ_REPORT_UNREADABLE:
            return kExitUnreadable;
        case ZR_SDK_IQ_REPORT_NO_CHART:
            return kExitNoChart;
        default:
            return kExitFailed;
    }
}

// The most serious code of a batch: a failure, then an unreadable input, then no chart, then
// a failed limit (a unit measured and found wanting: the measurement itself went right).
int Worst(int a, int b) {
    auto rank = [](int c) {
        return c == kExitFailed       ? 4
               : c == kExitUnreadable ? 3
               : c == kExitNoChart    ? 2
               : c == kExitLimits     ? 1
                                      : 0;
    };
    return rank(a) >= rank(b) ? a : b;
}

// ---- Inputs ----

const std::set<std::string> kPictureExtensions = {"bmp",  "dib", "jpg", "jpeg", "jpe", "png",
                                                  "tga",  "pnm", "ppm", "pgm",  "pbm", "tif",
                                                  "tiff", "gif", "psd", "hdr",  "pic"};

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Extension(const std::string& name) {
    const size_t dot = name.rfind('.');
    const size_t slash = name.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return Lower(name.substr(dot + 1));
}

bool IsDir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Picture files of a folder (by extension), sorted; sub-folders too when recursing.
void ListFolder(const std::string& dir, bool recurse, std::vector<std::string>* out) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        out->push_back(dir);  // reported as unreadable
        return;
    }
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        names.push_back(e->d_name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    const std::string prefix = dir.empty() || dir.back() == '/' ? dir : dir + "/";
    for (const std::string& n : names) {
        const std::string p = prefix + n;
        if (IsDir(p)) {
            if (recurse) ListFolder(p, recurse, out);
        } else if (kPictureExtensions.count(Extension(n)) != 0) {
            out->push_back(p);
        }
    }
}

std::vector<std::string> ExpandInputs(const std::vector<std::string>& args, bool recurse) {
    std::vector<std::string> files;
    for (const std::string& a : args) {
        if (IsDir(a)) {
            ListFolder(a, recurse, &files);
        } else {
            files.push_back(a);
        }
    }
    return files;
}

// ---- Measuring one input ----

// One input: measured, and drawn when `annotation` names a picture to write. A picture too
// large for the memory left is reported as out of memory, never a crash.
zriq::Measured MeasureAndAnnotate(const std::string& path, const std::string& annotation,
                                  int find) {
    zriq::Measured m;
    try {
        zriq::Decoded pic;
        const bool annotate = !annotation.empty();
        m = zriq::MeasureOne(path, annotate ? &pic : nullptr, find);
        if (annotate && m.readError.empty() && m.report.width != 0) {
            if (pic.bgr.empty() || pic.width != m.report.width) {
                m.annotationError = "the picture could not be decoded for drawing";
            } else if (!zriq::WriteAnnotated(annotation, pic.bgr, pic.width, pic.height, m.report,
                                             path)) {
                m.annotationError = "cannot write " + annotation;
            } else {
                m.annotation = annotation;
            }
        }
    } catch (const std::bad_alloc&) {
        m = zriq::Measured();
        m.path = path;
        m.source = "unknown";
        m.report.result = ZR_SDK_IQ_REPORT_NO_MEMORY;
        m.report.reason = "out_of_memory";
        m.report.message = "Memory ran out while decoding or drawing the picture.";
    }
    return m;
}

// Annotated-picture paths: one file for one input, else one per input in a folder.
std::vector<std::string> AnnotationPaths(const std::string& annotate,
                                         const std::vector<std::string>& files) {
    std::vector<std::string> out(files.size());
    if (annotate.empty()) return out;
    const bool folder = files.size() > 1 || IsDir(annotate) || annotate.back() == '/';
    if (!folder) {
        out[0] = annotate;
        return out;
    }
    mkdir(annotate.c_str(), 0777);
    const std::string prefix = annotate.back() == '/' ? annotate : annotate + "/";
    std::set<std::string> used;
    for (size_t i = 0; i < files.size(); ++i) {
        std::string base = files[i].substr(files[i].rfind('/') + 1);
        const size_t dot = base.rfind('.');
        if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
        std::string name = base + ".png";
        for (int k = 2; used.count(name) != 0; ++k) name = base + "-" + std::to_string(k) + ".png";
        used.insert(name);
        out[i] = prefix + name;
    }
    return out;
}

struct MeasureOptions {
    std::vector<std::string> inputs;
    bool json = false;
    bool csv = false;
    bool wedges = false;
    bool recurse = false;
    std::string annotate;
    unsigned jobs = 0;
    bool findAll = false;   // --find
    bool findNone = false;  // --no-find
    std::string html;       // --html: the page to write
    std::string limits;     // --limits: the limits file
    std::string serial;     // --serial: the unit's serial
    double pixelPitch = 0;  // --pixel-pitch in micrometres; 0: none
};

// Pictures of the HTML page are at most this many pixels on their longer side.
constexpr uint32_t kPagePictureSide = 1600;

// The page's file must not be an input or a special file; checked before anything is read.
bool HtmlTargetUsable(const std::string& html, const std::vector<std::string>& files) {
    struct stat st;
    if (stat(html.c_str(), &st) != 0) return true;  // a new file
    if (!S_ISREG(st.st_mode)) {
        fprintf(stderr, "zriq measure: --html %s exists and is not a regular file\n", html.c_str());
        return false;
    }
    for (const std::string& f : files) {
        struct stat in;
        if (stat(f.c_str(), &in) == 0 && in.st_dev == st.st_dev && in.st_ino == st.st_ino) {
            fprintf(stderr, "zriq measure: --html %s is the input %s\n", html.c_str(), f.c_str());
            return false;
        }
    }
    return true;
}

int Measure(const MeasureOptions& o) {
    const std::vector<std::string> files = ExpandInputs(o.inputs, o.recurse);
    if (files.empty()) {
        fprintf(stderr, "zriq measure: no picture files found\n");
        return kExitUsage;
    }
    zriq::Limits limits;
    if (!o.limits.empty()) {
        std::string error;
        if (!zriq::ReadLimits(o.limits, &limits, &error)) {
            fprintf(stderr, "zriq measure: --limits: %s\n", error.c_str());
            return kExitUsage;
        }
        if (limits.NeedsPixelPitch() && o.pixelPitch <= 0) {
            fprintf(stderr, "zriq measure: --limits: %s has limits in lp/mm; give --pixel-pitch\n",
                    o.limits.c_str());
            return kExitUsage;
        }
    }
    if (!o.html.empty() && !HtmlTargetUsable(o.html, files)) return kExitUsage;
    const std::vector<std::string> annotations = AnnotationPaths(o.annotate, files);
    std::vector<zriq::Measured> results(files.size());
    // The page shows the annotated pictures: drawn into a private folder where --annotate
    // does not keep them.
    std::vector<zriq::PagePicture> pictures(o.html.empty() ? 0 : files.size());
    std::string drawDir;
    if (!o.html.empty() && o.annotate.empty()) {
        const char* tmp = getenv("TMPDIR");
        std::string templ =
            std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/zriq-page.XXXXXX";
        if (mkdtemp(&templ[0]) == nullptr) {
            fprintf(stderr,
                    "zriq measure: cannot make a temporary folder for the page's pictures\n");
            return kExitFailed;
        }
        drawDir = templ;
    }
    const bool progress = isatty(STDERR_FILENO) != 0 && files.size() > 1;

    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    std::mutex progressLock;
    auto work = [&]() {
        for (;;) {
            const size_t i = next.fetch_add(1);
            if (i >= files.size()) return;
            const int find = o.findAll ? 1 : o.findNone ? 0 : -1;
            const std::string draw =
                drawDir.empty() ? annotations[i] : drawDir + "/" + std::to_string(i) + ".png";
            results[i] = MeasureAndAnnotate(files[i], draw, find);
            if (!pictures.empty() && !results[i].annotation.empty()) {
                std::string error;
                if (!zriq::PictureForPage(results[i].annotation, kPagePictureSide, &pictures[i],
                                          &error)) {
                    results[i].annotationError = error;
                }
            }
            if (!drawDir.empty()) {
                if (!results[i].annotation.empty()) remove(draw.c_str());
                results[i].annotation.clear();
            }
            const size_t n = done.fetch_add(1) + 1;
            if (progress) {
                std::lock_guard<std::mutex> lock(progressLock);
                fprintf(stderr, "\r[%zu/%zu] %s\033[K", n, files.size(), files[i].c_str());
            }
        }
    };
    unsigned jobs = o.jobs != 0 ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
    jobs = static_cast<unsigned>(std::min<size_t>(jobs, files.size()));
    std::vector<std::thread> pool;
    for (unsigned k = 1; k < jobs; ++k) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    if (progress) fprintf(stderr, "\r\033[K");
    if (!drawDir.empty()) rmdir(drawDir.c_str());

    // ---- What a station adds: lp/mm, serials, limits; the same for every output ----
    const bool station = limits.given || o.pixelPitch > 0;
    std::vector<nlohmann::ordered_json> docs;
    std::vector<bool> passed(results.size(), true);
    if (o.json || !o.html.empty() || station) {
        for (size_t i = 0; i < results.size(); ++i) {
            docs.push_back(zriq::ToJson(results[i]));
            if (o.pixelPitch > 0) zriq::AddLinePairsPerMm(o.pixelPitch, &docs[i]);
            if (limits.given) {
                const std::string serial = zriq::SerialOf(limits, o.serial, results[i].path);
                docs[i]["serial"] = serial.empty() ? nlohmann::ordered_json(nullptr)
                                                   : nlohmann::ordered_json(serial);
                passed[i] = zriq::ApplyLimits(limits, &docs[i]);
            }
        }
    }
    nlohmann::ordered_json doc;
    if (o.json || !o.html.empty()) {
        doc = {{"tool", "zriq"}, {"version", ZRIQ_VERSION}};
        if (limits.given) doc["limits"] = limits.source;
        doc["files"] = nlohmann::ordered_json(docs);
        size_t ok = 0;
        for (const zriq::Measured& m : results) {
            if (ExitCodeOf(m) == kExitOk) ++ok;
        }
        doc["summary"] = {{"files", results.size()}, {"measured", ok}};
        zriq::AddSummaryCounts(doc["files"], limits.given, &doc["summary"]);
    }

    // ---- Results on stdout, in input order ----
    int code = kExitOk;
    std::map<std::string, size_t> failures;
    size_t measured = 0;
    if (o.json) {
        // File names and decoder messages need not be UTF-8: invalid bytes become U+FFFD.
        fputs((doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n")
                  .c_str(),
              stdout);
    } else if (o.csv) {
        // The station's columns go at the end, before the record's CRLF.
        auto withStation = [&](std::string line, const std::string& extra) {
            if (extra.empty()) return line;
            return line.substr(0, line.size() - 2) + extra + "\r\n";
        };
        fputs(withStation(zriq::CsvHeader(), zriq::StationCsvHeader(o.pixelPitch > 0, limits.given))
                  .c_str(),
              stdout);
        for (size_t i = 0; i < results.size(); ++i) {
            const std::string extra =
                station ? zriq::StationCsvFields(docs[i], o.pixelPitch > 0, limits.given) : "";
            fputs(withStation(zriq::CsvRecord(results[i]), extra).c_str(), stdout);
        }
    } else {
        fputs(zriq::TableHeader().c_str(), stdout);
        for (size_t i = 0; i < results.size(); ++i) {
            fputs(zriq::TableRow(results[i], o.wedges).c_str(), stdout);
            if (station) {
                fputs(zriq::StationTableLines(docs[i], o.pixelPitch > 0, limits.given).c_str(),
                      stdout);
            }
        }
    }
    fflush(stdout);
    if (!o.html.empty()) {
        std::string error;
        if (!zriq::WriteFileReplacing(o.html, zriq::HtmlReport(doc, pictures), &error)) {
            fprintf(stderr, "zriq: --html: %s\n", error.c_str());
            code = kExitFailed;
        }
    }

    // ---- Diagnostics and the summary on stderr ----
    for (const zriq::Measured& m : results) {
        int c = ExitCodeOf(m);
        const size_t i = static_cast<size_t>(&m - results.data());
        if (c == kExitOk && !passed[i]) c = kExitLimits;
        code = Worst(code, c);
        if (m.report.result == ZR_SDK_IQ_REPORT_MEASURED && m.readError.empty()) {
            ++measured;
        } else {
            ++failures[zriq::ReasonOf(m)];
            fprintf(stderr, "zriq: %s: %s: %s\n", m.path.c_str(), zriq::ReasonOf(m).c_str(),
                    zriq::MessageOf(m).c_str());
        }
        if (!m.annotationError.empty()) {
            fprintf(stderr, "zriq: %s: annotation: %s\n", m.path.c_str(),
                    m.annotationError.c_str());
        }
    }
    if (results.size() > 1) {
        std::string by;
        for (const auto& f : failures) {
            by += (by.empty() ? "" : ", ") + std::to_string(f.second) + " " + f.first;
        }
        fprintf(stderr, "zriq: %zu files: %zu measured, %zu failed%s%s%s\n", results.size(),
                measured, results.size() - measured, by.empty() ? "" : " (", by.c_str(),
                by.empty() ? "" : ")");
        if (limits.given) {
            const size_t ok = static_cast<size_t>(std::count(passed.begin(), passed.end(), true));
            fprintf(stderr, "zriq: limits: %zu passed, %zu failed\n", ok, results.size() - ok);
        }
    }
    return code;
}

// ---- Retouching ----

// The reason the library gave for refusing `path`, as "reason: message".
std::string WhyRefused(const std::string& path, int* code) {
    ZR_SDK_IQ_Report report;
    ZR_SDK_IQ_ReportFile(path.c_str(), &report);
    zriq::Measured m;
    m.report = report;
    *code = ExitCodeOf(m);
    if (report.result == ZR_SDK_IQ_REPORT_MEASURED) {
        *code = kExitFailed;
        return "retouch_failed: the retouch or the rewrite of the file failed";
    }
    return std::string(report.reason) + ": " + report.message;
}

int Optimize(const std::string& in, const std::string& out, bool inPlace) {
    if (inPlace == !out.empty()) {
        fprintf(stderr, "zriq optimize: give either -o OUT or --in-place\n");
        return kExitUsage;
    }
    if (inPlace) {
        if (ZR_SDK_IQ_OptimizeResolution(in.c_str()) == 0) {
            printf("%s: retouched in place\n", in.c_str());
            return kExitOk;
        }
        int code = kExitFailed;
        const std::string why = WhyRefused(in, &code);
        fprintf(stderr, "zriq: %s: %s; the file is unchanged\n", in.c_str(), why.c_str());
        return code;
    }
    return zriq::OptimizeInto(in, out, WhyRefused);
}

// ---- Rendering ----

bool EndsWithPng(const std::string& name) {
    return name.size() >= 4 && Lower(name.substr(name.size() - 4)) == ".png";
}

int WriteRendered(const std::string& out, const chartgen::Picture& pic) {
    const bool ok = EndsWithPng(out) ? zriq::WritePng(out, pic.bgr.data(), pic.width, pic.height)
                                     : chartgen::SavePicture(out.c_str(), pic) == IQ_OK;
    if (!ok) {
        fprintf(stderr, "zriq render: cannot write %s\n", out.c_str());
        return kExitFailed;
    }
    return kExitOk;
}

int Render(const std::string& out, const chartgen::ChartOptions& o) {
    chartgen::Picture pic;
    std::string error;
    if (!chartgen::RenderChart(o, &pic, &error)) {
        fprintf(stderr, "zriq render: %s\n", error.c_str());
        return kExitUsage;  // the options are outside what the renderer draws
    }
    const int rc = WriteRendered(out, pic);
    if (rc != kExitOk) return rc;
    printf("%s: %ux%u chart, blur %.2f, noise %.2f, scale %.3f, seed %u\n", out.c_str(), pic.width,
           pic.height, o.blur, o.noise, o.scale, o.seed);
    return kExitOk;
}

int Demo() {
    char dir[] = "/tmp/zriq-demo.XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        fprintf(stderr, "zriq demo: cannot make a temporary folder\n");
        return kExitFailed;
    }
    const std::string path = std::string(dir) + "/sample-chart.bmp";
    chartgen::ChartOptions o;
    o.blur = 0.6;
    o.noise = 1.0;
    chartgen::Picture pic;
    std::string error;
    int rc = kExitFailed;
    if (!chartgen::RenderChart(o, &pic, &error)) {
        fprintf(stderr, "zriq demo: %s\n", error.c_str());
    } else if (chartgen::SavePicture(path.c_str(), pic) != IQ_OK) {
        fprintf(stderr, "zriq demo: cannot write %s\n", path.c_str());
    } else {
        printf("sample chart %ux%u, lens blur sigma %.1f px, noise %.1f\n", pic.width, pic.height,
               o.blur, o.noise);
        printf("resolution in lines per picture height (upright, quarter-turned, diagonal):\n");
        MeasureOptions m;
        m.inputs = {path};
        m.jobs = 1;
        rc = Measure(m);
    }
    remove(path.c_str());
    rmdir(dir);
    return rc;
}

// "WxH" with both sides whole numbers from 1 to 100000.
std::string CheckSize(const std::string& s) {
    unsigned long w = 0, h = 0;
    const char* p = s.c_str();
    char* end = nullptr;
    if (!isdigit(static_cast<unsigned char>(*p))) return "size must be WxH, e.g. 1920x1080";
    w = strtoul(p, &end, 10);
    if (*end != 'x' || !isdigit(static_cast<unsigned char>(end[1]))) {
        return "size must be WxH, e.g. 1920x1080";
    }
    h = strtoul(end + 1, &end, 10);
    if (*end != 0 || w < 1 || h < 1 || w > 100000 || h > 100000) {
        return "size must be WxH with sides from 1 to 100000";
    }
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    // libtiff would print its warnings on stderr from any thread; its failures come back as
    // results instead.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    zriq::InstallTempCleanup();

    CLI::App app{"zriq - measure the resolution of a camera from photographs of the chart"};
    app.set_version_flag("--version", std::string("zriq ") + ZRIQ_VERSION);
    app.require_subcommand(1);

    MeasureOptions mo;
    CLI::App* measure = app.add_subcommand(
        "measure",
        "Measure chart photographs (BMP, JPEG, PNG, TGA, PNM, TIFF) and report the "
        "resolution in lines per picture height");
    measure->add_option("inputs", mo.inputs, "picture files and folders")->required();
    auto* json = measure->add_flag("--json", mo.json, "one JSON document with the whole reports");
    measure->add_flag("--csv", mo.csv, "CSV with a header row")->excludes(json);
    measure->add_flag("--wedges", mo.wedges, "table: also a row per wedge");
    measure->add_option("--annotate", mo.annotate,
                        "write the picture with the marks found (a PNG; a folder for many inputs)");
    measure->add_flag("-r,--recursive", mo.recurse, "measure the pictures in sub-folders too");
    auto* findAll = measure->add_flag(
        "--find", mo.findAll,
        "find the chart at any quarter turn and smaller than the frame also in BMP files (on "
        "by default for other formats); values per picture height of the turned photograph");
    measure->add_flag("--no-find", mo.findNone, "read every picture only as it stands")
        ->excludes(findAll);
    measure->add_option("-j,--jobs", mo.jobs, "parallel analyses (default: the cores)")
        ->check(CLI::Range(1u, 1024u));
    measure->add_option("--html", mo.html,
                        "write one self-contained HTML page with the values, pictures and curves");
    auto* limitsOpt = measure->add_option(
        "--limits", mo.limits,
        "pass or fail each file against the limits in this JSON file (exit 5 on a fail)");
    measure->add_option("--serial", mo.serial, "the unit's serial (default: from the file name)")
        ->needs(limitsOpt);
    measure
        ->add_option("--pixel-pitch", mo.pixelPitch,
                     "the sensor's pixel pitch in micrometres: values also in lp/mm")
        ->check(CLI::Range(0.01, 1000.0));

    std::string optIn, optOut;
    bool inPlace = false;
    CLI::App* optimize =
        app.add_subcommand("optimize",
                           "Retouch a 24-bit BMP chart photograph so that its wedges "
                           "read as better resolved");
    optimize->add_option("input", optIn, "the 24-bit BMP photograph")->required();
    auto* outOpt = optimize->add_option("-o,--output", optOut, "write the result here; IN stays");
    optimize->add_flag("--in-place", inPlace, "rewrite IN itself")->excludes(outOpt);

    std::string renderOut;
    chartgen::ChartOptions ro;
    std::string size;
    CLI::App* render = app.add_subcommand(
        "render", "Draw a synthetic chart photograph (PNG when OUT ends in .png, else BMP)");
    render->add_option("output", renderOut, "the picture to write")->required();
    render->add_option("--blur", ro.blur, "lens blur sigma in pixels")
        ->check(CLI::Range(0.0, 20.0));
    render->add_option("--noise", ro.noise, "noise in gray levels")->check(CLI::Range(0.0, 128.0));
    render->add_option("--scale", ro.scale, "chart scale against nominal")
        ->check(CLI::Range(0.5, 2.0));
    render->add_option("--seed", ro.seed, "noise seed");
    render->add_option("--size", size, "frame WxH (1920x1080)")
        ->check(CLI::Validator(CheckSize, "WxH"));

    CLI::App* demo = app.add_subcommand("demo", "Render a sample chart and measure it");

    // CLI11 would only say that a command is required.
    const std::set<std::string> commands = {"measure", "optimize", "render", "demo"};
    if (argc > 1 && argv[1][0] != '-' && commands.count(argv[1]) == 0) {
        fprintf(stderr, "zriq: unknown command '%s' (run zriq --help)\n", argv[1]);
        return kExitUsage;
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        (void)app.exit(e);
        return kExitUsage;
    }

    if (measure->parsed()) return Measure(mo);
    if (optimize->parsed()) return Optimize(optIn, optOut, inPlace);
    if (render->parsed()) {
        if (!size.empty()) {
            ro.width = static_cast<uint32_t>(strtoul(size.c_str(), nullptr, 10));
            ro.height = static_cast<uint32_t>(strtoul(strchr(size.c_str(), 'x') + 1, nullptr, 10));
        }
        return Render(renderOut, ro);
    }
    if (demo->parsed()) return Demo();
    return kExitUsage;
}
