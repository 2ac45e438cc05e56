// iq_num.h - integer and floating helpers that keep every result bit-exact.
#ifndef IQ_NUM_H
#define IQ_NUM_H

#include <math.h>
#include <stdint.h>

// The 32-bit limits: the largest unsigned 32-bit value, which every size, count and offset of
// the analysis stays within, and 2^32 as a double.
constexpr uint64_t IQ_MAX32 = 0xFFFFFFFFu;
constexpr double IQ_TWO_TO_32 = 4294967296.0;

// Narrows to 8 bits on purpose: the analysis keeps line counts modulo 256.
inline uint8_t IQ_U8(uint32_t v) { return static_cast<uint8_t>(v & 0xFFu); }

// Truncates toward zero and keeps the low 32 bits of the integral value, so -1.5 gives
// 0xFFFFFFFF and 2^32 + 7 gives 7. NaN and infinities give 0. Defined for every double:
// fmod is exact, and its result lies within (-2^32, 2^32) before it is made non-negative.
inline uint32_t IQ_Trunc32(double v) {
    // Within the int32 range the conversion itself truncates toward zero, and the signed to
    // unsigned step is the wrap meant here; this is the path of nearly every call.
    if (v > -2147483649.0 && v < 2147483648.0) {
        return static_cast<uint32_t>(static_cast<int32_t>(v));
    }
    if (!isfinite(v)) return 0;
    double t = fmod(trunc(v), IQ_TWO_TO_32);
    if (t < 0.0) t += IQ_TWO_TO_32;
    return static_cast<uint32_t>(t);
}

// Unsigned 32-bit value as a double (exact).
inline double IQ_Dbl(uint32_t v) { return static_cast<double>(v); }

// x + len <= limit, evaluated without wrap.
inline bool IQ_FitsWithin(uint32_t x, uint32_t len, uint32_t limit) {
    return static_cast<uint64_t>(x) + len <= limit;
}

#endif  // IQ_NUM_H
