// fault_alloc.h - the test side of the allocation seam: fail a chosen call, count blocks.
#ifndef IQ_TEST_FAULT_ALLOC_H
#define IQ_TEST_FAULT_ALLOC_H

namespace iqtest {

// The n-th allocation from now fails (1 = the next one); later ones succeed again.
// 0 disarms.
void FailAllocationAfter(long n);

// True once the armed failure has fired (and until the next FailAllocationAfter).
bool AllocationFailureFired();

// Blocks taken through the seam and not yet returned.
long LiveBlocks();

// Allocations made through the seam since the program started.
long AllocationCalls();

// Bytes asked for through the seam since the program started (failed requests included).
unsigned long long RequestedBytes();

// The largest single request since the last ResetLargestRequest (or the start).
unsigned long long LargestRequest();
void ResetLargestRequest();

// Calls `hook` (null: none) at every allocation through the seam, before it is made: a way
// to look at what an operation holds open while it allocates.
void SetAllocationHook(void (*hook)());

// Runs `run` with the 1st, 2nd, ... allocation failing until a run completes without the
// armed failure firing; calls `check(n)` after each failing run. Returns the number of
// failing runs. `run` must leave nothing alive when it returns.
template <typename Run, typename Check>
long SweepAllocationFailures(Run run, Check check) {
    long n = 1;
    for (;; ++n) {
        FailAllocationAfter(n);
        run();
        bool fired = AllocationFailureFired();
        FailAllocationAfter(0);
        if (!fired) return n - 1;
        check(n);
    }
}

// For an operation known to make `total` allocations: runs `run` with the 1st to the 60th
// allocation failing in turn, then every `step`-th up to `total`, and after each run calls
// `check(n, fired, result)` with whether the armed failure fired and what `run()` returned.
template <typename Run, typename Check>
void SweepSomeAllocationFailures(long total, long step, Run run, Check check) {
    for (long n = 1; n <= total; n += n < 60 ? 1 : step) {
        FailAllocationAfter(n);
        const auto result = run();
        const bool fired = AllocationFailureFired();
        FailAllocationAfter(0);
        check(n, fired, result);
    }
}

}  // namespace iqtest

#endif  // IQ_TEST_FAULT_ALLOC_H
