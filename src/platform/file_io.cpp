// file_io.cpp - the part of the file layer both platforms share.
#include "platform/file_io.h"

#include <errno.h>

#include "platform/file_io_temp.h"

// Scrambles a seed into a repeatable six-character suffix, so retries need a new seed, and reduces
// open errors and writes to simple results.
void IQ_PutTempSuffix(char* out, uint64_t seed) {
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    uint64_t z = seed + 0x9E3779B97F4A7C15u;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    z ^= z >> 31;
    for (int i = 0; i < 6; ++i) {
        // Lowest base-36 digit first: a remainder of 27 gives '1'.
        out[i] = kChars[z % 36];
        z /= 36;
    }
    out[6] = 0;
}

IqStatus IQ_OpenErrorStatus(int error) { return error == ENOMEM ? IQ_NO_MEMORY : IQ_FAIL; }

bool IQ_WriteFully(FILE* file, const void* bytes, size_t size) {
    // One-byte items make fwrite count bytes, so size 0 succeeds.
    return fwrite(bytes, 1, size, file) == size;
}
