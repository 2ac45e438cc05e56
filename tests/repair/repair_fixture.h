// repair_fixture.h - small wedge images with hand-made edge tables for the repair tests.
#ifndef IQ_TEST_REPAIR_FIXTURE_H
#define IQ_TEST_REPAIR_FIXTURE_H

#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <vector>

#include "context/context.h"
#include "fault_alloc.h"
#include "iq_alloc.h"
#include "repair/repair.h"
#include "repair/repair_steps.h"

namespace iqtest {

// One planned edit as the tests compare it.
struct Edit {
    uint32_t x;
    uint32_t y;
    uint32_t value;
    bool operator==(const Edit& o) const { return x == o.x && y == o.y && value == o.value; }
};

inline std::ostream& operator<<(std::ostream& os, const Edit& e) {
    return os << "(" << e.x << ", " << e.y << ", " << e.value << ")";
}

// A wedge image owned by the test and a track in slot 0 of a context. The edge table
// (arrays of expectedEdges + 1 columns from trackFromRow on) and the edit list are built
// through the allocation seam exactly as the tracker and the context build them, so
// IQ_ReleaseContext frees them.
class Wedge {
public:
    Wedge(uint32_t width, uint32_t height, uint8_t expected, uint32_t trackFrom,
          uint8_t background = 200, uint32_t group = 0)
        : pixels_(static_cast<size_t>(width) * height, background) {
        image_.width = width;
        image_.height = height;
        image_.pixels = pixels_.data();
        WedgeTrack& t = ctx_.slots[0].track;
        t.expectedEdges = expected;
        t.group = group;
        t.trackFromRow = trackFrom;
        t.startRow = trackFrom >= 4 ? trackFrom - 4 : 0;
        t.endRow = height - 1;
        t.meanGray = background;
        t.rowCapacity = height;
        t.edits = static_cast<PixelEdit*>(IQ_Alloc(sizeof(PixelEdit)));
        memset(t.edits, 0, sizeof(PixelEdit));
        t.edits->prev = t.edits;
        t.edits->next = t.edits;
        t.edgeCounts = static_cast<uint8_t*>(IQ_Alloc(height));
        memset(t.edgeCounts, 0, height);
        t.edgeRows = static_cast<uint32_t**>(IQ_AllocArray(height, sizeof(uint32_t*)));
        for (uint32_t r = 0; r < height; ++r) {
            t.edgeRows[r] = nullptr;
            if (r < trackFrom) continue;
            t.edgeRows[r] = static_cast<uint32_t*>(IQ_AllocArray(expected + 1u, sizeof(uint32_t)));
            memset(t.edgeRows[r], 0, (expected + 1u) * sizeof(uint32_t));
        }
    }
    ~Wedge() { (void)IQ_ReleaseContext(&ctx_); }
    Wedge(const Wedge&) = delete;
    Wedge& operator=(const Wedge&) = delete;

    WedgeTrack* track() { return &ctx_.slots[0].track; }
    GrayImage* image() { return &image_; }

    // Stores the positions from entry 0 and sets the count to their number.
    void SetRow(uint32_t row, const std::vector<uint32_t>& positions) {
        for (size_t i = 0; i < positions.size(); ++i) track()->edgeRows[row][i] = positions[i];
        track()->edgeCounts[row] = static_cast<uint8_t>(positions.size());
    }
    void SetRows(uint32_t from, uint32_t to, const std::vector<uint32_t>& positions) {
        for (uint32_t r = from; r <= to; ++r) SetRow(r, positions);
    }
    // The row's positions: entries 0 to count - 1, at most the stored ones.
    std::vector<uint32_t> Row(uint32_t row) {
        const uint32_t cap = track()->expectedEdges + 1u;
        const uint32_t count = track()->edgeCounts[row];
        const uint32_t n = count < cap ? count : cap;
        return std::vector<uint32_t>(track()->edgeRows[row], track()->edgeRows[row] + n);
    }
    uint32_t Count(uint32_t row) { return track()->edgeCounts[row]; }

    uint8_t& Px(uint32_t column, uint32_t row) {
        return pixels_[static_cast<size_t>(row) * image_.width + column];
    }
    // Sets the pixels of `row` from column `from` on.
    void SetPixels(uint32_t row, uint32_t from, const std::vector<uint8_t>& values) {
        for (size_t i = 0; i < values.size(); ++i) {
            Px(from + static_cast<uint32_t>(i), row) = values[i];
        }
    }
    void FillRow(uint32_t row, uint32_t from, uint32_t to, uint8_t value) {
        for (uint32_t c = from; c <= to; ++c) Px(c, row) = value;
    }
    // Marks the positions of `row` with `value` in the image.
    void PaintPositions(uint32_t row, uint8_t value) {
        for (uint32_t p : Row(row)) Px(p, row) = value;
    }

    void Push(uint32_t x, uint32_t y, uint32_t value) {
        ASSERT_EQ(IQ_PushEdit(track()->edits, x, y, value), IQ_OK);
    }
    // Planned edits, oldest first.
    std::vector<Edit> Edits() {
        std::vector<Edit> out;
        const PixelEdit* s = track()->edits;
        for (const PixelEdit* n = s->next; n != s; n = n->next) {
            out.push_back({n->x, n->y, n->value});
        }
        return out;
    }
    std::vector<Edit> EditsOfRow(uint32_t row) {
        std::vector<Edit> out;
        for (const Edit& e : Edits()) {
            if (e.y == row) out.push_back(e);
        }
        return out;
    }

private:
    AnalysisContext ctx_{};
    std::vector<uint8_t> pixels_;
    GrayImage image_{};
};

// Counts the live blocks around each test: every fixture built through the seam must be
// returned by its release.
class RepairTest : public ::testing::Test {
protected:
    void SetUp() override { live_ = LiveBlocks(); }
    void TearDown() override { EXPECT_EQ(LiveBlocks(), live_); }

private:
    long live_ = 0;
};

// Builds a fresh fixture with `setup`, then runs `op` with the 1st, 2nd, ... allocation
// from then on failing, until a run completes without the failure firing; `check` sees the
// fixture and the status of each failing run. Returns the number of failing runs.
template <typename Setup, typename Op, typename Check>
long SweepAfterSetup(Setup setup, Op op, Check check) {
    for (long n = 1;; ++n) {
        std::unique_ptr<Wedge> w = setup();
        FailAllocationAfter(n);
        const IqStatus st = op(*w);
        const bool fired = AllocationFailureFired();
        FailAllocationAfter(0);
        if (!fired) return n - 1;
        SCOPED_TRACE(n);
        check(*w, st, n);
    }
}

}  // namespace iqtest

#endif  // IQ_TEST_REPAIR_FIXTURE_H
