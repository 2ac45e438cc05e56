// worker_pool.h - a few threads that take the library's independent works
// (ZR_SDK_IQ_Workers) while the calling thread goes on with the rest of a measurement.
//
// A work not yet taken when the caller asks for it is run by the caller itself, so waiting
// on a busy pool never costs more than doing the work at once.
#ifndef IQ_TOOLS_WORKER_POOL_H
#define IQ_TOOLS_WORKER_POOL_H

#include <stdint.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "zr_sdk_iq_report.h"

namespace iqtools {

class WorkerPool {
public:
    // Up to `threads` threads (fewer when the system gives fewer; none: every work runs on
    // the caller's thread).
    explicit WorkerPool(unsigned threads) {
        workers_.start = &WorkerPool::Start;
        workers_.finish = &WorkerPool::Finish;
        workers_.user = this;
        for (unsigned i = 0; i < threads; ++i) {
            try {
                threads_.emplace_back([this] { Loop(); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    ~WorkerPool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        todo_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // The threads as the library's options take them (null when there are none).
    const ZR_SDK_IQ_Workers* workers() const { return threads_.empty() ? nullptr : &workers_; }
    size_t size() const { return threads_.size(); }

private:
    struct Job {
        void (*work)(void*);
        void* arg;
        bool taken;
        bool done;
    };

    static uintptr_t Start(void* user, void (*work)(void*), void* arg) {
        WorkerPool* pool = static_cast<WorkerPool*>(user);
        Job* job = new (std::nothrow) Job{work, arg, false, false};
        if (job == nullptr) return 0;
        try {
            std::lock_guard<std::mutex> lock(pool->mutex_);
            pool->queue_.push_back(job);
        } catch (const std::bad_alloc&) {
            delete job;
            return 0;
        }
        pool->todo_.notify_one();
        return reinterpret_cast<uintptr_t>(job);
    }

    static void Finish(void* user, uintptr_t handle) {
        WorkerPool* pool = static_cast<WorkerPool*>(user);
        Job* job = reinterpret_cast<Job*>(handle);
        std::unique_lock<std::mutex> lock(pool->mutex_);
        if (!job->taken) {
            // Still waiting for a thread: the caller does it now.
            job->taken = true;
            pool->queue_.erase(std::find(pool->queue_.begin(), pool->queue_.end(), job));
            lock.unlock();
            job->work(job->arg);
            delete job;
            return;
        }
        pool->ended_.wait(lock, [job] { return job->done; });
        lock.unlock();
        delete job;
    }

    void Loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            todo_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            Job* job = queue_.front();
            queue_.pop_front();
            job->taken = true;
            lock.unlock();
            job->work(job->arg);
            lock.lock();
            job->done = true;
            ended_.notify_all();
        }
    }

    ZR_SDK_IQ_Workers workers_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable todo_;
    std::condition_variable ended_;
    std::deque<Job*> queue_;
    bool stopping_ = false;
};

}  // namespace iqtools

#endif  // IQ_TOOLS_WORKER_POOL_H
