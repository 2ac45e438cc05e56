// iq_alloc_keep.cpp - the allocator behind IQ_Alloc for a program that analyses one
// photograph after another on each of its threads (zriq measure).
//
// A photograph's large buffers (its pixels, their gray and turned views) are freed at the
// end of each analysis and asked for again, mostly at the same sizes, by the next one. From
// the standard allocator each is a fresh mapping of the kernel: every page faulted in and
// cleared again, and unmapped on free. Here a thread keeps the few large blocks it freed and
// hands them back for its next requests that fit, so a worker's photographs after the first
// reuse pages that are already mapped. A large request that none of them fits gives them all
// back first, so the peak stays that of the standard allocator. What a block holds when handed back
// is unspecified, as from malloc. Kept blocks are freed when their thread ends.
#include <stdint.h>
#include <stdlib.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "iq_alloc.h"

namespace {

// Each block starts with its usable size; the caller's bytes follow, aligned as malloc's.
constexpr size_t kHeader = 16;
// Smaller blocks are left to malloc, which keeps them in its own heap.
constexpr size_t kKeepFrom = size_t{4} << 20;
constexpr int kKeepAtMost = 8;

struct KeptBlocks {
    char* base[kKeepAtMost] = {};
    size_t size[kKeepAtMost] = {};
    int count = 0;
    ~KeptBlocks() {
        for (int i = 0; i < count; ++i) free(base[i]);
    }
};

thread_local KeptBlocks kept;

size_t SizeOf(const char* base) { return *reinterpret_cast<const size_t*>(base); }

}  // namespace

void* IQ_Alloc(size_t size) {
    if (size == 0) size = 1;
    if (size > static_cast<size_t>(-1) - kHeader) return nullptr;
    if (size >= kKeepFrom) {
        // The smallest kept block that holds the request, and at most twice its size, so
        // that a small request does not take the block a large one needs next.
        int best = -1;
        for (int i = 0; i < kept.count; ++i) {
            if (kept.size[i] >= size && kept.size[i] / 2 <= size &&
                (best < 0 || kept.size[i] < kept.size[best])) {
                best = i;
            }
        }
        if (best >= 0) {
            char* base = kept.base[best];
            --kept.count;
            kept.base[best] = kept.base[kept.count];
            kept.size[best] = kept.size[kept.count];
            return base + kHeader;
        }
        // None fits: the kept blocks go back before new memory is taken, so that a thread
        // never holds more at once than the standard allocator would.
        for (int i = 0; i < kept.count; ++i) free(kept.base[i]);
        kept.count = 0;
    }
    char* base = static_cast<char*>(malloc(size + kHeader));
    if (base == nullptr) return nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (size >= kKeepFrom) {
        // In 2 MiB pages where the kernel has them: a fault each 2 MiB instead of each 4 KiB.
        constexpr uintptr_t kHuge = uintptr_t{2} << 20;
        const uintptr_t lo = (reinterpret_cast<uintptr_t>(base) + kHuge - 1) & ~(kHuge - 1);
        const uintptr_t hi = (reinterpret_cast<uintptr_t>(base) + kHeader + size) & ~(kHuge - 1);
        if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
    }
#endif
    *reinterpret_cast<size_t*>(base) = size;
    return base + kHeader;
}

void IQ_Free(void* p) {
    if (p == nullptr) return;
    char* base = static_cast<char*>(p) - kHeader;
    const size_t size = SizeOf(base);
    if (size >= kKeepFrom) {
        if (kept.count == kKeepAtMost) {
            // Full: the smallest kept block makes room (large blocks cost the most to map).
            int smallest = 0;
            for (int i = 1; i < kept.count; ++i) {
                if (kept.size[i] < kept.size[smallest]) smallest = i;
            }
            if (kept.size[smallest] >= size) {
                free(base);
                return;
            }
            free(kept.base[smallest]);
            kept.base[smallest] = base;
            kept.size[smallest] = size;
            return;
        }
        kept.base[kept.count] = base;
        kept.size[kept.count] = size;
        ++kept.count;
        return;
    }
    free(base);
}
