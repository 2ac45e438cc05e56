// resolution_test.cpp - the readout of the three group values from tracked wedge rows.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include "readout/readout.h"

namespace {

// Checks how tracked wedge rows become the three group values. The fixture holds one context; a
// test sets the height, the span and the rows of some slots, and Compute then runs the readout
// into a pre-filled array. A table goes through one wedge at a time with every other slot empty,
// so that each value can be traced to its slot. The later tests fill several slots to check that a
// group takes the larger accepted wedge of its pair and reads 0 if it has none.
struct Rows {
    uint32_t start;
    uint32_t firstLoss;
    uint32_t end;
};

// It differs from 0 and from each value expected in this file, so an entry left alone cannot pass
// for a result.
constexpr uint32_t kUnset = 77;  // what the result array holds before the call

class ResolutionTest : public ::testing::Test {
protected:
    // Also called directly inside tests, because a zeroed context keeps rows, height or span of an
    // earlier case out of the next one.
    void SetUp() override { memset(&ctx_, 0, sizeof ctx_); }

    void SetRows(uint32_t slot, Rows rows) {
        ctx_.slots[slot].track.startRow = rows.start;
        ctx_.slots[slot].track.firstLossRow = rows.firstLoss;
        ctx_.slots[slot].track.endRow = rows.end;
    }

    void SetAllRows(Rows rows) {
        for (uint32_t k = 0; k < IQ_SLOT_COUNT; ++k) SetRows(k, rows);
    }

    // Runs the readout into a pre-filled array.
    void Compute() {
        for (uint32_t& v : results_) v = kUnset;
        // ASSERT_EQ only leaves this helper, not the calling test, which goes on to its own
        // checks.
        ASSERT_EQ(IQ_OK, IQ_ComputeResolution(&ctx_, results_));
    }

    AnalysisContext ctx_;
    uint32_t results_[3];
};

// ---- One wedge at a time ----

struct WedgeCase {
    const char* what;
    uint32_t height;
    // Shortest length the wedge may count with; 0.0 leaves the tracked length as it is.
    double chartSpan;
    uint32_t slot;
    Rows rows;
    uint32_t value;  // expected value of the slot's group; the other groups read 0
};

// With D = firstLoss - start and E = end - start + 1, the upright wedge 0 values follow (500 +
// 1500 * D / E) * (0.3 * height / E). Rows 10, 172, 333 at 1080 give D = 162, E = 324 and 1250. At
// 720 rows, D = 60 and E = 217 give 910.53, truncated to 910. Wedge 1 uses 100 + 500 * D / E
// instead. The diagonal group uses 500 + 500 * D / E and 100 + 500 * D / E, each times 0.707.
const WedgeCase kWedgeCases[] = {
    // 1080 rows, E = 324, D = 162, base 1.
    {"1080 g0 w0", 1080, 0.0, 0, {10, 172, 333}, 1250},
    {"1080 g0 w1", 1080, 0.0, 1, {10, 172, 333}, 350},
    {"1080 g1 w0", 1080, 0.0, 2, {10, 172, 333}, 1250},
    {"1080 g1 w1", 1080, 0.0, 3, {10, 172, 333}, 350},
    {"1080 g2 w0 (530.25)", 1080, 0.0, 4, {10, 172, 333}, 530},
    {"1080 g2 w1 (247.45)", 1080, 0.0, 5, {10, 172, 333}, 247},
    // 720 rows, truncated from 910.53, 237.15, 449.16, 167.67.
    {"720 g0 w0", 720, 0.0, 0, {40, 100, 256}, 910},
    {"720 g0 w1", 720, 0.0, 1, {40, 100, 256}, 237},
    {"720 g1 w0", 720, 0.0, 2, {40, 100, 256}, 910},
    {"720 g1 w1", 720, 0.0, 3, {40, 100, 256}, 237},
    {"720 g2 w0", 720, 0.0, 4, {40, 100, 256}, 449},
    {"720 g2 w1", 720, 0.0, 5, {40, 100, 256}, 167},
    // Limits of acceptance.
    {"E = 2 reads 202500: passed over", 1080, 0.0, 0, {10, 11, 11}, 0},
    {"exactly 10000 accepted", 1000, 0.0, 1, {0, 12, 14}, 10000},
    {"10001 passed over", 605, 0.0, 1, {0, 4, 6}, 0},
    {"loss never seen", 1080, 0.0, 0, {10, 0, 333}, 0},
    {"loss row at the start row", 1080, 0.0, 0, {10, 10, 333}, 0},
    {"end row at the start row", 1080, 0.0, 0, {10, 172, 10}, 0},
    {"end row above the start row", 1080, 0.0, 0, {10, 172, 9}, 0},
    // 4294967437.5: its low 32 bits (141) would pass the limit.
    {"reading at or above 2^32", 22906493, 0.0, 0, {10, 11, 11}, 0},
    // A short tracked length is raised to the chart's own span.
    {"E = 2 raised to 324", 1080, 324.0, 0, {10, 11, 11}, 504},
    {"E = 324 raised to 648", 1080, 648.0, 0, {10, 172, 333}, 437},
    {"E at the span unchanged", 1080, 324.0, 0, {10, 172, 333}, 1250},
    {"diagonal E = 2 raised to 324 * 0.707", 1080, 324.0, 4, {10, 11, 11}, 502},
    {"diagonal w1 E = 2 raised", 1080, 324.0, 5, {10, 11, 11}, 102},
    {"diagonal E = 300 above 324 * 0.707", 1080, 324.0, 4, {10, 110, 309}, 509},
    // e - s + 1 wraps to 0; the span keeps the division finite.
    {"wrapped E raised to the span", 1080, 324.0, 0, {0, 162, 0xFFFFFFFFu}, 1250},
    {"wrapped E without a span", 1080, 0.0, 0, {0, 162, 0xFFFFFFFFu}, 0},
};

TEST_F(ResolutionTest, ValueOfOneWedge) {
    for (const WedgeCase& c : kWedgeCases) {
        SCOPED_TRACE(c.what);
        // The fixture is set up once per test, not per table row, so the context has to be cleared
        // here.
        SetUp();
        ctx_.color.height = c.height;
        ctx_.chartSpan = c.chartSpan;
        SetRows(c.slot, c.rows);
        Compute();
        // Slots come in pairs: 0 and 1 feed group 0, 2 and 3 group 1, 4 and 5 group 2.
        const uint32_t group = c.slot / 2;
        for (uint32_t g = 0; g < 3; ++g) {
            EXPECT_EQ(g == group ? c.value : 0u, results_[g]) << "group " << g;
        }
    }
}

// ---- Whole readout ----

TEST_F(ResolutionTest, SameRowsInEverySlotGiveTheLargerWedge) {
    ctx_.color.height = 1080;
    // Both wedges of a pair are accepted here, 1250 against 350 upright and 530 against 247
    // diagonal, and the group shows the larger.
    SetAllRows({10, 172, 333});
    Compute();
    EXPECT_EQ(1250u, results_[0]);
    EXPECT_EQ(1250u, results_[1]);
    EXPECT_EQ(530u, results_[2]);

    SetUp();
    ctx_.color.height = 720;
    SetAllRows({40, 100, 256});
    Compute();
    EXPECT_EQ(910u, results_[0]);
    EXPECT_EQ(910u, results_[1]);
    EXPECT_EQ(449u, results_[2]);
}

TEST_F(ResolutionTest, WedgePassedOverLeavesTheOtherOne) {
    ctx_.color.height = 1080;
    // The rejected reading is the larger one, so a maximum taken before the limit check would lose
    // the 350 of slot 1.
    SetRows(0, {10, 11, 11});    // 202500: passed over
    SetRows(1, {10, 172, 333});  // 350
    SetRows(4, {10, 0, 333});    // never lost
    SetRows(5, {10, 172, 333});  // 247
    Compute();
    EXPECT_EQ(350u, results_[0]);
    EXPECT_EQ(0u, results_[1]);
    EXPECT_EQ(247u, results_[2]);
}

TEST_F(ResolutionTest, NothingAcceptedWritesZeros) {
    ctx_.color.height = 1080;
    // The height is valid but no slot has a loss row; the call still succeeds and must overwrite
    // kUnset with 0.
    Compute();
    EXPECT_EQ(0u, results_[0]);
    EXPECT_EQ(0u, results_[1]);
    EXPECT_EQ(0u, results_[2]);
}

TEST_F(ResolutionTest, MissingPointerWritesNothing) {
    ctx_.color.height = 1080;
    // The rows would give real values, so only the null argument can be what keeps the array
    // unchanged.
    SetAllRows({10, 172, 333});
    uint32_t results[3] = {kUnset, kUnset, kUnset};
    EXPECT_EQ(IQ_BAD_PARAM, IQ_ComputeResolution(nullptr, results));
    for (uint32_t v : results) EXPECT_EQ(kUnset, v);
    EXPECT_EQ(IQ_BAD_PARAM, IQ_ComputeResolution(&ctx_, nullptr));
}

}  // namespace
