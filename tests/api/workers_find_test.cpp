// workers_find_test.cpp - the finder with the caller's worker threads: every report the same
// as without them, out of memory answered with everything freed.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "api_support.h"
#include "chartgen.h"
#include "fault_alloc.h"
#include "image/image.h"
#include "iq_alloc.h"
#include "report_bytes.h"
#include "test_files.h"
#include "worker_pool.h"
#include "zr_sdk_iq_report.h"

namespace {

using chartgen::Picture;
using iqtest::Chart;
using iqtest::RealPhotograph;
using iqtest::RenderPicture;

constexpr uint8_t kWall[3] = {121, 124, 126};

// `in` pasted at (x, y) into a w x h wall, then turned `turn` quarter turns clockwise.
Picture PaddedTurned(const Picture& in, uint32_t w, uint32_t h, uint32_t x, uint32_t y,
                     uint32_t turn) {
    Picture p;
    std::string error;
    EXPECT_TRUE(chartgen::PastePicture(in, w, h, x, y, kWall, &p, &error)) << error;
    chartgen::TurnPicture(&p, turn);
    return p;
}

Picture Scaled(Picture p, double gain) {
    for (uint8_t& v : p.bgr) v = static_cast<uint8_t>(v * gain);
    return p;
}

Picture Filled(uint32_t w, uint32_t h, bool noise) {
    Picture p;
    p.width = w;
    p.height = h;
    p.bgr.assign(size_t{w} * h * 3, 200);
    std::mt19937 rng(3);
    if (noise) {
        for (uint8_t& v : p.bgr) v = static_cast<uint8_t>(rng() % 256u);
    }
    return p;
}

// A pool that counts the works handed to it; with `none` it never has a thread free.
struct Counted {
    const ZR_SDK_IQ_Workers* pool;
    bool none;
    std::atomic<int> started{0};
    static uintptr_t Start(void* user, void (*work)(void*), void* arg) {
        Counted* c = static_cast<Counted*>(user);
        if (c->none) return 0;
        c->started += 1;
        return c->pool->start(c->pool->user, work, arg);
    }
    static void Finish(void* user, uintptr_t handle) {
        Counted* c = static_cast<Counted*>(user);
        c->pool->finish(c->pool->user, handle);
    }
    ZR_SDK_IQ_Workers workers() { return {&Start, &Finish, this}; }
};

int32_t Report(const Picture& p, const ZR_SDK_IQ_Workers* workers, ZR_SDK_IQ_Report* r) {
    ZR_SDK_IQ_ReportOptions o = {};
    o.find = 1;
    o.workers = workers;
    memset(r, 0, sizeof *r);
    return ZR_SDK_IQ_ReportPixelsWith(p.bgr.data(), p.width, p.height, size_t{p.width} * 3, &o, r);
}

// The fields that tell a difference readably first, then every byte.
void ExpectSameReport(const ZR_SDK_IQ_Report& a, const ZR_SDK_IQ_Report& b) {
    EXPECT_EQ(a.result, b.result);
    EXPECT_STREQ(a.reason, b.reason);
    for (uint32_t g = 0; g < 3; ++g) EXPECT_EQ(a.values[g], b.values[g]) << "group " << g;
    EXPECT_EQ(a.frame.turn, b.frame.turn);
    EXPECT_EQ(a.frame.rect.x, b.frame.rect.x);
    EXPECT_EQ(a.frame.rect.y, b.frame.rect.y);
    EXPECT_EQ(a.frame.rect.width, b.frame.rect.width);
    EXPECT_EQ(a.frame.rect.height, b.frame.rect.height);
    EXPECT_EQ(a.frame.frames_tried, b.frame.frames_tried);
    EXPECT_EQ(a.frame.levelled, b.frame.levelled);
    EXPECT_EQ(a.frame.normalised, b.frame.normalised);
    EXPECT_TRUE(iqtest::SameReportBytes(a, b));
}

struct Case {
    const char* name;
    Picture picture;
    bool handsOut;  // the search hands works to the threads
};

std::vector<Case> Cases() {
    const Picture chart = RenderPicture(Chart(1920, 1080, 0.6));
    std::vector<Case> cases;
    for (uint32_t turn = 0; turn < 4; ++turn) {
        cases.push_back({"padded, turned", PaddedTurned(chart, 2917, 1739, 387, 361, turn), true});
    }
    cases.push_back({"tilted", RenderPicture(Chart(1920, 1080, 0.6), 2.0), false});
    cases.push_back(
        {"tilted, padded, turned",
         PaddedTurned(RenderPicture(Chart(1920, 1080, 0.6), 2.5), 2600, 1800, 300, 400, 1), true});
    cases.push_back({"darkened, padded, turned",
                     PaddedTurned(Scaled(chart, 0.3), 2600, 1600, 200, 300, 3), true});
    cases.push_back({"blank", Filled(1600, 1200, false), true});
    cases.push_back({"noise", Filled(1600, 1200, true), true});
    const Picture photo = RealPhotograph();
    if (!photo.bgr.empty()) {
        cases.push_back({"photograph", photo, false});
        const uint32_t w = photo.width, h = photo.height;
        for (uint32_t turn = 1; turn < 4; ++turn) {
            cases.push_back(
                {"photograph padded, turned",
                 PaddedTurned(photo, w + 2 * (w / 5), h + 2 * (h / 5), w / 5, h / 5, turn), true});
        }
    }
    return cases;
}

// Every picture reports the same with a pool of threads, with workers that never have a
// thread free, and with none; where the search runs, works were handed out.
TEST(WorkersFind, ReportsAreTheSameWithAndWithoutWorkers) {
    iqtools::WorkerPool pool(3);
    ASSERT_NE(pool.workers(), nullptr);
    for (const Case& c : Cases()) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.picture.width) + "x" +
                     std::to_string(c.picture.height));
        ZR_SDK_IQ_Report plain, pooled, busy;
        Report(c.picture, nullptr, &plain);
        Counted counted{pool.workers(), false};
        const ZR_SDK_IQ_Workers withPool = counted.workers();
        Report(c.picture, &withPool, &pooled);
        ExpectSameReport(plain, pooled);
        if (c.handsOut) {
            EXPECT_GT(counted.started.load(), 0);
        }
        Counted never{pool.workers(), true};
        const ZR_SDK_IQ_Workers none = never.workers();
        Report(c.picture, &none, &busy);
        ExpectSameReport(plain, busy);
    }
}

// A row reader over a picture in memory, its rows where they lie; rows from `failAt` on
// cannot be had.
struct MemoryRows {
    const Picture* picture;
    uint32_t failAt;
    int calls;
    static int32_t Read(void* user, uint32_t y, uint32_t rows, const uint8_t** first,
                        size_t* stride) {
        MemoryRows* m = static_cast<MemoryRows*>(user);
        m->calls += 1;
        if (y + rows > m->failAt) return 1;
        *stride = size_t{m->picture->width} * 3;
        *first = m->picture->bgr.data() + y * *stride;
        return 0;
    }
};

int32_t ReportRows(const Picture& p, const ZR_SDK_IQ_Workers* workers, bool kept, uint32_t failAt,
                   ZR_SDK_IQ_Report* r, int* calls = nullptr) {
    ZR_SDK_IQ_ReportOptions o = {};
    o.find = 1;
    o.workers = workers;
    o.rows_kept = kept ? 1 : 0;
    MemoryRows rows = {&p, failAt, 0};
    memset(r, 0, sizeof *r);
    const int32_t result =
        ZR_SDK_IQ_ReportRowsWith(p.width, p.height, MemoryRows::Read, &rows, &o, r);
    if (calls != nullptr) *calls = rows.calls;
    return result;
}

// From rows that stay where they are handed, with workers, the search's copies are made
// while rows are asked for: every report as from the rows without workers, a reader that
// fails before, inside or after the rows the locator reads as the picture stands included.
TEST(WorkersFind, RowsKeptReportAsWithoutWorkers) {
    iqtools::WorkerPool pool(3);
    for (const Case& c : Cases()) {
        const uint32_t h = c.picture.height;
        for (const uint32_t failAt : {UINT32_MAX, h / 8u, h / 2u, h - 1u}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.picture.width) + "x" +
                         std::to_string(h) + " failing at " + std::to_string(failAt));
            ZR_SDK_IQ_Report plain, pooled;
            int plainCalls = 0, pooledCalls = 0;
            ReportRows(c.picture, nullptr, false, failAt, &plain, &plainCalls);
            ReportRows(c.picture, pool.workers(), true, failAt, &pooled, &pooledCalls);
            ExpectSameReport(plain, pooled);
            // Searched, the rows were asked for a band at a time too.
            if (c.handsOut && failAt == UINT32_MAX && plain.frame.frames_tried != 1) {
                EXPECT_GT(pooledCalls, plainCalls);
            }
            if (failAt == UINT32_MAX) {
                ZR_SDK_IQ_Report pixels;
                Report(c.picture, nullptr, &pixels);
                ExpectSameReport(plain, pixels);
            }
        }
    }
}

// An allocation failing anywhere, on this thread or a worker's, answers out of memory and
// leaves nothing allocated, or, when it hit only a frame measured ahead that the choice
// then did not need, gives the report without the failure.
TEST(WorkersFind, AllocationFailuresWithWorkers) {
    iqtools::WorkerPool pool(3);
    const Picture chart = RenderPicture(Chart(1024, 768, 0.6));
    for (const Picture& photo :
         {PaddedTurned(chart, 1400, 1100, 150, 200, 1),
          PaddedTurned(RenderPicture(Chart(1024, 768, 0.6), 2.5), 1500, 1100, 200, 150, 3)}) {
        for (const bool rows : {false, true}) {
            // From the pixels, or from rows kept where they are handed.
            auto run = [&](const ZR_SDK_IQ_Workers* w, ZR_SDK_IQ_Report* out) {
                return rows ? ReportRows(photo, w, true, UINT32_MAX, out) : Report(photo, w, out);
            };
            ZR_SDK_IQ_Report want, r;
            ASSERT_EQ(run(nullptr, &want), ZR_SDK_IQ_REPORT_MEASURED);
            const long live = iqtest::LiveBlocks();
            const long before = iqtest::AllocationCalls();
            ASSERT_EQ(run(pool.workers(), &r), ZR_SDK_IQ_REPORT_MEASURED);
            const long total = iqtest::AllocationCalls() - before;
            int failed = 0;
            iqtest::SweepSomeAllocationFailures(
                total, 61, [&] { return run(pool.workers(), &r); },
                [&](long n, bool fired, int32_t result) {
                    SCOPED_TRACE(n);
                    EXPECT_TRUE(fired);
                    EXPECT_EQ(iqtest::LiveBlocks(), live);
                    if (result == ZR_SDK_IQ_REPORT_NO_MEMORY) {
                        failed += 1;
                        EXPECT_STREQ(r.reason, "out_of_memory");
                    } else {
                        ExpectSameReport(want, r);
                    }
                });
            EXPECT_GT(failed, 0);
        }
    }
}

}  // namespace
