// zriq_native.cpp - the native half of the Python module (_zriq): measuring files and pixel
// arrays through the report tier, retouching, rendering charts. Files are read as zriq
// reads them (tools/cli/measure_one.h: the library's reader, else the tool's decoders) and
// reports are handed over as the JSON objects of `zriq measure --json`. The library works with the
// interpreter lock released, so Python threads measure in parallel; the public API is
// python/zriq.py.
#include <errno.h>
#include <fcntl.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "chartgen.h"
#include "given_regions.h"
#include "measure_one.h"
#include "optimize_into.h"
#include "out_file.h"
#include "report_text.h"
#include "sfr_native.h"
#include "unit_limits.h"
#include "worker_pool.h"
#include "zr_sdk_iq.h"
#include "zr_sdk_iq_report.h"

namespace py = pybind11;

namespace {

// The module's kept worker thread. A call's work runs there when it is idle, so that each
// call's buffers come from the allocator's memory the last call used: a fresh thread per
// call got memory the allocator had handed back to the system and paid a page fault for
// every page of its buffers (about a thousand per measurement of a 24-megapixel BMP, some
// 2 ms). A call that finds it busy (an interrupted call still running on it) gets a thread
// of its own. One per process: a child made by fork starts its own.
class KeptWorker {
public:
    // Runs `job` on the kept thread when it is idle (true); false when it is busy.
    bool TryRun(std::function<void()> job) {
        std::lock_guard<std::mutex> hold(lock_);
        if (busy_) return false;
        if (!started_) {
            std::thread([this] { Loop(); }).detach();
            started_ = true;
        }
        job_ = std::move(job);
        busy_ = true;
        wake_.notify_one();
        return true;
    }

private:
    void Loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> hold(lock_);
                wake_.wait(hold, [this] { return job_ != nullptr; });
                job = std::move(job_);
                job_ = nullptr;
            }
            job();
            std::lock_guard<std::mutex> hold(lock_);
            busy_ = false;
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::function<void()> job_;
    bool busy_ = false;
    bool started_ = false;
};

// Called with the interpreter lock held. Never destroyed: its thread may outlive the
// interpreter's teardown.
KeptWorker& Kept() {
    static KeptWorker* worker = nullptr;
    static pid_t owner = 0;
    if (worker == nullptr || owner != getpid()) {
        worker = new KeptWorker;
        owner = getpid();
    }
    return *worker;
}

// The module's helper threads, to which a measurement hands its independent parts (each
// wedge's modulation profile, while the analysis goes on with the next wedges): up to three,
// none on a single core, made by the first measurement. Every caller shares them (a work a
// thread has not taken yet is done by its caller). One pool per process, as the kept
// worker: a child made by fork starts its own, the parent's threads not being there. Called
// with the interpreter lock held. Never destroyed: a call abandoned by Ctrl-C may still use
// it during the interpreter's teardown.
const ZR_SDK_IQ_Workers* Helpers() {
    static iqtools::WorkerPool* pool = nullptr;
    static pid_t owner = 0;
    if (pool == nullptr || owner != getpid()) {
        const unsigned cores = std::thread::hardware_concurrency();
        pool = new iqtools::WorkerPool(cores > 1 ? std::min(3u, cores - 1) : 0u);
        owner = getpid();
    }
    return pool->workers();
}

// Runs `work` on a thread of its own while this one, with the interpreter lock released,
// waits for it and looks for signals every 50 ms, so that Ctrl-C is honoured during a long
// call. On a signal `cancel` is set and the exception of the signal's handler (such as
// KeyboardInterrupt) raised: at once when `detach` (work that only reads a file and owns all
// it uses), else once the work has stopped at its next step.
template <class Result>
Result RunInterruptible(std::function<Result(const std::atomic<bool>*)> work, bool detach) {
    struct State {
        std::mutex lock;
        std::condition_variable doneSignal;
        bool done = false;
        std::atomic<bool> cancel{false};
        Result result{};
        std::exception_ptr error;
    };
    auto state = std::make_shared<State>();
    std::function<void()> job = [state, work = std::move(work)]() {
        Result r{};
        std::exception_ptr e;
        try {
            r = work(&state->cancel);
        } catch (...) {
            e = std::current_exception();
        }
        std::lock_guard<std::mutex> hold(state->lock);
        state->result = std::move(r);
        state->error = e;
        state->done = true;
        state->doneSignal.notify_all();
    };
    if (!Kept().TryRun(job)) std::thread(std::move(job)).detach();
    for (;;) {
        bool done;
        {
            py::gil_scoped_release unlocked;
            std::unique_lock<std::mutex> hold(state->lock);
            done = state->doneSignal.wait_for(hold, std::chrono::milliseconds(50),
                                              [&] { return state->done; });
        }
        if (done) break;
        if (PyErr_CheckSignals() != 0) {
            state->cancel = true;
            if (!detach) {
                py::gil_scoped_release unlocked;
                std::unique_lock<std::mutex> hold(state->lock);
                state->doneSignal.wait(hold, [&] { return state->done; });
            }
            throw py::error_already_set();
        }
    }
    if (state->error) std::rethrow_exception(state->error);
    return std::move(state->result);
}

// Whether measuring `path` is the short work of a 24-bit BMP read as it stands: a regular
// file whose header says so, with the finder off for it (`how`). Such a call takes about
// 0.2 ms per megabyte and runs on the calling thread, which spares it the hand-over to the
// worker and back (and a process that only measures BMPs a second thread); anything else
// may run for seconds and goes to the worker, so that Ctrl-C is honoured meanwhile.
bool ShortBmpWork(const std::string& path, zriq::FindChart how) {
    if (how == zriq::FindChart::kAlways) return false;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    uint8_t h[30];
    const bool bmp = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                     pread(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h) && h[0] == 'B' &&
                     h[1] == 'M' && h[28] == 24 && h[29] == 0;
    close(fd);
    return bmp;
}

// `find`: 0 never, 1 always, 2 in every input but a 24-bit BMP (as `zriq measure`).
zriq::FindChart FindFrom(int find) {
    if (find == 0) return zriq::FindChart::kNever;
    if (find == 1) return zriq::FindChart::kAlways;
    if (find == 2) return zriq::FindChart::kUnlessBmp;
    throw py::value_error("find is 0 (never), 1 (always) or 2 (unless a 24-bit BMP)");
}

// `regions`: the text of a regions file (as `zriq measure --regions` reads it), "" for none.
// A bad file, or a region the picture does not hold, raises ValueError.
py::str MeasureFile(const py::bytes& pathBytes, double threshold, bool level, int find,
                    const std::string& regions) {
    const std::string path = pathBytes;
    const zriq::FindChart how = FindFrom(find);
    ZR_SDK_IQ_ReportOptions given = {};
    std::string error;
    if (!regions.empty() && !zriq::ParseRegions(regions, &given, &error)) {
        throw py::value_error("regions: " + error);
    }
    const bool hasRegions = !regions.empty();
    const ZR_SDK_IQ_Workers* helpers = Helpers();
    // The work owns what it reads (it may outlive this call when Ctrl-C abandons it) and
    // hands back the JSON and, for a region outside the picture, the sentence to raise.
    using Answer = std::pair<std::string, std::string>;
    std::function<Answer(const std::atomic<bool>*)> work =
        [path, threshold, level, how, given, hasRegions, helpers](const std::atomic<bool>*) {
            const ZR_SDK_IQ_ReportOptions* use = hasRegions ? &given : nullptr;
            zriq::MeasureScratch scratch;  // for the helpers alone: nothing kept past the call
            scratch.workers = helpers;
            const zriq::Measured m =
                zriq::MeasureOne(path, nullptr, how, threshold, level, &scratch, use);
            std::string refused;
            for (const ZR_SDK_IQ_WedgeReport& w : m.report.wedges) {
                if (use == nullptr || w.track == nullptr ||
                    strcmp(w.track, "region_outside_image") != 0) {
                    continue;
                }
                refused = "regions: group " + std::to_string(w.group) + " wedge " +
                          std::to_string(w.wedge) + ": " + w.track_text;
                break;
            }
            return Answer(zriq::ToJson(m).dump(-1, ' ', false,
                                               nlohmann::ordered_json::error_handler_t::replace),
                          refused);
        };
    Answer answer;
    if (ShortBmpWork(path, how)) {
        std::atomic<bool> never{false};
        py::gil_scoped_release unlocked;
        answer = work(&never);
    } else {
        answer = RunInterruptible<Answer>(std::move(work), true);
    }
    if (!answer.second.empty()) throw py::value_error(answer.second);
    return py::str(answer.first);
}

// Limits as `zriq measure --limits` reads them: from the file at `source`, or (`isText`) from
// `source` as the text of such a file, `name` standing for it in the sentence. Throws
// ValueError with zriq's sentence for limits it refuses.
zriq::Limits LoadLimits(const std::string& source, bool isText, const std::string& name) {
    zriq::Limits limits;
    std::string error;
    const bool ok = isText ? zriq::ParseLimits(source, name, &limits, &error)
                           : zriq::ReadLimits(source, &limits, &error);
    if (!ok) throw py::value_error(error);
    return limits;
}

// Whether the limits need a pixel pitch (they hold lp/mm limits); ValueError as LoadLimits.
bool CheckLimits(const py::bytes& source, bool isText, const std::string& name) {
    return LoadLimits(source, isText, name).NeedsPixelPitch();
}

// What `zriq measure --limits --serial --pixel-pitch` adds to a file's report, in its order:
// lp/mm with a pitch (above 0), then with limits the serial (from `serial`, else from the
// file name `path`) and the pass or fail per group and per file.
py::str Station(const std::string& report, bool withLimits, const py::bytes& source, bool isText,
                const std::string& name, const std::string& serial, const py::bytes& path,
                double pitch) {
    zriq::Limits limits;
    if (withLimits) limits = LoadLimits(source, isText, name);
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(report);
    if (pitch > 0) zriq::AddLinePairsPerMm(pitch, &doc);
    if (limits.given) {
        const std::string s = zriq::SerialOf(limits, serial, path);
        doc["serial"] = s.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(s);
        zriq::ApplyLimits(limits, &doc);
    }
    return py::str(doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// The CSV header and one file's record, byte for byte as `zriq measure --csv` writes them
// (bytes: a file name need not be UTF-8).
py::bytes CsvHeader() { return py::bytes(zriq::CsvHeader()); }

py::bytes MeasureFileCsv(const std::string& path) {
    std::string record;
    zriq::MeasureScratch scratch;
    scratch.workers = Helpers();
    {
        py::gil_scoped_release unlocked;
        record = zriq::CsvRecord(
            zriq::MeasureOne(path, nullptr, zriq::FindChart::kUnlessBmp, 0.0, true, &scratch));
    }
    return py::bytes(record);
}

using Pixels = py::array_t<uint8_t, py::array::c_style | py::array::forcecast>;

// `pixels`: H x W x 3 uint8, RGB or (bgr) B G R; zriq.py has checked the shape and type.
// Measured as zriq measures a picture it decoded: with `find`, the chart is looked for first
// (at any quarter turn, smaller than the frame), and `level` lets the finder resample.
py::str MeasurePixels(const Pixels& pixels, bool bgr, double threshold, bool find, bool level) {
    if (pixels.ndim() != 3 || pixels.shape(2) != 3) {
        throw py::value_error("expected an H x W x 3 array");
    }
    const uint64_t h = static_cast<uint64_t>(pixels.shape(0));
    const uint64_t w = static_cast<uint64_t>(pixels.shape(1));
    zriq::Measured m;
    m.source = "array";
    m.reader = "numpy";
    m.decodedInMemory = true;
    if (w > 0xFFFFFFFFu || h > 0xFFFFFFFFu || w * 3 > 0xFFFFFFFFu) {
        throw py::value_error("array too large");
    }
    const uint8_t* src = pixels.data();
    const ZR_SDK_IQ_Workers* helpers = Helpers();
    std::string json;
    {
        py::gil_scoped_release unlocked;
        std::vector<uint8_t> converted;
        if (!bgr) {  // the library reads B G R
            converted.resize(static_cast<size_t>(w * h * 3));
            for (size_t i = 0; i < converted.size(); i += 3) {
                converted[i] = src[i + 2];
                converted[i + 1] = src[i + 1];
                converted[i + 2] = src[i];
            }
            src = converted.data();
        }
        ZR_SDK_IQ_ReportOptions options = {};
        options.modulation_threshold = threshold;
        options.find = find ? 1 : 0;
        options.no_level = level ? 0 : 1;
        options.round_points = 1;  // shown to 0.001, as zriq shows them
        options.workers = helpers;
        ZR_SDK_IQ_ReportPixelsWith(src, static_cast<uint32_t>(w), static_cast<uint32_t>(h),
                                   static_cast<size_t>(w * 3), &options, &m.report);
        json = zriq::ToJson(m).dump();
    }
    return py::str(json);
}

// 0 after rewriting the file, else the public result; with it the library's reason for
// refusing the file ("retouch_failed" for a file it can measure).
// Why the library refused the file at `path`, as "reason: sentence" (the tool's exit code set).
std::string WhyRefused(const std::string& path, int* code) {
    ZR_SDK_IQ_Report report = {};
    ZR_SDK_IQ_ReportFile(path.c_str(), &report);
    *code = report.result == ZR_SDK_IQ_REPORT_NO_CHART ? 3 : 4;
    if (report.result == ZR_SDK_IQ_REPORT_MEASURED || report.reason == nullptr) {
        return "retouch_failed: The chart could not be retouched or the file rewritten.";
    }
    return std::string(report.reason) + ": " + report.message;
}

// `zriq optimize IN -o OUT` (tools/cli/optimize_into.h): (exit code, reason, message).
py::tuple OptimizeTo(const py::bytes& inBytes, const py::bytes& outBytes) {
    const std::string in = inBytes, out = outBytes;
    const zriq::OptimizeResult r = RunInterruptible<zriq::OptimizeResult>(
        [in, out](const std::atomic<bool>* cancel) {
            return zriq::OptimizeIntoResult(in, out, WhyRefused, false, cancel);
        },
        false);
    return py::make_tuple(r.code, r.reason, r.detail.empty() ? r.message : r.detail);
}

py::tuple Optimize(const py::bytes& pathBytes) {
    const std::string path = pathBytes;
    int32_t rc;
    int err = 0;
    ZR_SDK_IQ_Report report = {};
    {
        py::gil_scoped_release unlocked;
        errno = 0;
        rc = ZR_SDK_IQ_OptimizeResolution(path.c_str());
        err = errno;  // the library's failed write leaves its reason
        if (rc != 0) ZR_SDK_IQ_ReportFile(path.c_str(), &report);
    }
    if (rc == 0) return py::make_tuple(0, "", "");
    if (rc == ZR_ERR_IQ_FAILED && (err == ENOSPC || err == EDQUOT || err == EFBIG)) {
        return py::make_tuple(
            rc, "output_not_written",
            "The retouched file could not be written: " + zriq::ErrnoText(err) + ".");
    }
    if (report.result == ZR_SDK_IQ_REPORT_MEASURED || report.reason == nullptr) {
        return py::make_tuple(rc, "retouch_failed",
                              "The chart could not be retouched or the file rewritten.");
    }
    return py::make_tuple(rc, report.reason, report.message);
}

py::list Reasons() {
    py::list out;
    for (const char* const* r = ZR_SDK_IQ_ReportReasons(); *r != nullptr; ++r) out.append(*r);
    out.append("decode_failed");  // the decoders', for files neither they nor the library read
    out.append("no_group_read");  // the tool's, for a chart located in which no group reads
    return out;
}

// The layout the renderer drew: where the bar and every wedge's lines are, and the
// resolution printed where the lines begin and over the printed scale.
py::dict Truth(const chartgen::ChartOptions& o, const chartgen::ChartLayout& l) {
    py::dict options;
    options["width"] = o.width;
    options["height"] = o.height;
    options["blur"] = o.blur;
    options["noise"] = o.noise;
    options["scale"] = o.scale;
    options["seed"] = o.seed;
    options["cast"] = py::make_tuple(o.castR, o.castG, o.castB);
    py::dict bar;
    bar["left"] = l.barLeftX;
    bar["right"] = l.barRightX;
    bar["top"] = l.barTopEdge;
    bar["bottom"] = l.barBottomEdge;
    bar["run"] = l.barRun;
    py::list wedges;
    for (uint32_t s = 0; s < chartgen::kSlotCount; ++s) {
        const chartgen::WedgeLayout& w = l.wedges[s];
        py::dict d;
        d["slot"] = s;
        d["group"] = w.group;
        d["wedge"] = w.wedge;
        d["lines"] = w.lines;
        double corners[4][2];
        chartgen::DrawnCorners(l, s, corners);
        py::list c;
        for (const auto& p : corners) c.append(py::make_tuple(p[0], p[1]));
        d["corners"] = c;
        d["scale_rows"] = w.scaleRows;
        d["start_value"] = w.startValue;
        d["span_value"] = w.spanValue;
        d["end_value"] = chartgen::DrawnResolution(l, s, w.patternTop + w.scaleRows);
        wedges.append(d);
    }
    py::dict t;
    t["options"] = options;
    t["bar"] = bar;
    t["chart_scale"] = l.chartScale;
    t["unit"] = l.unit;
    t["wedges"] = wedges;
    return t;
}

// Returns (H x W x 3 uint8 RGB array, layout) or raises ValueError for options outside the
// renderer's range.
py::tuple Render(uint32_t width, uint32_t height, double blur, double noise, double scale,
                 uint32_t seed, double castR, double castG, double castB, bool slanted) {
    chartgen::ChartOptions o;
    o.slantedSquares = slanted;
    o.width = width;
    o.height = height;
    o.blur = blur;
    o.noise = noise;
    o.scale = scale;
    o.seed = seed;
    o.castR = castR;
    o.castG = castG;
    o.castB = castB;
    chartgen::Picture pic;
    chartgen::ChartLayout layout;
    std::string error;
    bool ok;
    {
        py::gil_scoped_release unlocked;
        ok = chartgen::RenderChart(o, &pic, &layout, &error);
    }
    if (!ok) throw py::value_error(error);
    py::array_t<uint8_t> rgb({static_cast<py::ssize_t>(pic.height),
                              static_cast<py::ssize_t>(pic.width), static_cast<py::ssize_t>(3)});
    uint8_t* dst = rgb.mutable_data();
    const size_t n = pic.bgr.size();
    for (size_t i = 0; i < n; i += 3) {
        dst[i] = pic.bgr[i + 2];
        dst[i + 1] = pic.bgr[i + 1];
        dst[i + 2] = pic.bgr[i];
    }
    return py::make_tuple(rgb, Truth(o, layout));
}

// Stores an H x W x 3 RGB array as a 24-bit BMP with the library's writer.
void SaveBmp(const std::string& path, const Pixels& rgb) {
    if (rgb.ndim() != 3 || rgb.shape(2) != 3) throw py::value_error("expected an H x W x 3 array");
    chartgen::Picture pic;
    pic.height = static_cast<uint32_t>(rgb.shape(0));
    pic.width = static_cast<uint32_t>(rgb.shape(1));
    pic.bgr.resize(static_cast<size_t>(rgb.size()));
    const uint8_t* src = rgb.data();
    for (size_t i = 0; i < pic.bgr.size(); i += 3) {
        pic.bgr[i] = src[i + 2];
        pic.bgr[i + 1] = src[i + 1];
        pic.bgr[i + 2] = src[i];
    }
    int32_t st;
    {
        py::gil_scoped_release unlocked;
        st = chartgen::SavePicture(path.c_str(), pic);
    }
    if (st != chartgen::kSaved) throw py::value_error("cannot write " + path);
}

}  // namespace

PYBIND11_MODULE(_zriq, m) {
    m.doc() = "Native half of the zriq module; use zriq instead.";
    m.def("measure_file", &MeasureFile, py::arg("path"), py::arg("threshold") = 0.0,
          py::arg("level") = true, py::arg("find") = 2, py::arg("regions") = "");
    m.def("measure_pixels", &MeasurePixels, py::arg("pixels"), py::arg("bgr"),
          py::arg("threshold") = 0.0, py::arg("find") = true, py::arg("level") = true);
    m.def("optimize", &Optimize, py::arg("path"));
    m.def("optimize_to", &OptimizeTo, py::arg("path"), py::arg("out"));
    m.def("reasons", &Reasons);
    m.def("render", &Render, py::arg("width"), py::arg("height"), py::arg("blur"), py::arg("noise"),
          py::arg("scale"), py::arg("seed"), py::arg("cast_r"), py::arg("cast_g"),
          py::arg("cast_b"), py::arg("slanted") = false);
    m.def("save_bmp", &SaveBmp, py::arg("path"), py::arg("rgb"));
    m.def("csv_header", &CsvHeader);
    m.def("measure_file_csv", &MeasureFileCsv, py::arg("path"));
    m.def("check_limits", &CheckLimits, py::arg("source"), py::arg("is_text"), py::arg("name"));
    m.def("station", &Station, py::arg("report"), py::arg("with_limits"), py::arg("source"),
          py::arg("is_text"), py::arg("name"), py::arg("serial"), py::arg("path"),
          py::arg("pitch"));
    BindSfr(m);
}
