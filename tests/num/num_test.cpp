// num_test.cpp - the truncating conversion and the wrap-free bounds test.
#include <gtest/gtest.h>
#include <math.h>

#include "iq_alloc.h"
#include "iq_num.h"

namespace {

// Holds the numeric helpers and the array allocator to the inputs where a plain cast, sum or
// product would overflow. Truncation is checked first against a table and then against the 64-bit
// conversion in a sweep. The bounds and allocation tests use operands whose 32-bit result would
// look small and valid.
TEST(Trunc32, TruncatesTowardZeroAndKeepsTheLow32Bits) {
    // The fraction goes first, then the low 32 bits of the two's complement value stay: -1.5
    // becomes -1 and so 0xFFFFFFFF, and 2^32 + 7 becomes 7. NaN and the infinities are expected to
    // give 0.
    struct Case {
        double v;
        uint32_t want;
    } cases[] = {
        {0.0, 0u},
        {0.999, 0u},
        {-0.999, 0u},
        {255.999, 255u},
        {-1.0, 0xFFFFFFFFu},
        {-1.5, 0xFFFFFFFFu},
        {2147483647.9, 2147483647u},
        {2147483648.0, 2147483648u},
        {-2147483648.9, 2147483648u},
        {-2147483649.0, 2147483647u},
        {4294967295.5, 4294967295u},
        {4294967296.0, 0u},
        {4294967296.0 + 7.0, 7u},
        {-4294967297.0, 4294967295u},
        {9007199254740994.0, 2u},  // 2^53 + 2
        {1e300, 0u},
        {-1e300, 0u},
        {NAN, 0u},
        {INFINITY, 0u},
        {-INFINITY, 0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.v);
        EXPECT_EQ(IQ_Trunc32(c.v), c.want);
    }
}

TEST(Trunc32, AgreesWithTheWideConversionAcrossTheInt32Border) {
    // The uneven step varies the fractions, and the range crosses 2^31 on both sides while staying
    // far inside int64_t, where the reference cast is defined.
    for (double v = -4.0e9; v <= 4.0e9; v += 1.25e7 + 0.37) {
        const int64_t wide = static_cast<int64_t>(v);
        EXPECT_EQ(IQ_Trunc32(v), static_cast<uint32_t>(static_cast<uint64_t>(wide))) << v;
    }
}

TEST(FitsWithin, NeverWraps) {
    EXPECT_TRUE(IQ_FitsWithin(10, 5, 15));
    EXPECT_FALSE(IQ_FitsWithin(10, 6, 15));
    // Added in 32 bits, 0xFFFFFFFF + 2 would wrap to 1 and pass as below 100.
    EXPECT_FALSE(IQ_FitsWithin(0xFFFFFFFFu, 2, 100));
    EXPECT_TRUE(IQ_FitsWithin(0, 0, 0));
}

TEST(AllocArray, RefusesProductsBeyond32Bits) {
    // 0x10000 * 0x10000 is 2^32, one more than 32 bits can hold.
    EXPECT_EQ(IQ_AllocArray(0x10000u, 0x10000u), nullptr);
    EXPECT_EQ(IQ_AllocArray(0xFFFFFFFFFFFFFFFFull, 2), nullptr);
    // An empty array still gives a pointer, so null stays reserved for a refusal.
    void* p = IQ_AllocArray(0, 16);
    EXPECT_NE(p, nullptr);
    IQ_Free(p);
}

}  // namespace
