// bench_main.cpp - the cost of each stage on a 1920x1080 rendered chart, against the cost of
// just reading the file. Compare runs by callgrind instruction counts, not seconds.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "api/analyze.h"
#include "chart/chart.h"
#include "chartgen.h"
#include "context/context.h"
#include "image/image.h"
#include "iq_alloc.h"
#include "track/track.h"

namespace {

// One chart file for the whole run, rendered once.
struct ChartFile {
    std::string dir, path, scratch;
    uint32_t width = 1920, height = 1080;
    ChartFile() {
        char tmpl[] = "/tmp/iq-bench.XXXXXX";
        if (mkdtemp(tmpl) == nullptr) abort();
        dir = tmpl;
        path = dir + "/chart.bmp";
        scratch = dir + "/scratch.bmp";
        chartgen::ChartOptions o;
        o.blur = 1.0;
        o.noise = 1.0;
        chartgen::Picture pic;
        std::string error;
        if (!chartgen::RenderChart(o, &pic, &error) ||
            chartgen::SavePicture(path.c_str(), pic) != IQ_OK) {
            fprintf(stderr, "cannot render the benchmark chart: %s\n", error.c_str());
            abort();
        }
    }
    ~ChartFile() {
        remove(path.c_str());
        remove(scratch.c_str());
        rmdir(dir.c_str());
    }
};

ChartFile& Chart() {
    static ChartFile chart;
    return chart;
}

int64_t Pixels() { return int64_t{Chart().width} * Chart().height; }

// The floor: reading the file's bytes with no decoding at all.
void BM_ReadFileBytes(benchmark::State& state) {
    Chart();  // rendered outside the timed loop
    std::vector<char> buf(1 << 20);
    for (auto _ : state) {
        FILE* f = fopen(Chart().path.c_str(), "rb");
        size_t total = 0, n;
        while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) total += n;
        fclose(f);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * Pixels());
}
BENCHMARK(BM_ReadFileBytes);

void BM_ReadBmp(benchmark::State& state) {
    for (auto _ : state) {
        ColorImage img = {};
        if (IQ_ReadBmp(Chart().path.c_str(), &img) != IQ_OK) state.SkipWithError("read");
        IQ_FreeNull(&img.pixels);
    }
    state.SetItemsProcessed(state.iterations() * Pixels());
}
BENCHMARK(BM_ReadBmp);

void BM_ToGray(benchmark::State& state) {
    ColorImage img = {};
    if (IQ_ReadBmp(Chart().path.c_str(), &img) != IQ_OK) state.SkipWithError("read");
    for (auto _ : state) {
        GrayImage gray = {};
        if (IQ_ToGray(&gray, &img) != IQ_OK) state.SkipWithError("gray");
        (void)IQ_FreeGray(&gray);
    }
    IQ_FreeNull(&img.pixels);
    state.SetItemsProcessed(state.iterations() * Pixels());
}
BENCHMARK(BM_ToGray);

// Locating the chart and tracking all six wedges of one pass, on a prepared context.
void BM_LocateAndTrack(benchmark::State& state) {
    AnalysisContext ctx;
    memset(&ctx, 0, sizeof ctx);
    ColorImage img = {};
    if (IQ_ReadBmp(Chart().path.c_str(), &img) != IQ_OK || IQ_InitContext(&img, &ctx) != IQ_OK) {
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
    state.SetItemsProcessed(state.iterations() * Pixels());
}
BENCHMARK(BM_LocateAndTrack);

void BM_GetResolution(benchmark::State& state) {
    for (auto _ : state) {
        uint32_t r[3];
        if (IQ_GetResolution(Chart().path.c_str(), r) != 0) state.SkipWithError("measure");
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(state.iterations() * Pixels());
}
BENCHMARK(BM_GetResolution);

// Three passes and the atomic rewrite; each iteration retouches a fresh copy.
void BM_OptimizeResolution(benchmark::State& state) {
    std::vector<char> bytes;
    {
        FILE* f = fopen(Chart().path.c_str(), "rb");
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
        fclose(f);
    }
    for (auto _ : state) {
        state.PauseTiming();
        FILE* f = fopen(Chart().scratch.c_str(), "wb");
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
        state.ResumeTiming();
        if (IQ_OptimizeResolution(Chart().scratch.c_str()) != 0) state.SkipWithError("optimize");
    }
    state.SetItemsProcessed(state.iterations() * Pixels());
}
BENCHMARK(BM_OptimizeResolution)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
