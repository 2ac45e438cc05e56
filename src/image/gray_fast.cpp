// gray_fast.cpp - the gray conversion of packed B G R pixels in integer arithmetic, byte for
// byte what the double formula gives.
//
// The double value (G * 0.587 + R * 0.299) + B * 0.114 differs from the exact sum
// S / 1000, S = 587 G + 299 R + 114 B, by rounding errors far below 10^-12. When S is not a
// multiple of 1000 the exact sum lies at least 0.001 away from any integer, so truncating
// the double gives floor(S / 1000) in every such case. When S is a multiple of 1000 (every
// pure gray pixel is one) the double lands on or just beside the integer S / 1000 and may
// truncate to one less; those pixels take the double formula itself. Every one of the 2^24
// colours is checked against the double formula by the tests.
#include "image/gray.h"
#include "iq_num.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// SSSE3 (pshufb) where the compiler can build it beside the SSE2 code; used when the
// processor has it, found at run time.
#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define IQ_GRAY_SSSE3 1
#include <tmmintrin.h>
#endif

namespace {

// The double formula, in the order and with the constants of the reference conversion.
inline uint8_t GrayOfDouble(uint32_t b, uint32_t g, uint32_t r) {
    const double v = (IQ_Dbl(g) * 0.587 + IQ_Dbl(r) * 0.299) + IQ_Dbl(b) * 0.114;
    return IQ_U8(IQ_Trunc32(v));
}

#if defined(__SSE2__)

// Gray of the pure gray pixel (v, v, v): the double formula's value, v or v - 1. Checked
// against the formula by the tests.
constexpr uint8_t kGrayOfGray[256] = {
    0,   0,   1,   3,   3,   5,   6,   7,   7,   9,   10,  10,  12,  12,  14,  15,  15,  17,  18,
    19,  20,  21,  21,  23,  24,  25,  25,  26,  28,  29,  30,  31,  31,  33,  34,  35,  36,  37,
    38,  38,  40,  41,  42,  43,  43,  45,  46,  47,  48,  49,  50,  50,  51,  53,  53,  55,  56,
    56,  58,  58,  60,  60,  62,  63,  63,  65,  66,  67,  68,  69,  70,  71,  72,  73,  74,  75,
    76,  77,  77,  79,  80,  80,  82,  83,  84,  85,  86,  87,  87,  89,  90,  90,  92,  93,  94,
    94,  96,  97,  98,  99,  100, 100, 101, 103, 103, 105, 106, 107, 107, 109, 110, 111, 112, 113,
    113, 114, 116, 117, 117, 119, 120, 121, 121, 123, 124, 125, 126, 126, 127, 129, 130, 131, 132,
    133, 134, 135, 136, 137, 138, 139, 140, 141, 142, 142, 144, 145, 146, 147, 148, 148, 150, 151,
    152, 153, 154, 155, 155, 156, 158, 159, 160, 161, 161, 163, 164, 165, 166, 167, 168, 168, 170,
    171, 172, 173, 174, 174, 175, 177, 178, 179, 180, 181, 181, 182, 184, 185, 186, 187, 188, 189,
    189, 191, 192, 193, 194, 194, 196, 197, 198, 199, 200, 201, 201, 202, 203, 205, 206, 207, 207,
    208, 210, 211, 212, 213, 214, 215, 215, 217, 218, 219, 220, 221, 222, 222, 224, 224, 226, 227,
    227, 229, 229, 231, 232, 233, 234, 234, 235, 237, 238, 238, 240, 240, 242, 243, 243, 245, 246,
    247, 248, 248, 250, 250, 252, 253, 253, 255,
};

// Pixels per step of the vector loop: six 16-byte loads.
constexpr uint32_t kBlock = 32;

// Turns 96 bytes of packed B G R pixels (v[0] .. v[5] in memory order) into planes: v[0], v[1]
// the blue bytes of pixels 0-15 and 16-31, v[2], v[3] the green, v[4], v[5] the red. Each
// round interleaves register i with register i + 3; five rounds sort the bytes by channel.
inline void Deinterleave(__m128i v[6]) {
    for (int round = 0; round < 5; ++round) {
        const __m128i a0 = _mm_unpacklo_epi8(v[0], v[3]);
        const __m128i a1 = _mm_unpackhi_epi8(v[0], v[3]);
        const __m128i a2 = _mm_unpacklo_epi8(v[1], v[4]);
        const __m128i a3 = _mm_unpackhi_epi8(v[1], v[4]);
        const __m128i a4 = _mm_unpacklo_epi8(v[2], v[5]);
        const __m128i a5 = _mm_unpackhi_epi8(v[2], v[5]);
        v[0] = a0;
        v[1] = a1;
        v[2] = a2;
        v[3] = a3;
        v[4] = a4;
        v[5] = a5;
    }
}

// floor(S / 1000) of eight pixels (16-bit channels), and in `exact` the lanes whose S is a
// multiple of 1000. S < 2^18, so S / 8 < 2^15 fits a 16-bit lane, and floor(S / 1000) =
// floor(floor(S / 8) / 125) = (floor(S / 8) * 33555) >> 22 for every S / 8 up to 59000.
inline __m128i Quotient8(__m128i b, __m128i g, __m128i r, __m128i* exact) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i wGreenRed = _mm_set1_epi32(587 | (299 << 16));
    const __m128i blue = _mm_mullo_epi16(b, _mm_set1_epi16(114));  // at most 29070
    __m128i sumLo = _mm_madd_epi16(_mm_unpacklo_epi16(g, r), wGreenRed);
    __m128i sumHi = _mm_madd_epi16(_mm_unpackhi_epi16(g, r), wGreenRed);
    sumLo = _mm_add_epi32(sumLo, _mm_unpacklo_epi16(blue, zero));
    sumHi = _mm_add_epi32(sumHi, _mm_unpackhi_epi16(blue, zero));
    const __m128i eighth = _mm_packs_epi32(_mm_srli_epi32(sumLo, 3), _mm_srli_epi32(sumHi, 3));
    const __m128i mul = _mm_set1_epi16(static_cast<int16_t>(33555 - 65536));  // 33555 unsigned
    const __m128i q = _mm_srli_epi16(_mm_mulhi_epu16(eighth, mul), 6);
    // 0 <= S - 1000 q < 1000, so S is a multiple of 1000 exactly when the low 16 bits agree.
    const __m128i low = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(g, _mm_set1_epi16(587)),
                                                    _mm_mullo_epi16(r, _mm_set1_epi16(299))),
                                      blue);
    *exact = _mm_cmpeq_epi16(low, _mm_mullo_epi16(q, _mm_set1_epi16(1000)));
    return q;
}

// The double formula for four pixels (32-bit channels), two lanes at a time.
inline __m128i DoubleFormula4(__m128i b, __m128i g, __m128i r) {
    const __m128d wg = _mm_set1_pd(0.587);
    const __m128d wr = _mm_set1_pd(0.299);
    const __m128d wb = _mm_set1_pd(0.114);
    const __m128d vLo = _mm_add_pd(
        _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(g), wg), _mm_mul_pd(_mm_cvtepi32_pd(r), wr)),
        _mm_mul_pd(_mm_cvtepi32_pd(b), wb));
    const __m128i g2 = _mm_srli_si128(g, 8);
    const __m128i r2 = _mm_srli_si128(r, 8);
    const __m128i b2 = _mm_srli_si128(b, 8);
    const __m128d vHi = _mm_add_pd(
        _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(g2), wg), _mm_mul_pd(_mm_cvtepi32_pd(r2), wr)),
        _mm_mul_pd(_mm_cvtepi32_pd(b2), wb));
    // Values lie in [0, 256): the truncating conversion is the reference's truncation.
    return _mm_unpacklo_epi64(_mm_cvttpd_epi32(vLo), _mm_cvttpd_epi32(vHi));
}

// The double formula for eight pixels (16-bit channels), as 16-bit results.
inline __m128i DoubleFormula8(__m128i b, __m128i g, __m128i r) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i lo = DoubleFormula4(_mm_unpacklo_epi16(b, zero), _mm_unpacklo_epi16(g, zero),
                                      _mm_unpacklo_epi16(r, zero));
    const __m128i hi = DoubleFormula4(_mm_unpackhi_epi16(b, zero), _mm_unpackhi_epi16(g, zero),
                                      _mm_unpackhi_epi16(r, zero));
    return _mm_packs_epi32(lo, hi);
}

// Gray of sixteen pixels given as channel planes, stored at `out`.
inline void Gray16(__m128i b, __m128i g, __m128i r, uint8_t* out) {
    // Rendered charts and saturated areas are pure gray throughout: one table entry each.
    const __m128i same = _mm_and_si128(_mm_cmpeq_epi8(b, g), _mm_cmpeq_epi8(g, r));
    if (_mm_movemask_epi8(same) == 0xFFFF) {
        alignas(16) uint8_t lanes[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(lanes), b);
        for (int k = 0; k < 16; ++k) out[k] = kGrayOfGray[lanes[k]];
        return;
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i bLo = _mm_unpacklo_epi8(b, zero);
    const __m128i gLo = _mm_unpacklo_epi8(g, zero);
    const __m128i rLo = _mm_unpacklo_epi8(r, zero);
    const __m128i bHi = _mm_unpackhi_epi8(b, zero);
    const __m128i gHi = _mm_unpackhi_epi8(g, zero);
    const __m128i rHi = _mm_unpackhi_epi8(r, zero);
    __m128i exactLo;
    __m128i exactHi;
    __m128i qLo = Quotient8(bLo, gLo, rLo, &exactLo);
    __m128i qHi = Quotient8(bHi, gHi, rHi, &exactHi);
    // Lanes whose sum is a multiple of 1000 take the double formula (whole halves at once).
    if (_mm_movemask_epi8(exactLo) != 0) qLo = DoubleFormula8(bLo, gLo, rLo);
    if (_mm_movemask_epi8(exactHi) != 0) qHi = DoubleFormula8(bHi, gHi, rHi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(qLo, qHi));
}

// Gray of the kBlock pixels from pixel i on.
inline void Gray32(const uint8_t* bgr, uint8_t* gray, uint32_t i) {
    const uint8_t* p = bgr + static_cast<size_t>(i) * 3;
    __m128i v[6];
    for (int k = 0; k < 6; ++k)
        v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    Deinterleave(v);
    Gray16(v[0], v[2], v[4], gray + i);
    Gray16(v[1], v[3], v[5], gray + i + 16);
}

#if defined(IQ_GRAY_SSSE3)

// The pure gray levels whose value is one less (kGrayOfGray[v] = v - 1), as bits: bit l of
// low[h] (l < 8) or of high[h] (l >= 8) for level 16 h + l.
struct CorrectionBits {
    uint8_t low[16];
    uint8_t high[16];
};

constexpr CorrectionBits MakeCorrectionBits() {
    CorrectionBits t = {};
    for (uint32_t v = 0; v < 256; ++v) {
        if (kGrayOfGray[v] == v) continue;
        const uint32_t h = v >> 4;
        const uint32_t l = v & 15u;
        if (l < 8) {
            t.low[h] = static_cast<uint8_t>(t.low[h] | (1u << l));
        } else {
            t.high[h] = static_cast<uint8_t>(t.high[h] | (1u << (l - 8)));
        }
    }
    return t;
}

constexpr CorrectionBits kCorrection = MakeCorrectionBits();

// Every entry is v or v - 1, so one bit per level says which.
constexpr bool OneBitPerLevel() {
    for (uint32_t v = 0; v < 256; ++v) {
        if (kGrayOfGray[v] != v && kGrayOfGray[v] + 1u != v) return false;
    }
    return true;
}
static_assert(OneBitPerLevel(), "a pure gray level off by more than one");

// Channel k of 16 packed pixels (48 bytes at p): three byte gathers joined.
__attribute__((target("ssse3"))) inline __m128i Channel16(const __m128i a, const __m128i b,
                                                          const __m128i c, int k) {
    alignas(16) static constexpr int8_t kMasks[3][3][16] = {
        {{0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
         {-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1},
         {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13}},
        {{1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
         {-1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1},
         {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14}},
        {{2, 5, 8, 11, 14, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1},
         {-1, -1, -1, -1, -1, 1, 4, 7, 10, 13, -1, -1, -1, -1, -1, -1},
         {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 3, 6, 9, 12, 15}},
    };
    const __m128i* m = reinterpret_cast<const __m128i*>(kMasks[k]);
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(a, _mm_load_si128(m)),
                                     _mm_shuffle_epi8(b, _mm_load_si128(m + 1))),
                        _mm_shuffle_epi8(c, _mm_load_si128(m + 2)));
}

// Gray of 16 pure gray pixels of levels v: v, less one where kCorrection has the level's bit.
__attribute__((target("ssse3"))) inline __m128i PureGray16(__m128i v) {
    alignas(16) static constexpr uint8_t kBits[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                                      1, 2, 4, 8, 16, 32, 64, 128};
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i lo = _mm_and_si128(v, nibble);
    const __m128i hi = _mm_and_si128(_mm_srli_epi16(v, 4), nibble);
    const __m128i low =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kCorrection.low)), hi);
    const __m128i high =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(kCorrection.high)), hi);
    const __m128i upper = _mm_cmpgt_epi8(lo, _mm_set1_epi8(7));
    const __m128i bits = _mm_or_si128(_mm_and_si128(upper, high), _mm_andnot_si128(upper, low));
    const __m128i bit =
        _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(kBits)), lo);
    const __m128i less = _mm_cmpeq_epi8(_mm_and_si128(bits, bit), bit);  // 0xFF: one less
    return _mm_add_epi8(v, less);
}

// Gray of the 16 pixels from pixel i on.
__attribute__((target("ssse3"))) inline void Gray16Ssse3(const uint8_t* bgr, uint8_t* gray,
                                                         uint32_t i) {
    const uint8_t* p = bgr + static_cast<size_t>(i) * 3;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    const __m128i blue = Channel16(a, b, c, 0);
    const __m128i green = Channel16(a, b, c, 1);
    const __m128i red = Channel16(a, b, c, 2);
    const __m128i same = _mm_and_si128(_mm_cmpeq_epi8(blue, green), _mm_cmpeq_epi8(green, red));
    __m128i* out = reinterpret_cast<__m128i*>(gray + i);
    if (_mm_movemask_epi8(same) == 0xFFFF) {
        _mm_storeu_si128(out, PureGray16(blue));
        return;
    }
    Gray16(blue, green, red, gray + i);
}

__attribute__((target("ssse3"))) void GrayRunSsse3(const uint8_t* bgr, uint8_t* gray,
                                                   uint32_t count) {
    uint32_t i = 0;
    for (; count - i >= 16; i += 16) Gray16Ssse3(bgr, gray, i);
    if (i < count) Gray16Ssse3(bgr, gray, count - 16);  // the last 16, again where shared
}

#endif  // IQ_GRAY_SSSE3

#else

constexpr uint32_t kBlock = 1;

// floor(S / 1000), or the double formula where S is a multiple of 1000.
inline uint8_t GrayOfInteger(uint32_t b, uint32_t g, uint32_t r) {
    const uint32_t s = 587 * g + 299 * r + 114 * b;
    const uint32_t q = s / 1000;
    if (q * 1000 == s) return GrayOfDouble(b, g, r);
    return static_cast<uint8_t>(q);
}

#endif

}  // namespace

// ---- IQ_GrayPixels ----

IqStatus IQ_GrayPixelsWith(uint32_t kernel, const uint8_t* bgr, uint8_t* gray, uint32_t count) {
    if ((bgr == nullptr || gray == nullptr) && count != 0) return IQ_BAD_PARAM;
    if (kernel > IQ_GRAY_KERNEL_SSSE3) return IQ_BAD_PARAM;
    uint32_t i = 0;
#if defined(__SSE2__)
#if defined(IQ_GRAY_SSSE3)
    if (kernel != IQ_GRAY_KERNEL_SSE2 && count >= 16 && __builtin_cpu_supports("ssse3")) {
        GrayRunSsse3(bgr, gray, count);
        return IQ_OK;
    }
#endif
    for (; count - i >= kBlock; i += kBlock) Gray32(bgr, gray, i);
    // A run of at least one block ends with the block that ends at its last pixel: the
    // pixels it shares with the one before get the same values again.
    if (i < count && count >= kBlock) {
        Gray32(bgr, gray, count - kBlock);
        i = count;
    }
    for (; i < count; ++i) {
        const uint8_t* p = bgr + static_cast<size_t>(i) * 3;
        gray[i] = GrayOfDouble(p[0], p[1], p[2]);
    }
#else
    (void)kBlock;
    for (; i < count; ++i) {
        const uint8_t* p = bgr + static_cast<size_t>(i) * 3;
        gray[i] = GrayOfInteger(p[0], p[1], p[2]);
    }
#endif
    return IQ_OK;
}

IqStatus IQ_GrayPixels(const uint8_t* bgr, uint8_t* gray, uint32_t count) {
    return IQ_GrayPixelsWith(IQ_GRAY_KERNEL_BEST, bgr, gray, count);
}
