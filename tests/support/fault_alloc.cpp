// fault_alloc.cpp - IQ_Alloc for the tests: the standard allocator, counters of live blocks
// and requested bytes, and a switch that fails one chosen call.
#include "fault_alloc.h"

#include <stdlib.h>

#include <atomic>

#include "iq_alloc.h"

namespace {
// Atomic: the library may allocate on the caller's worker threads.
std::atomic<long> g_countdown{0};  // > 0: calls left until the one that fails
std::atomic<bool> g_fired{false};
std::atomic<long> g_live{0};
std::atomic<long> g_calls{0};
std::atomic<unsigned long long> g_requested{0};
std::atomic<unsigned long long> g_largest{0};
void (*g_hook)() = nullptr;
}  // namespace

void* IQ_Alloc(size_t size) {
    ++g_calls;
    if (g_hook != nullptr) g_hook();
    g_requested += size;
    unsigned long long largest = g_largest.load();
    while (size > largest && !g_largest.compare_exchange_weak(largest, size)) {
    }
    // Exactly one call takes the count from 1 to 0.
    long left = g_countdown.load();
    while (left > 0 && !g_countdown.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 1) {
        g_fired = true;
        return nullptr;
    }
    void* p = malloc(size == 0 ? 1 : size);
    if (p != nullptr) ++g_live;
    return p;
}

void IQ_Free(void* p) {
    if (p == nullptr) return;
    --g_live;
    free(p);
}

namespace iqtest {

void FailAllocationAfter(long n) {
    g_countdown = n;
    g_fired = false;
}

bool AllocationFailureFired() { return g_fired; }

long LiveBlocks() { return g_live; }

long AllocationCalls() { return g_calls; }

unsigned long long RequestedBytes() { return g_requested; }

unsigned long long LargestRequest() { return g_largest; }

void ResetLargestRequest() { g_largest = 0; }

void SetAllocationHook(void (*hook)()) { g_hook = hook; }

}  // namespace iqtest
