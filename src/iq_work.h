// iq_work.h - the caller's threads as every layer takes them: a work handed to one of them,
// or done at once on the calling thread when there is none. The library itself starts no
// thread; `start` and `finish` are the caller's (the report tier's ZR_SDK_IQ_Workers).
#ifndef IQ_WORK_H
#define IQ_WORK_H

#include <stdint.h>

struct IqWorkers {
    // Starts work(arg) on another thread: a nonzero handle, or 0 when none is to be had.
    uintptr_t (*start)(void* user, void (*work)(void* arg), void* arg);
    // Returns once the work of `handle` has ended.
    void (*finish)(void* user, uintptr_t handle);
    void* user;
};

// A work started by IQ_Start: handle 0 when it already ran on the calling thread.
struct IqPending {
    const IqWorkers* workers;
    uintptr_t handle;
};

// Runs work(arg) on one of the caller's threads (null: none), or now when none is free.
inline IqPending IQ_Start(const IqWorkers* workers, void (*work)(void* arg), void* arg) {
    IqPending pending = {workers, 0};
    if (workers != nullptr && workers->start != nullptr && workers->finish != nullptr) {
        pending.handle = workers->start(workers->user, work, arg);
    }
    if (pending.handle == 0) work(arg);
    return pending;
}

// Returns once the work has ended; a second call returns at once.
inline void IQ_Finish(IqPending* pending) {
    if (pending->handle == 0) return;
    pending->workers->finish(pending->workers->user, pending->handle);
    pending->handle = 0;
}

// Whether there are threads to hand works to at all (else every work runs in turn).
inline bool IQ_HaveWorkers(const IqWorkers* workers) {
    return workers != nullptr && workers->start != nullptr && workers->finish != nullptr;
}

#endif  // IQ_WORK_H
