// workers.cpp - work handed to the caller's threads, or done at once.
#include "api/workers.h"

// Offers the work to the caller's start hook and runs it on the calling thread when a hook is
// missing or start returns 0.
PendingWork IQ_StartWork(const ZR_SDK_IQ_Workers* workers, void (*work)(void* arg), void* arg) {
    PendingWork pending = {workers, 0};
    if (workers != nullptr && workers->start != nullptr && workers->finish != nullptr) {
        pending.handle = workers->start(workers->user, work, arg);
    }
    if (pending.handle == 0) work(arg);
    return pending;
}

void IQ_FinishWork(PendingWork* pending) {
    if (pending->handle == 0) return;
    pending->workers->finish(pending->workers->user, pending->handle);
    // Clearing the handle keeps a second call from passing it to finish again.
    pending->handle = 0;
}
