// repair_wedge_test.cpp - the row walk of a tracked wedge, upright and diagonal.
#include <gtest/gtest.h>

#include "repair_fixture.h"

namespace {

using iqtest::Edit;
using iqtest::RepairTest;
using iqtest::Wedge;
using Edits = std::vector<Edit>;
using Positions = std::vector<uint32_t>;

const Positions kFull = {10, 14, 18, 22, 26};

// A wedge of five lines whose rows trackFromRow (5) to endRow - 1 are complete, with the
// line pixels at 196 on a background of 200: nothing is sharpened and nothing is clearly
// darker than its neighbours.
std::unique_ptr<Wedge> UprightWedge(uint32_t height, uint32_t endRow, uint32_t group = 0) {
    auto w = std::make_unique<Wedge>(40, height, 5, 5, 200, group);
    w->track()->endRow = endRow;
    for (uint32_t r = 5; r < height; ++r) {
        w->SetRow(r, kFull);
        w->PaintPositions(r, 196);
    }
    return w;
}

// Gives `row` these positions, painted at 196 on a fresh background.
void SetPaintedRow(Wedge* w, uint32_t row, const Positions& positions) {
    w->FillRow(row, 0, 39, 200);
    w->SetRow(row, positions);
    w->PaintPositions(row, 196);
}

using RepairWedge = RepairTest;

TEST_F(RepairWedge, RefusesMissingRecords) {
    auto w = UprightWedge(30, 20);
    EXPECT_EQ(IQ_RepairWedge(nullptr, w->track()), IQ_BAD_PARAM);
    EXPECT_EQ(IQ_RepairWedge(w->image(), nullptr), IQ_BAD_PARAM);
    WedgeTrack bare = *w->track();
    bare.edgeCounts = nullptr;
    EXPECT_EQ(IQ_RepairWedge(w->image(), &bare), IQ_BAD_PARAM);
    bare = *w->track();
    bare.edgeRows = nullptr;
    EXPECT_EQ(IQ_RepairWedge(w->image(), &bare), IQ_BAD_PARAM);
}

TEST_F(RepairWedge, CompleteRowsAreOnlySharpenedAndDiagonalWedgesNotEvenThat) {
    for (uint32_t group = 0; group < 3; ++group) {
        SCOPED_TRACE(group);
        auto w = UprightWedge(30, 20, group);
        w->Px(18, 12) = 199;                       // a soft edge pixel
        SetPaintedRow(w.get(), 20, {10, 14, 18});  // endRow itself is never repaired
        w->Px(14, 20) = 199;
        EXPECT_EQ(IQ_RepairWedge(w->image(), w->track()), IQ_OK);
        if (group == 2) {
            EXPECT_TRUE(w->Edits().empty());
            EXPECT_EQ(w->Px(18, 12), 199);
        } else {
            EXPECT_EQ(w->Edits(), (Edits{{18, 12, 197}}));
            EXPECT_EQ(w->Px(18, 12), 197);
        }
        EXPECT_EQ(w->Row(20), (Positions{10, 14, 18}));
    }
}

TEST_F(RepairWedge, AShortFirstRowEndsTheRepairAfterItsSharpening) {
    for (uint32_t group = 0; group < 3; ++group) {
        SCOPED_TRACE(group);
        auto w = UprightWedge(30, 20, group);
        SetPaintedRow(w.get(), 5, {10, 14, 18});
        w->Px(14, 5) = 199;
        SetPaintedRow(w.get(), 6, {14, 18, 22});  // would be extended if reached
        EXPECT_EQ(IQ_RepairWedge(w->image(), w->track()), IQ_OK);
        EXPECT_EQ(w->Edits(), (group == 2 ? Edits{} : Edits{{14, 5, 197}}));
        EXPECT_EQ(w->Row(6), (Positions{14, 18, 22}));
    }
}

TEST_F(RepairWedge, ARowWithTooFewOrTooManyPositionsEndsTheWalk) {
    struct Case {
        Positions row;
        uint8_t count;
    } cases[] = {
        {{}, 0},
        {{10}, 1},
        {{10, 14, 18, 22, 26, 30}, 6},
        {{10, 14, 18, 22, 26, 30}, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.count));
        auto w = UprightWedge(30, 20);
        SetPaintedRow(w.get(), 10, c.row);
        w->track()->edgeCounts[10] = c.count;
        w->Px(18, 12) = 199;                       // soft, but never sharpened
        SetPaintedRow(w.get(), 14, {14, 18, 22});  // short, but never reached
        EXPECT_EQ(IQ_RepairWedge(w->image(), w->track()), IQ_OK);
        EXPECT_TRUE(w->Edits().empty());
        EXPECT_EQ(w->Row(14), (Positions{14, 18, 22}));
        EXPECT_EQ(w->Px(18, 12), 199);
    }
}

TEST_F(RepairWedge, AShortRowCompletedByItsEndsIsReplanned) {
    auto w = UprightWedge(30, 20);
    SetPaintedRow(w.get(), 8, {14, 18, 22});
    EXPECT_EQ(IQ_RepairWedge(w->image(), w->track()), IQ_OK);
    EXPECT_EQ(w->Row(8), kFull);
    // Ends planned by the extension, then planned again with every position of the row.
    EXPECT_EQ(w->Edits(), (Edits{{10, 8, 197}, {26, 8, 197}, {10, 8, 197}, {26, 8, 197}}));
}

TEST_F(RepairWedge, ANarrowShortRowIsReplannedWhileEdgesAreMissing) {
    auto w = UprightWedge(30, 20);
    w->FillRow(8, 0, 39, 200);
    w->FillRow(9, 0, 39, 200);
    w->SetRow(8, {10, 11, 12, 13, 14});
    w->SetPixels(8, 10, {150, 190, 150, 190, 150});
    w->SetRow(9, {10, 12, 14});  // span 5, below 2 * 5 - 1
    w->SetPixels(9, 10, {210, 200, 210, 200, 210});
    EXPECT_EQ(IQ_RepairWedge(w->image(), w->track()), IQ_OK);
    EXPECT_EQ(w->Row(9), (Positions{10, 12, 14}));  // not cut back to its ends
    EXPECT_EQ(w->Edits(), (Edits{{10, 9, 197}, {12, 9, 197}, {14, 9, 197}}));
}

// Row 100 stays short after its repair: the row above lends nothing, and the spreading
// stops at once at a clearly darker pixel. Row 110 is short and repairable.
std::unique_ptr<Wedge> ShortSeenWedge(bool shortRow111) {
    auto w = UprightWedge(130, 125);
    w->FillRow(99, 0, 39, 200);
    w->SetRow(99, {10, 11, 13, 25, 26});
    w->SetPixels(99, 10, {150, 190, 200, 150});
    w->Px(25, 99) = 190;
    w->Px(26, 99) = 150;
    SetPaintedRow(w.get(), 100, {10, 12, 26});
    w->Px(14, 100) = 150;
    SetPaintedRow(w.get(), 110, {10, 14, 18, 22});
    if (shortRow111) SetPaintedRow(w.get(), 111, {10, 14, 18, 22});
    w->Px(14, 112) = 199;  // a soft pixel in a complete row further down
    return w;
}

TEST_F(RepairWedge, ShortRowsMoreThanTenRowsBelowTheFirstStillShortRowEndTheWalk) {
    for (bool shortRow111 : {true, false}) {
        SCOPED_TRACE(shortRow111);
        auto w = ShortSeenWedge(shortRow111);
        EXPECT_EQ(IQ_RepairWedge(w->image(), w->track()), IQ_OK);
        EXPECT_EQ(w->Row(100), (Positions{10, 26}));
        EXPECT_TRUE(w->EditsOfRow(100).empty());
        // Row 110 without the ends extension (which would add 25), spread between 10 and 22;
        // 13 and 17 lie next to lines at 196.
        EXPECT_EQ(w->Row(110), (Positions{10, 13, 17, 20, 22}));
        EXPECT_EQ(w->EditsOfRow(110), (Edits{{13, 110, 193}, {17, 110, 193}, {20, 110, 197}}));
        if (shortRow111) {
            EXPECT_EQ(w->Row(111), (Positions{10, 14, 18, 22}));
            EXPECT_TRUE(w->EditsOfRow(112).empty());
        } else {
            EXPECT_EQ(w->EditsOfRow(112), (Edits{{14, 112, 197}}));
        }
    }
}

// Running out of memory anywhere in the walk fails the repair: a half-planned retouch is
// never reported as done.
TEST_F(RepairWedge, UprightWalkReportsEveryFailedAllocation) {
    const long runs =
        iqtest::SweepAfterSetup([] { return ShortSeenWedge(false); },
                                [](Wedge& w) { return IQ_RepairWedge(w.image(), w.track()); },
                                [](Wedge&, IqStatus st, long) { EXPECT_EQ(st, IQ_NO_MEMORY); });
    EXPECT_EQ(runs, 4);
}

// ---- Group 2 ----

struct DiagonalCase {
    const char* what;
    Positions above, cur, below, row_after;
    Edits edits;
};

// Rows 35 to 44 of a diagonal wedge of five lines; row 40 is the short row.
std::unique_ptr<Wedge> DiagonalWedge(const DiagonalCase& c) {
    auto w = std::make_unique<Wedge>(50, 50, 5, 35, 200, 2);
    w->track()->endRow = 45;
    for (uint32_t r = 35; r < 50; ++r) w->SetRow(r, {9, 16, 21, 26, 31});
    w->SetRow(39, c.above);
    w->SetRow(40, c.cur);
    w->SetRow(41, c.below);
    w->SetPixels(39, 20, {150, 155, 160});  // around 21 above: darkening gives 147
    w->Px(25, 40) = 180;                    // around 26 here: 177
    w->Px(27, 40) = 190;
    w->Px(19, 41) = 120;  // around 20 below: 117
    w->Px(21, 41) = 130;
    return w;
}

TEST_F(RepairWedge, DiagonalRowsBorrowFromTheRowsAboveAndBelow) {
    const DiagonalCase cases[] = {
        // 16 and 26 show the same image pixel here ((39 xor P) odd); 21 does not and moves
        // to the wider gap's side, the tie going left.
        {"above",
         {9, 16, 21, 26, 31},
         {10, 30},
         {9, 16, 21, 26, 31},
         {10, 16, 20, 26, 30},
         {{16, 40, 197}, {20, 40, 147}, {26, 40, 177}}},
        // 17 above has gaps of 1 on both sides: the row below lends 20 (moved to 19) and
        // 26 (moved to 25, its left gap being wider).
        {"below",
         {9, 16, 17, 18, 31},
         {10, 30},
         {9, 14, 20, 26, 31},
         {10, 16, 19, 25, 30},
         {{16, 40, 197}, {19, 40, 117}, {25, 40, 177}}},
        {"nothing in the windows", {2, 4, 6, 8, 35}, {10, 30}, {2, 4, 6, 8, 35}, {10, 30}, {}},
        // The edge inserted into the first pair makes the second visit take 16..20; the gap
        // 20..30, with 26 above it, is not visited.
        {"pairs shift",
         {9, 16, 21, 26, 31},
         {10, 20, 30},
         {9, 16, 21, 26, 31},
         {10, 16, 20, 30},
         {{16, 40, 197}}},
    };
    for (const DiagonalCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto w = DiagonalWedge(c);
        EXPECT_EQ(IQ_RepairWedge(w->image(), w->track()), IQ_OK);
        EXPECT_EQ(w->Row(40), c.row_after);
        EXPECT_EQ(w->Edits(), c.edits);
    }
}

TEST_F(RepairWedge, ANarrowDiagonalRowEndsTheWalk) {
    const DiagonalCase c = {"narrow", {9, 16, 21, 26, 31}, {10, 17}, {9, 16, 21, 26, 31}, {}, {}};
    auto w = DiagonalWedge(c);
    w->SetRow(42, {10, 30});  // repairable from row 41, but never reached
    EXPECT_EQ(IQ_RepairWedge(w->image(), w->track()), IQ_OK);
    EXPECT_TRUE(w->Edits().empty());
    EXPECT_EQ(w->Row(42), (Positions{10, 30}));
}

TEST_F(RepairWedge, DiagonalWalkReturnsAFailedPush) {
    const DiagonalCase c = {"above", {9, 16, 21, 26, 31}, {10, 30}, {9, 16, 21, 26, 31}, {}, {}};
    const long runs =
        iqtest::SweepAfterSetup([&c] { return DiagonalWedge(c); },
                                [](Wedge& w) { return IQ_RepairWedge(w.image(), w.track()); },
                                [](Wedge& w, IqStatus st, long n) {
                                    EXPECT_EQ(st, IQ_NO_MEMORY);
                                    EXPECT_EQ(w.Edits().size(), static_cast<size_t>(n - 1));
                                    EXPECT_EQ(w.Count(40), static_cast<uint32_t>(2 + n - 1));
                                });
    EXPECT_EQ(runs, 3);
}

}  // namespace
