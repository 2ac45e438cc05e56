// zriq.cpp - command-line front end: measure chart photographs, retouch them, draw charts.
//
// Uses only the public header and the report tier of the core. Pictures other than the
// library's own 24-bit BMP are decoded (decode.h) and measured in memory.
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
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "annotate.h"
#include "chartgen.h"
#include "decode.h"
#include "given_regions.h"
#include "html_report.h"
#include "measure_one.h"
#include "optimize_into.h"
#include "out_file.h"
#include "report_text.h"
#include "sfr_command.h"
#include "unit_limits.h"
#include "worker_pool.h"
#include "zr_sdk_iq.h"
#include "zr_sdk_iq_report.h"

#ifndef ZRIQ_VERSION
// Used when the build defines no version. A definition from the build has to be a quoted string,
// because the value is appended to "zriq " for --version and stored as text in the JSON document.
#define ZRIQ_VERSION "0"
#endif

namespace {

// ---- Exit codes ----

constexpr int kExitOk = 0;            // every input measured (or retouched, rendered)
constexpr int kExitUnreadable = 1;    // an input could not be read or decoded
constexpr int kExitUsage = 2;         // bad command line
constexpr int kExitNoChart = 3;       // an input was read, but no chart was found in it
constexpr int kExitFailed = 4;        // anything else: out of memory, an output not written
constexpr int kExitLimits = 5;        // --limits: every input measured, but one failed a limit
constexpr int kExitNotConfirmed = 6;  // --strict: every input measured, but a value of one is
                                      // not confirmed by its wedges' modulation

int g_stdoutErrno = 0;  // why the results did not reach stdout, when known

int ExitCodeOf(const zriq::Measured& m) {
    if (!m.readError.empty()) return kExitUnreadable;
    switch (m.report.result) {
        case ZR_SDK_IQ_REPORT_MEASURED:
            if (!m.annotationError.empty()) return kExitFailed;
            return zriq::NoGroupRead(m) ? kExitNoChart : kExitOk;
        case ZR_SDK_IQ_REPORT_UNREADABLE:
            return kExitUnreadable;
        case ZR_SDK_IQ_REPORT_NO_CHART:
            return kExitNoChart;
        default:
            return kExitFailed;
    }
}

// The most serious code of a batch: a failure, then an unreadable input, then no chart, then
// a value --strict doubts, then a failed limit (a unit measured and found wanting).
int Worst(int a, int b) {
    auto rank = [](int c) {
        return c == kExitFailed         ? 5
               : c == kExitUnreadable   ? 4
               : c == kExitNoChart      ? 3
               : c == kExitNotConfirmed ? 2
               : c == kExitLimits       ? 1
                                        : 0;
    };
    return rank(a) >= rank(b) ? a : b;
}

// ---- Inputs ----

// The formats the decoders read (decode.h); a file of another format named on the command
// line is refused with its reason.
const std::set<std::string> kPictureExtensions = {"bmp", "dib", "jpg", "jpeg", "jpe", "png",
                                                  "pnm", "ppm", "pgm", "tif",  "tiff"};

// The cast to unsigned char matters for bytes above 127, as in UTF-8 names: where char is signed
// they would reach tolower as negative values, which it does not accept.
std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

// Returns the lower-case extension without its dot, the form in which kPictureExtensions stores
// them; "" when there is none.
std::string Extension(const std::string& name) {
    const size_t dot = name.rfind('.');
    const size_t slash = name.rfind('/');
    // A dot before the last slash belongs to a folder: "shots.v2/img" has its dot at 5 and its
    // slash at 8, so it has no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    return Lower(name.substr(dot + 1));
}

// stat follows symbolic links, so a link to a folder counts as a folder. A path that cannot be
// examined counts as not being one.
bool IsDir(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Picture files of a folder (by extension), sorted; sub-folders too when recursing. A symbolic
// link to a folder is not followed, and a folder already listed (by device and inode, as a
// bind mount may show it twice) is not listed again, so every file appears once.
void ListFolder(const std::string& dir, bool recurse, std::vector<std::string>* out,
                std::set<std::pair<dev_t, ino_t>>* seen) {
    struct stat dst;
    if (stat(dir.c_str(), &dst) == 0 && !seen->insert({dst.st_dev, dst.st_ino}).second) return;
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
        struct stat lst;
        if (lstat(p.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode) && IsDir(p)) continue;
        if (IsDir(p)) {
            if (recurse) ListFolder(p, recurse, out, seen);
        } else if (kPictureExtensions.count(Extension(n)) != 0) {
            out->push_back(p);
        }
    }
}

std::vector<std::string> ExpandInputs(const std::vector<std::string>& args, bool recurse) {
    std::vector<std::string> files;
    std::set<std::pair<dev_t, ino_t>> seen;
    for (const std::string& a : args) {
        if (IsDir(a)) {
            ListFolder(a, recurse, &files, &seen);
        } else {
            files.push_back(a);
        }
    }
    return files;
}

// ---- Measuring one input ----

// One input: measured, and drawn when `annotation` names a picture to write. A picture too
// large for the memory left is reported as out of memory, never a crash. `pic` and `scratch`
// are the worker's buffers, reused from one input to the next.
zriq::Measured MeasureAndAnnotate(const std::string& path, const std::string& annotation,
                                  zriq::FindChart find, const zriq::OutputRules& rules,
                                  double threshold, bool level, uint64_t maxPixels,
                                  zriq::Decoded& pic, zriq::MeasureScratch& scratch,
                                  const ZR_SDK_IQ_ReportOptions* regions, bool concurrent) {
    zriq::Measured m;
    try {
        // Nothing of the previous input may be drawn for this one (the capacity stays).
        pic.bgr.clear();
        pic.width = pic.height = 0;
        pic.shrunk = 1;
        const bool annotate = !annotation.empty();
        // A picture drawn shrunk is made shrunk where the format allows (an upright JPEG
        // decoded by DCT scaling, its rows measured as without drawing).
        zriq::KeepShrunk shrunk;
        if (maxPixels != 0) {
            shrunk.shrinkFor = [](uint32_t w, uint32_t h) {
                return zriq::AnnotationShrink(w, h, zriq::kAnnotatedPixels);
            };
            shrunk.concurrent = concurrent;
        }
        m = zriq::MeasureOne(path, annotate ? &pic : nullptr, find, threshold, level, &scratch,
                             regions, maxPixels == zriq::kAnnotatedPixels ? &shrunk : nullptr);
        const uint32_t by = pic.shrunk == 0 ? 1 : pic.shrunk;
        if (annotate && m.readError.empty() && m.report.width != 0) {
            if (pic.bgr.empty() || pic.width != (m.report.width + by - 1) / by) {
                m.annotationError = "the picture could not be decoded for drawing";
            } else if (std::string why; !zriq::WriteAnnotated(
                           annotation, &pic.bgr, by == 1 ? pic.width : m.report.width,
                           by == 1 ? pic.height : m.report.height, m.report, path, maxPixels, rules,
                           &why, by, scratch.workers)) {
                m.annotationError = "cannot write " + annotation + ": " + why;
            } else {
                m.annotation = annotation;
            }
        }
    } catch (const std::bad_alloc&) {
        // The next input starts from nothing rather than from what ran out.
        pic = zriq::Decoded();
        const ZR_SDK_IQ_Workers* workers = scratch.workers;
        scratch = zriq::MeasureScratch();
        scratch.workers = workers;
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
    // One entry per input, at the same index as in `files`. An empty entry means no drawing, which
    // is how MeasureAndAnnotate reads it.
    std::vector<std::string> out(files.size());
    if (annotate.empty()) return out;
    // A single input is still written into a folder when the target is an existing folder or ends
    // in a slash. The test for an empty string above has to come first, as back() needs at least
    // one character.
    const bool folder = files.size() > 1 || IsDir(annotate) || annotate.back() == '/';
    if (!folder) {
        out[0] = annotate;
        return out;
    }
    // When the folder already exists this call fails and changes nothing, so its result does not
    // matter in that case. Just the last path component is created, not its parents.
    mkdir(annotate.c_str(), 0777);
    const std::string prefix = annotate.back() == '/' ? annotate : annotate + "/";
    std::set<std::string> used;
    for (size_t i = 0; i < files.size(); ++i) {
        // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole name is taken.
        std::string base = files[i].substr(files[i].rfind('/') + 1);
        const size_t dot = base.rfind('.');
        // A dot in first place is not treated as the start of an extension, since cutting there
        // would leave an empty base name.
        if (dot != std::string::npos && dot > 0) base = base.substr(0, dot);
        std::string name = base + ".png";
        // Inputs from different folders, or differing just in extension, can share a base name.
        // For a/x.jpg, b/x.png and x.tif the names become x.png, x-2.png and x-3.png, so no
        // annotation of this batch overwrites another.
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
    bool annotateFull = false;  // --annotate-full: the annotated pictures at full size
    unsigned jobs = 0;
    int helpers = -1;        // --helpers: threads lent to the analyses (-1: the default)
    bool findAll = false;    // --find
    bool findNone = false;   // --no-find
    bool noLevel = false;    // --no-level
    bool overwrite = false;  // --overwrite: annotated pictures and the page may replace files
    double threshold = 0.0;  // --modulation-threshold (0: the library's default)
    bool strict = false;     // --strict
    std::string html;        // --html: the page to write
    std::string limits;      // --limits: the limits file
    std::string regions;     // --regions: the wedges' regions given by hand
    std::string serial;      // --serial: the unit's serial
    double pixelPitch = 0;   // --pixel-pitch in micrometres; 0: none
};

// Pictures of the HTML page are at most this many pixels on their longer side.
constexpr uint32_t kPagePictureSide = 1600;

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
    ZR_SDK_IQ_ReportOptions given = {};
    if (!o.regions.empty()) {
        std::string error;
        if (!zriq::ReadRegions(o.regions, &given, &error)) {
            fprintf(stderr, "zriq measure: --regions: %s\n", zriq::Printable(error).c_str());
            return kExitUsage;
        }
    }
    const std::vector<std::string> annotations = AnnotationPaths(o.annotate, files);
    // No annotated picture replaces an input of the run, whatever --overwrite says.
    zriq::OutputRules rules;
    rules.replace = o.overwrite;
    for (const std::string& f : files) {
        zriq::FileId id;
        if (zriq::IdOf(f, &id)) rules.inputs.push_back(id);
    }
    // The page follows the same rules, checked before anything is measured.
    if (!o.html.empty()) {
        const std::string why = zriq::RefuseOutput(o.html, o.overwrite, rules.inputs);
        if (!why.empty()) {
            fprintf(stderr, "zriq measure: --html %s: %s\n", zriq::Printable(o.html).c_str(),
                    why.c_str());
            return kExitUsage;
        }
    }
    std::vector<zriq::Measured> results(files.size());
    // The page shows the annotated pictures: drawn into a private folder where --annotate
    // does not keep them.
    std::vector<zriq::PagePicture> pictures(o.html.empty() ? 0 : files.size());
    std::string drawDir;
    int drawLock = -1;  // held while the folder is in use, so that no other run removes it
    if (!o.html.empty() && o.annotate.empty()) {
        const char* env = getenv("TMPDIR");
        const std::string tmp = env != nullptr && *env != 0 ? env : "/tmp";
        zriq::RemoveOrphanTemps(tmp);
        drawLock = zriq::MakeOwnedTemp(tmp, true, &drawDir);
        if (drawLock < 0) {
            fprintf(stderr,
                    "zriq measure: cannot make a folder for the page's pictures in %s: %s\n",
                    zriq::Printable(tmp).c_str(), zriq::ErrnoText(errno).c_str());
            return kExitFailed;
        }
    }
    const bool progress = isatty(STDERR_FILENO) != 0 && files.size() > 1;

    unsigned jobs = o.jobs != 0 ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
    jobs = static_cast<unsigned>(std::min<size_t>(jobs, files.size()));
    // One worker makes a picture to draw on in a second thread while it measures; more
    // workers keep to one thread each.
    const bool concurrent = jobs == 1;
    // The library's independent works (and the annotated picture's PNG bands) go to a pool
    // of helper threads: by default up to 3, one fewer than the cores, for one worker, and
    // none for more (they keep the cores busy themselves); --helpers sets the number, shared
    // by every worker. None: each worker is one analysis thread.
    unsigned helperThreads = 0;
    if (o.helpers >= 0) {
        helperThreads = static_cast<unsigned>(o.helpers);
    } else if (concurrent) {
        const unsigned cores = std::thread::hardware_concurrency();
        helperThreads = cores > 1 ? std::min(3u, cores - 1) : 0u;
    }
    std::unique_ptr<iqtools::WorkerPool> helpers;
    if (helperThreads > 0) helpers = std::make_unique<iqtools::WorkerPool>(helperThreads);
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    std::mutex progressLock;
    auto work = [&]() {
        zriq::Decoded pic;
        zriq::MeasureScratch scratch;
        if (helpers != nullptr) scratch.workers = helpers->workers();
        for (;;) {
            const size_t i = next.fetch_add(1);
            if (i >= files.size()) return;
            const zriq::FindChart find = o.findAll    ? zriq::FindChart::kAlways
                                         : o.findNone ? zriq::FindChart::kNever
                                                      : zriq::FindChart::kUnlessBmp;
            const std::string draw =
                drawDir.empty() ? annotations[i] : drawDir + "/" + std::to_string(i) + ".png";
            const uint64_t maxPixels = o.annotateFull ? 0u : zriq::kAnnotatedPixels;
            results[i] =
                MeasureAndAnnotate(files[i], draw, find, rules, o.threshold, !o.noLevel, maxPixels,
                                   pic, scratch, o.regions.empty() ? nullptr : &given, concurrent);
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
                fprintf(stderr, "\r[%zu/%zu] %s\033[K", n, files.size(),
                        zriq::Printable(files[i]).c_str());
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned k = 1; k < jobs; ++k) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    if (progress) fprintf(stderr, "\r\033[K");
    if (!drawDir.empty()) {
        rmdir(drawDir.c_str());
        close(drawLock);
    }

    // Regions given by hand that the picture does not hold are the caller's mistake.
    for (size_t i = 0; i < results.size() && !o.regions.empty(); ++i) {
        for (const ZR_SDK_IQ_WedgeReport& w : results[i].report.wedges) {
            if (w.track == nullptr || strcmp(w.track, "region_outside_image") != 0) continue;
            fprintf(stderr, "zriq measure: --regions: %s: group %u wedge %u: %s\n",
                    zriq::Printable(files[i]).c_str(), w.group, w.wedge, w.track_text);
            return kExitUsage;
        }
    }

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
    errno = 0;  // a failed write leaves its reason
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
            fputs(zriq::AdviceText(results[i]).c_str(), stdout);
            if (station) {
                fputs(zriq::StationTableLines(docs[i], o.pixelPitch > 0, limits.given).c_str(),
                      stdout);
            }
        }
    }
    if (fflush(stdout) != 0 || ferror(stdout) != 0) g_stdoutErrno = errno;
    if (!o.html.empty()) {
        const std::string page = zriq::HtmlReport(doc, pictures);
        const std::string why = zriq::WriteWhole(
            o.html, std::vector<uint8_t>(page.begin(), page.end()), o.overwrite, rules.inputs);
        if (!why.empty()) {
            fprintf(stderr, "zriq: --html %s: %s\n", zriq::Printable(o.html).c_str(), why.c_str());
            code = kExitFailed;
        }
    }

    // ---- Diagnostics and the summary on stderr ----
    for (const zriq::Measured& m : results) {
        int c = ExitCodeOf(m);
        if (o.strict && c == kExitOk) {
            for (uint32_t g = 0; g < 3; ++g) {
                if (strcmp(m.report.group_verdicts[g], "confirmed") != 0) c = kExitNotConfirmed;
            }
        }
        // A failed limit of a measured input; --strict's doubt about the value ranks above it.
        const size_t i = static_cast<size_t>(&m - results.data());
        if ((c == kExitOk || c == kExitNotConfirmed) && !passed[i]) c = Worst(c, kExitLimits);
        code = Worst(code, c);
        const std::string name = zriq::Printable(m.path);
        if (m.report.result == ZR_SDK_IQ_REPORT_MEASURED && m.readError.empty() &&
            !zriq::NoGroupRead(m)) {
            // A measured input whose annotated picture was not written has failed too.
            if (m.annotationError.empty()) {
                ++measured;
            } else {
                ++failures["annotation_not_written"];
            }
        } else {
            ++failures[zriq::ReasonOf(m)];
            fprintf(stderr, "zriq: %s: %s: %s\n", name.c_str(), zriq::ReasonOf(m).c_str(),
                    zriq::Printable(zriq::MessageOf(m)).c_str());
        }
        if (!m.annotationError.empty()) {
            fprintf(stderr, "zriq: %s: annotation: %s\n", name.c_str(),
                    zriq::Printable(m.annotationError).c_str());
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
    // Analyses the file again to learn the reason, since the caller has just a failed call to go
    // on. Sets *code to the exit code that matches.
    ZR_SDK_IQ_Report report;
    ZR_SDK_IQ_ReportFile(path.c_str(), &report);
    zriq::Measured m;
    m.report = report;
    *code = ExitCodeOf(m);
    // The analysis can succeed although the retouch did not. ExitCodeOf would then give 0, so the
    // code is replaced to keep a failed command from reporting success.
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
        errno = 0;
        if (ZR_SDK_IQ_OptimizeResolution(in.c_str()) == 0) {
            printf("%s: retouched in place\n", zriq::Printable(in).c_str());
            return kExitOk;
        }
        const int err = errno;  // the library's failed write leaves its reason
        int code = kExitFailed;
        std::string why = WhyRefused(in, &code);
        if (code == kExitFailed && (err == ENOSPC || err == EDQUOT || err == EFBIG)) {
            why = "output_not_written: the retouched file could not be written: " +
                  zriq::ErrnoText(err);
        }
        fprintf(stderr, "zriq: %s: %s; the file is unchanged\n", zriq::Printable(in).c_str(),
                why.c_str());
        return code;
    }
    return zriq::OptimizeInto(in, out, WhyRefused);
}

// ---- Rendering ----

bool EndsWithPng(const std::string& name) {
    // The length test keeps size() - 4 from wrapping around on short names. The comparison ignores
    // case, so "OUT.PNG" is a PNG too.
    return name.size() >= 4 && Lower(name.substr(name.size() - 4)) == ".png";
}

// OUT may replace a regular file (it was named), never a folder, a device, a pipe or another
// special file, directly or through a symbolic link.
int WriteRendered(const std::string& out, const chartgen::Picture& pic) {
    zriq::OutputRules rules;
    rules.replace = true;
    std::string why = zriq::RefuseOutput(out, true, {});
    if (!why.empty()) {
        why = "the output " + why;
    } else if (EndsWithPng(out)) {
        (void)zriq::WritePng(out, pic.bgr.data(), pic.width, pic.height, rules, &why);
    } else {
        // The library's writer: a temporary file beside OUT, checked and renamed.
        errno = 0;
        if (chartgen::SavePicture(out.c_str(), pic) != chartgen::kSaved) {
            why = errno != 0 ? zriq::ErrnoText(errno) : "the BMP could not be written";
        }
    }
    if (!why.empty()) {
        fprintf(stderr, "zriq render: cannot write %s: %s\n", zriq::Printable(out).c_str(),
                why.c_str());
        return kExitFailed;
    }
    return kExitOk;
}

int Render(const std::string& out, const chartgen::ChartOptions& o, double limitsAt) {
    chartgen::Picture pic;
    chartgen::ChartLayout layout;
    std::string error;
    if (!chartgen::RenderChart(o, &pic, &layout, &error)) {
        fprintf(stderr, "zriq render: %s\n", error.c_str());
        return kExitUsage;  // the options are outside what the renderer draws
    }
    const int rc = WriteRendered(out, pic);
    if (rc != kExitOk) return rc;
    printf("%s: %ux%u chart, blur %.2f, noise %.2f, scale %.3f, seed %u\n",
           zriq::Printable(out).c_str(), pic.width, pic.height, o.blur, o.noise, o.scale, o.seed);
    if (limitsAt > 0.0) {
        // The optics model's limit per wedge: for the lines as drawn and for equal lines and
        // gaps (the two agree where the drawn lines are half their period).
        static const char* const kGroups[3] = {"upright", "quarter", "diagonal"};
        for (uint32_t s = 0; s < chartgen::kSlotCount; ++s) {
            const double drawn = chartgen::AnalyticLimit(o, layout, s, limitsAt, true);
            const double equal = chartgen::AnalyticLimit(o, layout, s, limitsAt, false);
            char d[32], e[32];
            snprintf(d, sizeof d, drawn > 0.0 ? "%.0f" : "none", drawn);
            snprintf(e, sizeof e, equal > 0.0 ? "%.0f" : "none", equal);
            printf(
                "  %s %u lines: analytic modulation limit at %g: %s as drawn, %s for equal "
                "lines and gaps\n",
                kGroups[s / 2u], s % 2u == 0 ? 9u : 5u, limitsAt, d, e);
        }
    }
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
    } else if (chartgen::SavePicture(path.c_str(), pic) != chartgen::kSaved) {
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

// The most helper threads --helpers takes. A measurement hands the library at most a few
// independent works at a time (and the PNG encoder as many bands), so more threads than
// that only wait; the bound is far above it, fixed rather than the core count so that a
// command line means the same on every machine, and it refuses a mistyped count (a
// thousand threads' stacks) before any is started.
constexpr unsigned kMostHelpers = 64;

// A helper count: a whole number from 0 to kMostHelpers.
std::string CheckHelpers(const std::string& s) {
    const std::string what =
        "a whole number of threads from 0 to " + std::to_string(kMostHelpers) + " is needed";
    if (s.empty() || s.size() > 3) return what;
    for (const char c : s) {
        if (!isdigit(static_cast<unsigned char>(c))) return what;
    }
    return strtoul(s.c_str(), nullptr, 10) <= kMostHelpers ? "" : what;
}

// "WxH" with both sides whole numbers from 1 to 100000.
std::string CheckSize(const std::string& s) {
    unsigned long w = 0, h = 0;
    const char* p = s.c_str();
    char* end = nullptr;
    // strtoul by itself would accept leading blanks and a sign, and would turn "-5" into a huge
    // number, so a digit is required first. The same test guards the height.
    if (!isdigit(static_cast<unsigned char>(*p))) return "size must be WxH, e.g. 1920x1080";
    w = strtoul(p, &end, 10);
    // end[1] is read just when *end is 'x', so at worst it is the terminating zero, which is not a
    // digit.
    if (*end != 'x' || !isdigit(static_cast<unsigned char>(end[1]))) {
        return "size must be WxH, e.g. 1920x1080";
    }
    // `end` moves on to the first character after the height, so the next test can refuse trailing
    // text, as in "640x480px".
    h = strtoul(end + 1, &end, 10);
    // A number too large for the type comes back from strtoul as the largest value and fails the
    // upper limit, so overflow needs no test of its own.
    if (*end != 0 || w < 1 || h < 1 || w > 100000 || h > 100000) {
        return "size must be WxH with sides from 1 to 100000";
    }
    // To CLI11 an empty string from a validator means the value is accepted; other text is the
    // error shown.
    return "";
}

// A closed standard descriptor gets /dev/null opened read-only in its place, so that no file
// the tool opens lands on it and every write to it fails (and is reported) instead.
void KeepStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int nul = open("/dev/null", O_RDONLY);
        if (nul >= 0 && nul != fd) {
            (void)dup2(nul, fd);
            close(nul);
        }
    }
}

// The results must have reached stdout: a full disk, a file size limit or a closed stdout
// is a failure (exit 4) with a message, never a silent exit 0.
int FinishOutput(int code) {
    errno = 0;
    if (fflush(stdout) == 0 && ferror(stdout) == 0) return code;
    const int err = g_stdoutErrno != 0 ? g_stdoutErrno : errno;
    fprintf(stderr, "zriq: cannot write the results to stdout: %s\n",
            err != 0 ? zriq::ErrnoText(err).c_str() : "write error");
    return kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
    KeepStandardDescriptors();
    // libtiff would print its warnings on stderr from any thread; its failures come back as
    // results instead.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    zriq::InstallTempCleanup();

    CLI::App app{"zriq - measure the resolution of a camera from photographs of the chart"};
    app.set_version_flag("--version", std::string("zriq ") + ZRIQ_VERSION);
    app.require_subcommand(1);

    MeasureOptions mo;
    CLI::App* measure =
        app.add_subcommand("measure",
                           "Measure chart photographs (BMP, JPEG, PNG, PNM, TIFF) and report the "
                           "resolution in lines per picture height");
    measure->add_option("inputs", mo.inputs, "picture files and folders")->required();
    auto* json = measure->add_flag("--json", mo.json, "one JSON document with the whole reports");
    measure->add_flag("--csv", mo.csv, "CSV with a header row")->excludes(json);
    measure->add_flag("--wedges", mo.wedges, "table: also a row per wedge");
    auto* annotate = measure->add_option(
        "--annotate", mo.annotate,
        "write the picture with the marks found (a PNG; a folder for many inputs); a photograph "
        "of more pixels than 1920 x 1080 is drawn shrunk by a whole factor to fit");
    measure
        ->add_flag("--annotate-full", mo.annotateFull,
                   "draw the annotated pictures at the photograph's full size")
        ->needs(annotate);
    measure->add_flag(
        "--overwrite", mo.overwrite,
        "let annotated pictures and the HTML page replace existing files (never an input)");
    measure->add_flag("-r,--recursive", mo.recurse, "measure the pictures in sub-folders too");
    auto* findAll = measure->add_flag(
        "--find", mo.findAll,
        "find the chart at any quarter turn and smaller than the frame also in BMP files (on "
        "by default for other formats); values per picture height of the turned photograph");
    measure->add_flag("--no-find", mo.findNone, "read every picture only as it stands")
        ->excludes(findAll);
    measure->add_flag("--no-level", mo.noLevel,
                      "when finding, never resample: no levelled or exposure-normalised frame");
    measure
        ->add_option("--modulation-threshold", mo.threshold,
                     "relative modulation below which a wedge's lines count as faded (default "
                     "0.07)")
        ->check(CLI::Range(0.001, 0.999));
    measure->add_flag("--strict", mo.strict,
                      "exit with 5 when a measured value is not confirmed by its wedges' "
                      "modulation");
    measure->add_option("-j,--jobs", mo.jobs, "parallel analyses (default: the cores)")
        ->check(CLI::Range(1u, 1024u));
    measure
        ->add_option("--helpers", mo.helpers,
                     "helper threads lent to the analyses besides their own, 0 to " +
                         std::to_string(kMostHelpers) +
                         " (default: up to 3, one fewer than the cores, with one worker; 0 "
                         "with more); 0: one thread per analysis")
        ->check(CLI::Validator(CheckHelpers, "N"));
    measure->add_option("--html", mo.html,
                        "write one self-contained HTML page with the values, pictures and curves");
    auto* limitsOpt = measure->add_option(
        "--limits", mo.limits,
        "pass or fail each file against the limits in this JSON file (exit 5 on a fail)");
    measure
        ->add_option("--regions", mo.regions,
                     "read the six wedges at the regions of this JSON file (as --json gives "
                     "them, with the bar's height) instead of locating the chart")
        ->excludes(findAll);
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
    render
        ->add_option("--rotate", ro.rotate,
                     "draw the chart turned by DEG degrees clockwise about the frame's centre")
        ->check(CLI::Range(-10.0, 10.0));
    render->add_flag("--slanted", ro.slantedSquares,
                     "draw the corner squares turned 5 degrees, slanted edges for zriq sfr");
    render->add_option("--size", size, "frame WxH (1920x1080)")
        ->check(CLI::Validator(CheckSize, "WxH"));
    render->add_flag("--linear", ro.linear, "store linear light instead of the sRGB-like encoding");
    render->add_flag("--marks", ro.marks,
                     "draw the printed scale's ticks and numerals beside the wedges");
    double limitsAt = 0.0;
    render
        ->add_option("--limits", limitsAt,
                     "also print each wedge's analytic modulation limit at this threshold")
        ->check(CLI::Range(0.0001, 0.9999));

    CLI::App* demo = app.add_subcommand("demo", "Render a sample chart and measure it");
    zriq::SfrCommand sfr(&app);

    // CLI11 would only say that a command is required.
    const std::set<std::string> commands = {"measure", "optimize", "render", "demo", "sfr"};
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

    int code = kExitUsage;
    if (measure->parsed()) {
        code = Measure(mo);
    } else if (optimize->parsed()) {
        code = Optimize(optIn, optOut, inPlace);
    } else if (render->parsed()) {
        if (!size.empty()) {
            ro.width = static_cast<uint32_t>(strtoul(size.c_str(), nullptr, 10));
            ro.height = static_cast<uint32_t>(strtoul(strchr(size.c_str(), 'x') + 1, nullptr, 10));
        }
        code = Render(renderOut, ro, limitsAt);
    } else if (demo->parsed()) {
        code = Demo();
    } else if (sfr.Parsed()) {
        code = sfr.Run();
    }
    return FinishOutput(code);
}
