// fault_alloc.cpp - IQ_Alloc for the tests: the standard allocator, counters of live blocks
// and requested bytes, and a switch that fails one chosen call.
#include "fault_alloc.h"

#include <stdlib.h>

#include "iq_alloc.h"

namespace {
long g_countdown = 0;  // > 0: calls left until the one that fails
bool g_fired = false;
long g_live = 0;
long g_calls = 0;
unsigned long long g_requested = 0;
unsigned long long g_largest = 0;
void (*g_hook)() = nullptr;
}  // namespace

void* IQ_Alloc(size_t size) {
    ++g_calls;
    if (g_hook != nullptr) g_hook();
    g_requested += size;
    if (size > g_largest) g_largest = size;
    if (g_countdown > 0 && --g_countdown == 0) {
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
