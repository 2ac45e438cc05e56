// workers_test.cpp - a measurement handing its independent works to the caller's threads
// (ZR_SDK_IQ_ReportOptions.workers): the same report, byte for byte, as without them on
// every way in, every work finished before the call returns, failed allocations reported
// and nothing leaked.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "api_support.h"
#include "fault_alloc.h"
#include "report_bytes.h"
#include "test_files.h"
#include "worker_pool.h"
#include "zr_sdk_iq_report.h"

namespace {

using iqtest::Chart;

// Workers that run nothing when a work is started: each waits until the library finishes
// it, and only then runs, on the caller's thread. The analysis goes on with every work
// pending for as long as it can, so a work that read anything the analysis frees or
// changes after starting it (a wedge image, a track) would read it changed. Counts the
// works and checks that both calls come from the thread that called the library.
struct Deferred {
    struct Work {
        void (*work)(void*);
        void* arg;
        bool done;
    };
    std::vector<Work> works;
    long started = 0;
    long finished = 0;
    std::thread::id caller = std::this_thread::get_id();
    ZR_SDK_IQ_Workers workers = {&Deferred::Start, &Deferred::Finish, this};

    static uintptr_t Start(void* user, void (*work)(void*), void* arg) {
        Deferred* d = static_cast<Deferred*>(user);
        EXPECT_EQ(std::this_thread::get_id(), d->caller);
        d->works.push_back({work, arg, false});
        d->started += 1;
        return d->works.size();
    }
    static void Finish(void* user, uintptr_t handle) {
        Deferred* d = static_cast<Deferred*>(user);
        EXPECT_EQ(std::this_thread::get_id(), d->caller);
        ASSERT_GE(handle, 1u);
        ASSERT_LE(handle, d->works.size());
        Work& w = d->works[handle - 1];
        ASSERT_FALSE(w.done) << "a work finished twice";
        w.work(w.arg);
        w.done = true;
        d->finished += 1;
    }
    long Outstanding() const { return started - finished; }
};

// Workers that have none to spare: every start is refused, the library does the work itself.
uintptr_t Refuse(void*, void (*)(void*), void*) { return 0; }
void NeverFinish(void*, uintptr_t) { ADD_FAILURE() << "finish of a work never started"; }

// The kinds of workers a caller may pass.
enum class Kind { kPool, kDeferred, kRefusing, kHalf };

struct Helpers {
    explicit Helpers(Kind k) : kind(k), pool(k == Kind::kPool ? 3u : 0u) {}
    const ZR_SDK_IQ_Workers* Get() {
        switch (kind) {
            case Kind::kPool:
                return pool.workers();
            case Kind::kDeferred:
                return &deferred.workers;
            case Kind::kRefusing:
                return &refusing;
            case Kind::kHalf:
                return &half;
        }
        return nullptr;
    }
    Kind kind;
    iqtools::WorkerPool pool;
    Deferred deferred;
    ZR_SDK_IQ_Workers refusing = {&Refuse, &NeverFinish, nullptr};
    ZR_SDK_IQ_Workers half = {&Refuse, nullptr, nullptr};  // a null function: no workers
};

const char* Name(Kind k) {
    switch (k) {
        case Kind::kPool:
            return "pool";
        case Kind::kDeferred:
            return "deferred";
        case Kind::kRefusing:
            return "refusing";
        case Kind::kHalf:
            return "half";
    }
    return "?";
}

// A picture in memory, top-down B, G, R rows back to back.
struct Picture {
    std::string name;
    uint32_t width, height;
    std::vector<uint8_t> bgr;
};

int32_t ReadRows(void* user, uint32_t y, uint32_t, const uint8_t** first, size_t* stride) {
    const Picture* p = static_cast<const Picture*>(user);
    *stride = size_t{p->width} * 3u;
    *first = p->bgr.data() + y * *stride;
    return 0;
}

// The ways into a measurement.
enum class Way { kFile, kPixels, kPixelsFinding, kRows, kRowsFinding, kFileGiven };

int32_t Measure(Way way, const Picture& p, const std::string& path,
                const ZR_SDK_IQ_ReportOptions& given, const ZR_SDK_IQ_Workers* workers,
                ZR_SDK_IQ_Report* r) {
    ZR_SDK_IQ_ReportOptions o = way == Way::kFileGiven ? given : ZR_SDK_IQ_ReportOptions{};
    o.round_points = way == Way::kPixels ? 0 : 1;
    o.find = way == Way::kPixelsFinding || way == Way::kRowsFinding ? 1 : 0;
    o.workers = workers;
    memset(r, 0, sizeof *r);
    switch (way) {
        case Way::kFile:
        case Way::kFileGiven:
            return ZR_SDK_IQ_ReportFileWith(path.c_str(), &o, r);
        case Way::kPixels:
        case Way::kPixelsFinding:
            return ZR_SDK_IQ_ReportPixelsWith(p.bgr.data(), p.width, p.height, size_t{p.width} * 3u,
                                              &o, r);
        case Way::kRows:
        case Way::kRowsFinding:
            return ZR_SDK_IQ_ReportRowsWith(p.width, p.height, &ReadRows, const_cast<Picture*>(&p),
                                            &o, r);
    }
    return -1;
}

Picture Rendered(uint32_t w, uint32_t h, double blur, double noise) {
    chartgen::Picture pic;
    std::string error;
    EXPECT_TRUE(chartgen::RenderChart(Chart(w, h, blur, noise), &pic, &error)) << error;
    return {std::to_string(w) + "x" + std::to_string(h) + " blur " + std::to_string(blur),
            pic.width, pic.height, pic.bgr};
}

// The pictures: rendered charts of a few sizes and blurs, a chart whose diagonal wedges are
// painted white (their tracking finds no start row), a blank picture (the locator refuses
// it: no wedge at all), and the real photograph when it is there.
std::vector<Picture> Pictures(const iqtest::ScratchDir& dir) {
    std::vector<Picture> out;
    out.push_back(Rendered(1024, 768, 0.0, 0.0));
    out.push_back(Rendered(1920, 1080, 1.5, 1.0));
    out.push_back(Rendered(3000, 2000, 0.8, 2.0));
    Picture blank = Rendered(1920, 1080, 0.8, 0.0);
    ZR_SDK_IQ_Report before;
    ZR_SDK_IQ_ReportPixels(blank.bgr.data(), blank.width, blank.height, blank.width * 3u, &before);
    for (uint32_t k = 4; k < 6; ++k) {
        const ZR_SDK_IQ_Rect& c = before.wedges[k].cut;
        for (uint32_t y = c.y; y < c.y + c.height; ++y) {
            memset(&blank.bgr[(size_t{y} * blank.width + c.x) * 3], 255, size_t{c.width} * 3);
        }
    }
    blank.name = "diagonal wedges painted white";
    out.push_back(blank);
    out.push_back({"gray", 1200, 900, std::vector<uint8_t>(size_t{1200} * 900 * 3, 128)});
    const std::string jpg = iqtest::SharedDir() + "/realdata/SFR_ISO12233-2000_EOS10D.jpg";
    const std::string bmp = dir.File("photo.bmp");
    if (iqtest::FileExists(jpg) && iqtest::ConvertToBmp24(jpg, bmp)) {
        const std::vector<uint8_t> file = iqtest::ReadFileBytes(bmp);
        Picture photo = {"the real photograph", iqtest::Le32(file, 18), iqtest::Le32(file, 22), {}};
        const size_t row = size_t{photo.width} * 3;
        const size_t stride = (row + 3) / 4 * 4;
        const size_t offset = iqtest::Le32(file, 10);
        photo.bgr.resize(row * photo.height);
        for (uint32_t r = 0; r < photo.height; ++r) {
            memcpy(&photo.bgr[r * row], &file[offset + (photo.height - 1 - r) * stride], row);
        }
        out.push_back(photo);
    }
    return out;
}

TEST(Workers, EveryWayInReportsAsWithoutWorkers) {
    iqtest::ScratchDir dir;
    const std::vector<Picture> pictures = Pictures(dir);
    const Way ways[] = {Way::kFile, Way::kPixels,      Way::kPixelsFinding,
                        Way::kRows, Way::kRowsFinding, Way::kFileGiven};
    const Kind kinds[] = {Kind::kPool, Kind::kDeferred, Kind::kRefusing, Kind::kHalf};
    uint32_t measured = 0;
    for (const Picture& p : pictures) {
        const std::string path = dir.File("picture.bmp");
        iqtest::WriteFileBytes(path, iqtest::EncodeBmp24(p.width, p.height, p.bgr));
        // Regions as the locator laid them out, one of them moved outside the picture.
        ZR_SDK_IQ_Report located;
        ZR_SDK_IQ_ReportPixels(p.bgr.data(), p.width, p.height, p.width * 3u, &located);
        ZR_SDK_IQ_ReportOptions given = {};
        given.regions_given = 1;
        for (uint32_t k = 0; k < 6; ++k) given.regions[k] = located.wedges[k].region;
        given.regions[1].x = p.width + 5;
        given.bar = {located.bar.left, located.bar.top, located.bar.width, located.bar.height};
        for (const Way way : ways) {
            if (way == Way::kFileGiven && located.bar.height == 0) continue;
            SCOPED_TRACE(testing::Message() << p.name << ", way " << static_cast<int>(way));
            ZR_SDK_IQ_Report want;
            const int32_t result = Measure(way, p, path, given, nullptr, &want);
            if (result == ZR_SDK_IQ_REPORT_MEASURED) measured += 1;
            for (const Kind kind : kinds) {
                SCOPED_TRACE(Name(kind));
                Helpers helpers(kind);
                ZR_SDK_IQ_Report got;
                EXPECT_EQ(Measure(way, p, path, given, helpers.Get(), &got), result);
                EXPECT_TRUE(iqtest::SameReportBytes(got, want));
                EXPECT_EQ(helpers.deferred.Outstanding(), 0) << "a work left unfinished";
                if (kind == Kind::kDeferred && want.chart_found != 0) {
                    // Every wedge with a start row was measured as a work of its own.
                    long tracked = 0;
                    for (const ZR_SDK_IQ_WedgeReport& w : want.wedges) {
                        const bool started = strcmp(w.track, "no_start_row") != 0;
                        tracked += w.rows_mapped != 0 && started ? 1 : 0;
                    }
                    EXPECT_GE(helpers.deferred.started, tracked);
                }
            }
        }
    }
    EXPECT_GE(measured, 4u * 5u) << "too few of the pictures were measured";
}

// Failed allocations with workers: whichever call fails (the order of the threads decides
// which one that is), the report says out_of_memory, or (where the finder falls back to
// reading every row after its short way failed) is the report without the failure; every
// work has ended and nothing is left allocated.
TEST(Workers, FailedAllocationsAreReportedAndLeakNothing) {
    iqtest::ScratchDir dir;
    const Picture p = Rendered(1024, 768, 0.8, 1.0);
    const std::string path = dir.File("chart.bmp");
    for (const Way way : {Way::kPixels, Way::kRowsFinding, Way::kPixelsFinding}) {
        const long calls = iqtest::AllocationCalls();
        ZR_SDK_IQ_Report want;
        ASSERT_EQ(Measure(way, p, path, {}, nullptr, &want), ZR_SDK_IQ_REPORT_MEASURED);
        const long total = iqtest::AllocationCalls() - calls;
        for (const Kind kind : {Kind::kPool, Kind::kDeferred}) {
            Helpers helpers(kind);
            const long live = iqtest::LiveBlocks();
            uint32_t noMemory = 0;
            for (long n = 1; n <= total; n += n < 16 ? 1 : 13) {
                SCOPED_TRACE(testing::Message() << Name(kind) << ", way " << static_cast<int>(way)
                                                << ", failing allocation " << n << " of " << total);
                ZR_SDK_IQ_Report r;
                iqtest::FailAllocationAfter(n);
                const int32_t result = Measure(way, p, path, {}, helpers.Get(), &r);
                EXPECT_TRUE(iqtest::AllocationFailureFired());
                iqtest::FailAllocationAfter(0);
                if (result == ZR_SDK_IQ_REPORT_NO_MEMORY) {
                    EXPECT_STREQ(r.reason, "out_of_memory");
                    noMemory += 1;
                } else {
                    EXPECT_NE(way, Way::kPixels) << "a failed allocation went unreported";
                    EXPECT_TRUE(iqtest::SameReportBytes(r, want));
                }
                EXPECT_EQ(iqtest::LiveBlocks(), live);
                EXPECT_EQ(helpers.deferred.Outstanding(), 0);
            }
            EXPECT_GT(noMemory, 0u);
            ZR_SDK_IQ_Report again;
            EXPECT_EQ(Measure(way, p, path, {}, helpers.Get(), &again), ZR_SDK_IQ_REPORT_MEASURED);
            EXPECT_TRUE(iqtest::SameReportBytes(again, want));
        }
    }
}

}  // namespace
