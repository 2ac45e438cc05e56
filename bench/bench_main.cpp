// bench_main.cpp - the two public calls against the cost of reading (and writing) the file,
// at three frame sizes in one run, and the stages that dominate them.
//
// Figures that matter are ratios taken in the same run: measure / read and
// retouch / (read + write) per size, printed as a table at the end from the best
// repetition of each benchmark (the runs are interleaved, so a drifting machine shows in
// every column alike). `read` is fopen + fread of the whole file into a fresh buffer;
// `write` stores the same bytes in a new file beside the target, flushed to the disk with
// fsync and renamed over it, as the retouch does. Never judge the absolute times.
//
// Every large block is fresh memory, as in a process that handles one file: the allocator's
// threshold for mapping blocks of their own is pinned at its initial 128 KiB, so that
// glibc does not start keeping freed multi-megabyte blocks around for the next iteration
// (for the read of the file as for the library's own buffers). --iq_warm_heap leaves the
// allocator as it is.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "api/analyze.h"
#include "api/measure_found.h"
#include "chart/chart.h"
#include "chartgen.h"
#include "context/context.h"
#include "find/find.h"
#include "image/image.h"
#include "iq_alloc.h"
#include "track/track.h"

namespace {

struct Size {
    uint32_t width, height;
    const char* name;
};

const Size kSizes[] = {
    {1920, 1080, "1920x1080"}, {3072, 2048, "3072x2048"}, {6000, 4000, "6000x4000"}};
constexpr int kSizeCount = sizeof kSizes / sizeof kSizes[0];

// The folder of this run's files; removed at exit.
struct Workdir {
    std::string dir;
    std::vector<std::string> files;
    Workdir() {
        char tmpl[] = "/tmp/iq-bench.XXXXXX";
        if (mkdtemp(tmpl) == nullptr) abort();
        dir = tmpl;
    }
    ~Workdir() {
        for (const std::string& f : files) remove(f.c_str());
        rmdir(dir.c_str());
    }
    std::string File(const std::string& name) {
        files.push_back(dir + "/" + name);
        return files.back();
    }
};

Workdir& Dir() {
    static Workdir dir;
    return dir;
}

// One rendered chart per size, made on first use (outside any timed loop).
struct ChartFile {
    std::string path, scratch, copy;
    std::vector<uint8_t> bytes;
    uint32_t width = 0, height = 0;
};

ChartFile& Chart(int index) {
    static ChartFile charts[kSizeCount];
    ChartFile& c = charts[index];
    if (!c.path.empty()) return c;
    const Size& s = kSizes[index];
    c.path = Dir().File(std::string("chart-") + s.name + ".bmp");
    c.scratch = Dir().File(std::string("retouch-") + s.name + ".bmp");
    c.copy = Dir().File(std::string("copy-") + s.name + ".bmp");
    c.width = s.width;
    c.height = s.height;
    chartgen::ChartOptions o;
    o.width = s.width;
    o.height = s.height;
    o.blur = 1.0;
    o.noise = 1.0;
    chartgen::Picture pic;
    std::string error;
    if (!chartgen::RenderChart(o, &pic, &error) ||
        chartgen::SavePicture(c.path.c_str(), pic) != chartgen::kSaved) {
        fprintf(stderr, "cannot render the benchmark chart %s: %s\n", s.name, error.c_str());
        abort();
    }
    FILE* f = fopen(c.path.c_str(), "rb");
    if (f == nullptr) abort();
    char buf[1 << 16];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) c.bytes.insert(c.bytes.end(), buf, buf + n);
    fclose(f);
    return c;
}

int64_t Pixels(int index) { return int64_t{kSizes[index].width} * kSizes[index].height; }

// The whole file into a fresh buffer, as any reader of it must at least do.
size_t ReadWhole(const char* path) {
    FILE* f = fopen(path, "rb");
    if (f == nullptr) return 0;
    fseek(f, 0, SEEK_END);
    const long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    uint8_t* buf = static_cast<uint8_t*>(malloc(static_cast<size_t>(size)));
    const size_t got = buf == nullptr ? 0 : fread(buf, 1, static_cast<size_t>(size), f);
    fclose(f);
    benchmark::DoNotOptimize(buf);
    if (got > 0) benchmark::DoNotOptimize(buf[got - 1]);
    free(buf);
    return got;
}

// `bytes` into a new file beside `target`, flushed to the disk, renamed over it.
bool WriteReplacing(const std::string& target, const std::vector<uint8_t>& bytes) {
    const std::string temp = target + ".tmp";
    FILE* f = fopen(temp.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = fflush(f) == 0 && ok;
    ok = fsync(fileno(f)) == 0 && ok;
    ok = fclose(f) == 0 && ok;
    return ok && rename(temp.c_str(), target.c_str()) == 0;
}

// Puts a fresh copy of the chart at `path` (untimed: the retouch replaces its input).
void FreshCopy(const ChartFile& c, const std::string& path) {
    FILE* f = fopen(path.c_str(), "wb");
    if (f == nullptr) abort();
    if (fwrite(c.bytes.data(), 1, c.bytes.size(), f) != c.bytes.size()) abort();
    fclose(f);
}

// ---- The whole calls and their floors ----

void BM_Read(benchmark::State& state, int index) {
    const ChartFile& c = Chart(index);
    for (auto _ : state) {
        if (ReadWhole(c.path.c_str()) != c.bytes.size()) state.SkipWithError("read");
    }
    state.SetItemsProcessed(state.iterations() * Pixels(index));
}

void BM_ReadWrite(benchmark::State& state, int index) {
    const ChartFile& c = Chart(index);
    FreshCopy(c, c.copy);
    for (auto _ : state) {
        if (ReadWhole(c.path.c_str()) != c.bytes.size()) state.SkipWithError("read");
        if (!WriteReplacing(c.copy, c.bytes)) state.SkipWithError("write");
    }
    state.SetItemsProcessed(state.iterations() * Pixels(index));
}

void BM_Measure(benchmark::State& state, int index) {
    const ChartFile& c = Chart(index);
    for (auto _ : state) {
        uint32_t r[3];
        if (IQ_GetResolution(c.path.c_str(), r) != 0) state.SkipWithError("measure");
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * Pixels(index));
}

// Three passes and the atomic rewrite; each iteration retouches a fresh copy.
void BM_Retouch(benchmark::State& state, int index) {
    const ChartFile& c = Chart(index);
    for (auto _ : state) {
        state.PauseTiming();
        FreshCopy(c, c.scratch);
        state.ResumeTiming();
        if (IQ_OptimizeResolution(c.scratch.c_str()) != 0) state.SkipWithError("retouch");
    }
    state.SetItemsProcessed(state.iterations() * Pixels(index));
}

// ---- Stages ----

void BM_ReadBmp(benchmark::State& state, int index) {
    const ChartFile& c = Chart(index);
    for (auto _ : state) {
        ColorImage img = {};
        if (IQ_ReadBmp(c.path.c_str(), &img) != IQ_OK) state.SkipWithError("read");
        IQ_FreeNull(&img.pixels);
    }
    state.SetItemsProcessed(state.iterations() * Pixels(index));
}

// The whole image through the colour pixels' gray source, as the stages read it.
IqStatus GrayFromColor(GrayImage* gray, const ColorImage* color) {
    const GraySource source = IQ_ColorGraySource(color);
    const Rect all = {0, 0, color->width, color->height};
    return IQ_CutGrayFrom(&source, &all, gray);
}

template <IqStatus (*Convert)(GrayImage*, const ColorImage*)>
void BM_Gray(benchmark::State& state, int index) {
    const ChartFile& c = Chart(index);
    ColorImage img = {};
    if (IQ_ReadBmp(c.path.c_str(), &img) != IQ_OK) state.SkipWithError("read");
    for (auto _ : state) {
        GrayImage gray = {};
        if (Convert(&gray, &img) != IQ_OK) state.SkipWithError("gray");
        (void)IQ_FreeGray(&gray);
    }
    IQ_FreeNull(&img.pixels);
    state.SetItemsProcessed(state.iterations() * Pixels(index));
}

// Locating the chart and tracking all six wedges of one pass, on a prepared context.
void BM_LocateAndTrack(benchmark::State& state, int index) {
    const ChartFile& c = Chart(index);
    AnalysisContext ctx;
    memset(&ctx, 0, sizeof ctx);
    ColorImage img = {};
    if (IQ_ReadBmp(c.path.c_str(), &img) != IQ_OK || IQ_InitContext(&img, &ctx) != IQ_OK) {
        state.SkipWithError("init");
    }
    for (auto _ : state) {
        if (IQ_LocateChart(&ctx) != IQ_OK) state.SkipWithError("locate");
        for (uint32_t s = 0; s < IQ_SLOT_COUNT; ++s) {
            WedgeSlot& slot = ctx.slots[s];
            GrayImage wedge = {};
            bool inside = false;
            if (IQ_CutWedge(&ctx.gray, s, &slot.region, &wedge, &inside) != IQ_OK || !inside) {
                continue;
            }
            benchmark::DoNotOptimize(IQ_TrackWedge(&wedge, &slot.track));
            (void)IQ_FreeGray(&wedge);
            // Drop this pass's edge table so the next iteration starts alike.
            WedgeTrack& t = slot.track;
            if (t.edgeRows != nullptr) {
                for (uint32_t row = t.trackFromRow; row < t.rowCapacity; ++row) {
                    IQ_FreeNull(&t.edgeRows[row]);
                }
            }
            IQ_FreeNull(&t.edgeRows);
            IQ_FreeNull(&t.edgeCounts);
        }
    }
    (void)IQ_ReleaseAnalysis(&ctx);
    state.SetItemsProcessed(state.iterations() * Pixels(index));
}

// The chart finder per pixel of the photograph, to compare with stage_gray: on the chart as
// it stands (the locator accepts it: a gray copy and one bar measurement), and on the same
// chart pasted into a photograph 1.6 times as tall and turned a quarter (the search).
void BM_FindChart(benchmark::State& state) {
    chartgen::ChartOptions o;
    o.blur = 1.0;
    o.noise = 1.0;
    chartgen::Picture pic;
    std::string error;
    if (!chartgen::RenderChart(o, &pic, &error)) state.SkipWithError("render");
    if (state.range(0) != 0) {
        const uint8_t wall[3] = {121, 124, 126};
        chartgen::Picture big;
        if (!chartgen::PastePicture(pic, 2917, 1739, 387, 361, wall, &big, &error)) {
            state.SkipWithError("paste");
        }
        chartgen::TurnPicture(&big, 1);
        pic = big;
    }
    for (auto _ : state) {
        ChartFind found;
        if (IQ_FindChart(pic.bgr.data(), pic.width, pic.height, pic.width * 3, &found) != IQ_OK ||
            found.count == 0) {
            state.SkipWithError("find");
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * int64_t{pic.width} * pic.height);
}
BENCHMARK(BM_FindChart)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A chart measured through the finder with levelling on, as the report tier measures it, at
// 3072 x 2048: drawn level (the locator accepts it as it stands, nothing is resampled) and
// drawn turned 2 degrees (the finder proposes the levelled frame, resampled and measured).
// The ratio of the two is printed with the table.
void BM_Level(benchmark::State& state) {
    chartgen::ChartOptions o;
    o.width = 3072;
    o.height = 2048;
    o.blur = 1.0;
    o.noise = 1.0;
    o.rotate = state.range(0) != 0 ? 2.0 : 0.0;
    chartgen::Picture pic;
    std::string error;
    if (!chartgen::RenderChart(o, &pic, &error)) state.SkipWithError("render");
    for (auto _ : state) {
        FoundReading found;
        const IqStatus st =
            IQ_MeasureFoundWith(pic.bgr.data(), pic.width, pic.height, pic.width * 3,
                                IQ_FIND_LEVEL | IQ_FIND_NORMALISE, &found);
        if (st != IQ_OK || found.frame.levelled != (state.range(0) != 0)) {
            state.SkipWithError("levelling");
        }
        (void)IQ_ReleaseAnalysis(&found.analysis);
    }
    state.SetItemsProcessed(state.iterations() * int64_t{pic.width} * pic.height);
}
BENCHMARK(BM_Level)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void RegisterAll() {
    for (int i = 0; i < kSizeCount; ++i) {
        const std::string n = kSizes[i].name;
        auto ms = benchmark::kMillisecond;
        benchmark::RegisterBenchmark(("read/" + n).c_str(), BM_Read, i)->Unit(ms);
        benchmark::RegisterBenchmark(("read+write/" + n).c_str(), BM_ReadWrite, i)->Unit(ms);
        benchmark::RegisterBenchmark(("measure/" + n).c_str(), BM_Measure, i)->Unit(ms);
        benchmark::RegisterBenchmark(("retouch/" + n).c_str(), BM_Retouch, i)->Unit(ms);
        benchmark::RegisterBenchmark(("stage_read_bmp/" + n).c_str(), BM_ReadBmp, i)->Unit(ms);
        benchmark::RegisterBenchmark(("stage_gray/" + n).c_str(), BM_Gray<GrayFromColor>, i)
            ->Unit(ms);
        benchmark::RegisterBenchmark(("stage_gray_reference/" + n).c_str(),
                                     BM_Gray<IQ_ToGrayReference>, i)
            ->Unit(ms);
        benchmark::RegisterBenchmark(("stage_locate_track/" + n).c_str(), BM_LocateAndTrack, i)
            ->Unit(ms);
    }
}

// ---- The ratio table ----

// Keeps the best (smallest) time per iteration of each benchmark over its repetitions.
class BestOfReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> best;  // run name -> seconds per iteration

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) {
                continue;
            }
            const double t = r.real_accumulated_time / static_cast<double>(r.iterations);
            const std::string name =
                r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args);
            auto it = best.find(name);
            if (it == best.end() || t < it->second) best[name] = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

double Best(const BestOfReporter& rep, const std::string& name) {
    auto it = rep.best.find(name);
    return it == rep.best.end() ? 0.0 : it->second;
}

void PrintRatios(const BestOfReporter& rep) {
    printf("\nBest of the repetitions, ms; ratios from the same run:\n");
    printf("%-10s %8s %8s %8s %8s %12s %18s %8s %8s\n", "size", "read", "measure", "retouch", "r+w",
           "measure/read", "retouch/(read+wr)", "gray", "gray_ref");
    for (int i = 0; i < kSizeCount; ++i) {
        const std::string n = kSizes[i].name;
        const double read = Best(rep, "read/" + n);
        const double rw = Best(rep, "read+write/" + n);
        const double measure = Best(rep, "measure/" + n);
        const double retouch = Best(rep, "retouch/" + n);
        if (read <= 0 || rw <= 0 || measure <= 0 || retouch <= 0) continue;
        printf("%-10s %8.2f %8.2f %8.2f %8.2f %12.2f %18.2f %8.2f %8.2f\n", n.c_str(), read * 1e3,
               measure * 1e3, retouch * 1e3, rw * 1e3, measure / read, retouch / rw,
               Best(rep, "stage_gray/" + n) * 1e3, Best(rep, "stage_gray_reference/" + n) * 1e3);
    }
    const double level = Best(rep, "BM_Level/0");
    const double levelled = Best(rep, "BM_Level/1");
    if (level > 0 && levelled > 0) {
        printf("levelling at 3072x2048: level %.2f ms, turned 2 degrees %.2f ms, ratio %.2f\n",
               level * 1e3, levelled * 1e3, levelled / level);
    }
}

}  // namespace

// Defaults: five repetitions, interleaved in random order; any flag given overrides them.
int main(int argc, char** argv) {
    std::vector<char*> args;
    bool warmHeap = false;
    for (int i = 0; i < argc; ++i) {
        if (strcmp(argv[i], "--iq_warm_heap") == 0) {
            warmHeap = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    if (!warmHeap) mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    static char reps[] = "--benchmark_repetitions=5";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    bool hasReps = false;
    for (size_t i = 1; i < args.size(); ++i) {
        if (strncmp(args[i], "--benchmark_repetitions", 23) == 0) hasReps = true;
    }
    if (!hasReps) {
        args.insert(args.begin() + 1, reps);
        args.insert(args.begin() + 2, interleave);
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
    RegisterAll();
    BestOfReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
