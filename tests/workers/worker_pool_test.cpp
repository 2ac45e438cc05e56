// worker_pool_test.cpp - the tools' pool of threads for the library's independent works: a
// work no thread has taken is run by the caller that finishes it, a taken one is waited
// for, none runs twice or is lost, and a pool of no threads offers no workers.
#include "worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A work that says when it began, then waits to be let go, and records where it ran.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool began = false;
    bool open = false;
    bool done = false;
    std::thread::id ranOn;

    static void Run(void* arg) {
        Gate* g = static_cast<Gate*>(arg);
        std::unique_lock<std::mutex> hold(g->lock);
        g->began = true;
        g->ranOn = std::this_thread::get_id();
        g->changed.notify_all();
        g->changed.wait(hold, [g] { return g->open; });
        g->done = true;
    }
    void WaitBegun() {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [this] { return began; });
    }
    void Open() {
        std::lock_guard<std::mutex> hold(lock);
        open = true;
        changed.notify_all();
    }
};

void RecordThread(void* arg) { *static_cast<std::thread::id*>(arg) = std::this_thread::get_id(); }

TEST(WorkerPool, NoThreadsOfferNoWorkers) {
    iqtools::WorkerPool pool(0);
    EXPECT_EQ(pool.size(), 0u);
    EXPECT_EQ(pool.workers(), nullptr);
}

// With its one thread busy, a second work waits in the queue: finishing it runs it on the
// caller's own thread at once instead of waiting for the busy one.
TEST(WorkerPool, TheCallerRunsAWorkNoThreadTook) {
    iqtools::WorkerPool pool(1);
    const ZR_SDK_IQ_Workers* w = pool.workers();
    ASSERT_NE(w, nullptr);
    Gate busy;
    const uintptr_t first = w->start(w->user, &Gate::Run, &busy);
    ASSERT_NE(first, 0u);
    busy.WaitBegun();
    std::thread::id ranOn;
    const uintptr_t second = w->start(w->user, &RecordThread, &ranOn);
    ASSERT_NE(second, 0u);
    w->finish(w->user, second);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    busy.Open();
    w->finish(w->user, first);
    EXPECT_TRUE(busy.done);
    EXPECT_NE(busy.ranOn, std::this_thread::get_id());
}

// A work a thread has taken is waited for: finish returns only once it has ended.
TEST(WorkerPool, FinishWaitsForATakenWork) {
    iqtools::WorkerPool pool(1);
    const ZR_SDK_IQ_Workers* w = pool.workers();
    Gate gate;
    const uintptr_t handle = w->start(w->user, &Gate::Run, &gate);
    ASSERT_NE(handle, 0u);
    gate.WaitBegun();
    std::thread opener([&gate] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        gate.Open();
    });
    w->finish(w->user, handle);
    {
        std::lock_guard<std::mutex> hold(gate.lock);
        EXPECT_TRUE(gate.done);
    }
    opener.join();
}

// Several callers at once, each finishing its works in another order than it started them:
// every work runs exactly once.
TEST(WorkerPool, EveryWorkOfEveryCallerRunsOnce) {
    iqtools::WorkerPool pool(3);
    const ZR_SDK_IQ_Workers* w = pool.workers();
    constexpr int kCallers = 4, kWorks = 64;
    std::vector<std::atomic<int>> runs(kCallers * kWorks);
    for (std::atomic<int>& r : runs) r = 0;
    auto bump = [](void* arg) { static_cast<std::atomic<int>*>(arg)->fetch_add(1); };
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c) {
        callers.emplace_back([&, c] {
            std::vector<uintptr_t> handles;
            for (int k = 0; k < kWorks; ++k) {
                const uintptr_t h = w->start(w->user, bump, &runs[c * kWorks + k]);
                if (h == 0)
                    bump(&runs[c * kWorks + k]);  // refused: done at once, as the library does
                handles.push_back(h);
            }
            for (int k = kWorks - 1; k >= 0; --k) {
                if (handles[k] != 0) w->finish(w->user, handles[k]);
            }
        });
    }
    for (std::thread& t : callers) t.join();
    for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << "work " << i;
}

}  // namespace
