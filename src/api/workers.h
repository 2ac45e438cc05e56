// workers.h - work handed to the caller's threads (ZR_SDK_IQ_Workers), or done at once
// when the caller gave none or none is free.
#ifndef IQ_API_WORKERS_H
#define IQ_API_WORKERS_H

#include <stdint.h>

#include "zr_sdk_iq_report.h"

// A work started by IQ_StartWork: handle 0 when it already ran on the calling thread.
struct PendingWork {
    const ZR_SDK_IQ_Workers* workers;
    uintptr_t handle;
};

// Runs work(arg) on one of the caller's threads, or now when there is none to be had.
PendingWork IQ_StartWork(const ZR_SDK_IQ_Workers* workers, void (*work)(void* arg), void* arg);

// Returns once the work has ended; a second call returns at once.
void IQ_FinishWork(PendingWork* pending);

#endif  // IQ_API_WORKERS_H
