// readout_detail_test.cpp - the readout's per-wedge decisions: one body with the plain
// readout, so the values always agree.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include "readout/readout.h"

namespace {

// Runs the plain and the detailed readout on the same hand-built context and requires identical
// values from both. Each table row sets the tracked rows of slot 0 and names the decision expected
// for it, while the other slots stay zeroed. Accepted and above-limit wedges also have their value
// compared, since those two carry a reading. A last test covers null arguments, of which only the
// readings array may be missing.
struct DecisionCase {
    const char* what;
    uint32_t height;
    uint32_t start, firstLoss, end;
    // When two reasons apply, the loss is reported first: rows 10, 5, 5 have neither a loss below
    // the start nor a length, and the expected decision is IQ_READ_NO_LOSS.
    int32_t decision;
    uint32_t value;  // for accepted and above-limit wedges
};

// Slot 0 (500 + 1500 scale) of a context holding only these rows.
const DecisionCase kCases[] = {
    {"accepted 1250", 1080, 10, 172, 333, IQ_READ_ACCEPTED, 1250},
    {"never lost", 1080, 10, 0, 333, IQ_READ_NO_LOSS, 0},
    {"loss at the start row", 1080, 10, 10, 333, IQ_READ_NO_LOSS, 0},
    {"no tracked length", 1080, 10, 172, 10, IQ_READ_NO_END, 0},
    {"no loss and no length: the loss is told", 1080, 10, 5, 5, IQ_READ_NO_LOSS, 0},
    {"202500 is beyond any scale", 1080, 10, 11, 11, IQ_READ_ABOVE_LIMIT, 202500},
};

TEST(ReadoutDetail, DecisionPerWedgeAndTheSameValues) {
    for (const DecisionCase& c : kCases) {
        SCOPED_TRACE(c.what);
        AnalysisContext ctx;
        memset(&ctx, 0, sizeof ctx);
        ctx.color.height = c.height;
        ctx.slots[0].track.startRow = c.start;
        ctx.slots[0].track.firstLossRow = c.firstLoss;
        ctx.slots[0].track.endRow = c.end;
        // The two arrays start out different, so the memcmp below can only match if both calls
        // wrote all three values.
        uint32_t plain[3] = {9, 9, 9};
        uint32_t detailed[3] = {8, 8, 8};
        WedgeReading readings[IQ_SLOT_COUNT];
        // The fill pattern makes a decision that was not written stand out from a real one.
        memset(readings, 0x5A, sizeof readings);
        ASSERT_EQ(IQ_ComputeResolution(&ctx, plain), IQ_OK);
        ASSERT_EQ(IQ_ComputeResolutionDetail(&ctx, detailed, readings), IQ_OK);
        EXPECT_EQ(memcmp(plain, detailed, sizeof plain), 0);
        EXPECT_EQ(readings[0].decision, c.decision);
        if (c.decision == IQ_READ_ACCEPTED || c.decision == IQ_READ_ABOVE_LIMIT) {
            EXPECT_EQ(readings[0].value, c.value);
            // The reading keeps its fraction and the value is that reading truncated, so it must
            // lie in [value, value + 1).
            EXPECT_GE(readings[0].reading, static_cast<double>(c.value));
            EXPECT_LT(readings[0].reading, static_cast<double>(c.value) + 1.0);
        }
        // An above-limit wedge still shows its value in the details but gives nothing to the
        // group. Slot 1, the other wedge of group 0, has no loss, so the group falls to 0.
        EXPECT_EQ(plain[0], c.decision == IQ_READ_ACCEPTED ? c.value : 0u);
        // The other slots hold zero rows: never lost.
        for (uint32_t k = 1; k < IQ_SLOT_COUNT; ++k) {
            EXPECT_EQ(readings[k].decision, IQ_READ_NO_LOSS) << "slot " << k;
        }
    }
}

TEST(ReadoutDetail, MissingPointersWriteNothing) {
    AnalysisContext ctx;
    memset(&ctx, 0, sizeof ctx);
    uint32_t r[3] = {1, 2, 3};
    WedgeReading readings[IQ_SLOT_COUNT];
    EXPECT_EQ(IQ_ComputeResolutionDetail(nullptr, r, readings), IQ_BAD_PARAM);
    EXPECT_EQ(IQ_ComputeResolutionDetail(&ctx, nullptr, readings), IQ_BAD_PARAM);
    // This check has to stand before the next call, which succeeds and may write r.
    EXPECT_EQ(r[0], 1u);
    EXPECT_EQ(IQ_ComputeResolutionDetail(&ctx, r, nullptr), IQ_OK);  // readings are optional
}

}  // namespace
