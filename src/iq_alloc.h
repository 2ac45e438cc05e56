// iq_alloc.h - the one door through which the library takes and returns memory.
//
// Resolved at link time: iq_alloc.cpp (the standard allocator) goes into the shared library,
// the tools and the benchmarks; the tests link a version that can fail any chosen call.
#ifndef IQ_ALLOC_H
#define IQ_ALLOC_H

#include <stddef.h>
#include <stdint.h>

#include "iq_num.h"

// Returns a block of at least `size` bytes, or null. A size of 0 gives a valid, unique block,
// so an empty buffer is never mistaken for a failed allocation.
void* IQ_Alloc(size_t size);

// Returns a block from IQ_Alloc to the allocator; null is ignored.
void IQ_Free(void* p);

// `count` elements of `size` bytes, or null when the product does not fit in 32 bits.
inline void* IQ_AllocArray(uint64_t count, uint64_t size) {
    uint64_t bytes = count * size;
    if (size != 0 && bytes / size != count) return nullptr;
    if (bytes > IQ_MAX32) return nullptr;
    return IQ_Alloc(static_cast<size_t>(bytes));
}

// Frees *p and sets it to null.
template <typename T>
inline void IQ_FreeNull(T** p) {
    IQ_Free(*p);
    *p = nullptr;
}

#endif  // IQ_ALLOC_H
