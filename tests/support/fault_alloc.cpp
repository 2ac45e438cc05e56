// fault_alloc.cpp - IQ_Alloc for the tests: the standard allocator, counters of live blocks
// and requested bytes, and a switch that fails one chosen call. The counters are atomic, so
// that a measurement handing works to threads of its caller's counts them all and fails the
// chosen call once (which call that is then depends on the threads' order; the allocation
// sweeps run without workers).
#include "fault_alloc.h"

#include <stdlib.h>

#include <atomic>

#include "iq_alloc.h"

namespace {
std::atomic<long> g_countdown{0};  // > 0: calls left until the one that fails
std::atomic<bool> g_fired{false};
std::atomic<long> g_live{0};
std::atomic<long> g_calls{0};
std::atomic<unsigned long long> g_requested{0};
std::atomic<unsigned long long> g_largest{0};
std::atomic<void (*)()> g_hook{nullptr};
}  // namespace

void* IQ_Alloc(size_t size) {
    g_calls.fetch_add(1);
    void (*hook)() = g_hook.load();
    if (hook != nullptr) hook();
    g_requested.fetch_add(size);
    unsigned long long largest = g_largest.load();
    while (size > largest && !g_largest.compare_exchange_weak(largest, size)) {
    }
    // Exactly one call takes the countdown from 1 to 0.
    long left = g_countdown.load();
    while (left > 0 && !g_countdown.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 1) {
        g_fired.store(true);
        return nullptr;
    }
    void* p = malloc(size == 0 ? 1 : size);
    if (p != nullptr) g_live.fetch_add(1);
    return p;
}

void IQ_Free(void* p) {
    if (p == nullptr) return;
    g_live.fetch_sub(1);
    free(p);
}

namespace iqtest {

void FailAllocationAfter(long n) {
    g_countdown.store(n);
    g_fired.store(false);
}

bool AllocationFailureFired() { return g_fired.load(); }

long LiveBlocks() { return g_live.load(); }

long AllocationCalls() { return g_calls.load(); }

unsigned long long RequestedBytes() { return g_requested.load(); }

unsigned long long LargestRequest() { return g_largest.load(); }

void ResetLargestRequest() { g_largest.store(0); }

void SetAllocationHook(void (*hook)()) { g_hook.store(hook); }

}  // namespace iqtest
