// edge_table_test.cpp - value rules, row lookup and edits, and the ten-row statistics.
#include <gtest/gtest.h>

#include "repair_fixture.h"

namespace {

using iqtest::Edit;
using iqtest::RepairTest;
using iqtest::Wedge;
using Positions = std::vector<uint32_t>;

// ---- Value rules ----

struct ValueCase {
    // Shared by the darken and brighten tests: three neighbouring gray values and the value
    // planned for the middle one.
    uint8_t left, centre, right, expected;
};

// The centre stays if centre + 1 is below both neighbours; otherwise the result is the darker
// neighbour minus 3, held at 0. So 100, 99, 120 gives 97, and 2, 1, 200 gives 0. The sum has to be
// formed wider than 8 bits, or 255 + 1 would become 0 and count as dark.
TEST(DarkenValue, KeepsClearlyDarkerPixelsAndOtherwiseGoesThreeBelowTheDarkerNeighbour) {
    const ValueCase cases[] = {
        {100, 98, 120, 98},   // 98 + 1 < 100: already dark enough
        {100, 99, 120, 97},   // 99 + 1 = 100: not below
        {120, 150, 100, 97},  // bright centre
        {2, 0, 200, 0},       {2, 1, 200, 0}, {200, 150, 2, 0},
        {3, 3, 3, 0},         {4, 4, 4, 1},   {255, 255, 255, 252},  // no 8-bit wrap of centre + 1
        {255, 253, 255, 253},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << int(c.left) << " " << int(c.centre) << " " << int(c.right));
        // No case expects 77, so an output that was never written shows up.
        uint8_t out = 77;
        EXPECT_EQ(IQ_DarkenValue(c.left, c.centre, c.right, &out), IQ_OK);
        EXPECT_EQ(out, c.expected);
    }
    EXPECT_EQ(IQ_DarkenValue(1, 2, 3, nullptr), IQ_BAD_PARAM);
}

// The mirror of the darkening rule: the centre stays if centre - 1 is above both neighbours,
// otherwise the brighter neighbour plus 3, held at 255. For 0, 0, 0 the difference must be -1 and
// not an 8-bit 255, which would keep the 0 instead of giving 3.
TEST(BrightenValue, KeepsClearlyBrighterPixelsAndOtherwiseGoesThreeAboveTheBrighterNeighbour) {
    const ValueCase cases[] = {
        {100, 122, 120, 122},  // 122 - 1 > 120
        {100, 121, 120, 123},  // 121 - 1 = 120: not above
        {252, 200, 10, 255},  {10, 200, 253, 255},
        {255, 255, 255, 255}, {0, 0, 0, 3},  // a centre of 0 is not brighter than anything
        {250, 252, 249, 252},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << int(c.left) << " " << int(c.centre) << " " << int(c.right));
        uint8_t out = 77;
        EXPECT_EQ(IQ_BrightenValue(c.left, c.centre, c.right, &out), IQ_OK);
        EXPECT_EQ(out, c.expected);
    }
    EXPECT_EQ(IQ_BrightenValue(1, 2, 3, nullptr), IQ_BAD_PARAM);
}

// ---- IQ_FindEdgeInRange ----

using FindEdgeInRange = RepairTest;

TEST_F(FindEdgeInRange, ReturnsOnlyInteriorPositions) {
    // The wedge is 60 columns by 12 rows, expects 5 edges and has row arrays from row 4 on. Most
    // tests below use this layout.
    Wedge w(60, 12, 5, 4);
    w.SetRow(6, {10, 20, 30, 40});
    // The first and last entries are never candidates: 5..15 contains 10 and 35..50 contains 40,
    // yet both searches find nothing. If several interior entries fit, the leftmost wins, so
    // 20..30 gives index 1.
    struct Case {
        uint32_t lo, hi;
        int32_t found, index;
    } cases[] = {
        {20, 30, 1, 1},         {25, 35, 1, 2}, {30, 30, 1, 2}, {5, 15, 0, 0},
        {35, 50, 0, 0},         {21, 29, 0, 0}, {30, 20, 0, 0},  // lo > hi
        {0, 0xFFFFFFFFu, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lo << ".." << c.hi);
        // 7 is neither of the two possible answers, so the check also proves that the flag is
        // written on a miss.
        int32_t found = 7;
        const int32_t got = IQ_FindEdgeInRange(w.track(), 6, c.lo, c.hi, &found);
        EXPECT_EQ(found, c.found);
        // The return value is either an index or a status, so it is the found flag that tells a
        // caller which of them it holds.
        EXPECT_EQ(got, c.found == 1 ? c.index : int32_t{IQ_FAIL});
    }
}

TEST_F(FindEdgeInRange, NoisyRowLooksOnlyAtStoredEntries) {
    Wedge w(80, 12, 5, 4);
    w.SetRow(6, {10, 20, 30, 40, 50, 60});
    // A row array has room for expectedEdges + 1 = 6 entries, while the count may go on beyond
    // that. The search has to stop at the smaller number.
    w.track()->edgeCounts[6] = 9;  // more lines than the array holds
    int32_t found = 0;
    EXPECT_EQ(IQ_FindEdgeInRange(w.track(), 6, 50, 50, &found), 4);
    EXPECT_EQ(found, 1);
    // Entry 5 is the last stored entry: never a candidate.
    EXPECT_EQ(IQ_FindEdgeInRange(w.track(), 6, 55, 70, &found), int32_t{IQ_FAIL});
    EXPECT_EQ(found, 0);
}

TEST_F(FindEdgeInRange, RefusesRowsWithoutPositionsAndMissingPointers) {
    Wedge w(60, 12, 5, 4);
    w.SetRow(6, {10, 20});
    w.SetRow(7, {10});
    const uint32_t rows[] = {2, 6, 7, 12, 0xFFFFFFFFu};  // no array, count 2, 1, outside
    // The wide range 0..100 covers every stored position, so the miss comes from the row having no
    // interior and not from the range.
    for (uint32_t row : rows) {
        SCOPED_TRACE(row);
        int32_t found = 7;
        EXPECT_EQ(IQ_FindEdgeInRange(w.track(), row, 0, 100, &found), int32_t{IQ_FAIL});
        EXPECT_EQ(found, 0);
    }
    int32_t found = 7;
    EXPECT_EQ(IQ_FindEdgeInRange(nullptr, 6, 0, 100, &found), int32_t{IQ_BAD_PARAM});
    EXPECT_EQ(IQ_FindEdgeInRange(w.track(), 6, 0, 100, nullptr), int32_t{IQ_BAD_PARAM});
    WedgeTrack bare{};
    EXPECT_EQ(IQ_FindEdgeInRange(&bare, 6, 0, 100, &found), int32_t{IQ_BAD_PARAM});
    // Unlike a miss, a refused argument leaves the flag alone: it still holds the 7 it had before
    // the three calls.
    EXPECT_EQ(found, 7);
}

// ---- IQ_InsertEdge and IQ_ReplaceEdge ----

using InsertEdge = RepairTest;

TEST_F(InsertEdge, KeepsTheRowAscendingAndSkipsPresentColumns) {
    // The new column goes in before the first larger entry. A column already present is reported
    // as IQ_OK and leaves the row as it was, so callers may insert without looking first.
    struct Case {
        Positions row;
        uint32_t column;
        Positions expected;
    } cases[] = {
        {{10, 30}, 20, {10, 20, 30}},
        {{10, 20, 30}, 30, {10, 20, 30}},
        {{10, 20, 30}, 5, {5, 10, 20, 30}},
        {{10, 20, 30}, 50, {10, 20, 30, 50}},
        {{}, 7, {7}},
        {{1, 2, 3, 4, 5}, 9, {1, 2, 3, 4, 5, 9}},  // the extra sixth entry
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        Wedge w(60, 12, 5, 4);
        w.SetRow(6, c.row);
        EXPECT_EQ(IQ_InsertEdge(w.track(), 6, c.column), IQ_OK);
        EXPECT_EQ(w.Row(6), c.expected);
    }
}

TEST_F(InsertEdge, RefusesFullRowsAndRowsWithoutArray) {
    Wedge w(60, 12, 5, 4);
    // Six entries fill the array of a wedge that expects five, so there is no place for a seventh.
    w.SetRow(6, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(IQ_InsertEdge(w.track(), 6, 9), IQ_FAIL);
    EXPECT_EQ(w.Row(6), (Positions{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(IQ_InsertEdge(w.track(), 3, 9), IQ_FAIL);   // below trackFromRow
    EXPECT_EQ(IQ_InsertEdge(w.track(), 12, 9), IQ_FAIL);  // outside the table
    // The refused insert must not raise the count of a row that has no array to back it.
    EXPECT_EQ(w.Count(3), 0u);
    EXPECT_EQ(IQ_InsertEdge(nullptr, 6, 9), IQ_BAD_PARAM);
    WedgeTrack bare{};
    EXPECT_EQ(IQ_InsertEdge(&bare, 6, 9), IQ_BAD_PARAM);
}

using ReplaceEdge = RepairTest;

TEST_F(ReplaceEdge, ReplacesTheFirstMatchWithoutSorting) {
    Wedge w(80, 12, 5, 4);
    w.SetRow(6, {10, 20, 30});
    EXPECT_EQ(IQ_ReplaceEdge(w.track(), 6, 20, 21), IQ_OK);
    EXPECT_EQ(w.Row(6), (Positions{10, 21, 30}));
    EXPECT_EQ(IQ_ReplaceEdge(w.track(), 6, 25, 26), IQ_FAIL);
    // 5 is smaller than its new neighbour 21 but stays in the last place. A caller that relies on
    // ascending rows must choose a fitting column itself.
    EXPECT_EQ(IQ_ReplaceEdge(w.track(), 6, 30, 5), IQ_OK);
    EXPECT_EQ(w.Row(6), (Positions{10, 21, 5}));
    // Only the first expectedEdges entries are looked at: the sixth stays out of reach.
    w.SetRow(7, {10, 20, 30, 40, 50, 60});
    EXPECT_EQ(IQ_ReplaceEdge(w.track(), 7, 60, 61), IQ_FAIL);
    EXPECT_EQ(IQ_ReplaceEdge(w.track(), 7, 50, 51), IQ_OK);
    EXPECT_EQ(IQ_ReplaceEdge(w.track(), 2, 0, 1), IQ_FAIL);  // no array
    EXPECT_EQ(IQ_ReplaceEdge(w.track(), 12, 0, 1), IQ_FAIL);
    EXPECT_EQ(IQ_ReplaceEdge(nullptr, 6, 10, 11), IQ_BAD_PARAM);
}

// ---- IQ_CollapseRow ----

using CollapseRow = RepairTest;

TEST_F(CollapseRow, KeepsTheEndsAndDropsTheRowsEditsBetweenThem) {
    Wedge w(60, 12, 5, 4);
    w.SetRow(6, {10, 14, 18, 22});
    const uint32_t xs[] = {9, 10, 11, 15, 21, 22, 23};
    // The columns lie on and next to both ends, 10 and 22, so a border that is off by one would
    // show. Only 11, 15 and 21 lie strictly between them.
    for (uint32_t x : xs) w.Push(x, 6, 1);
    w.Push(15, 7, 2);
    w.Push(15, 5, 3);
    EXPECT_EQ(IQ_CollapseRow(w.track(), 6), IQ_OK);
    EXPECT_EQ(w.Row(6), (Positions{10, 22}));
    EXPECT_EQ(w.track()->edgeRows[6][2], 0u);  // the old interior is cleared
    // The ends' own edits, those outside them and those of rows 5 and 7 survive, in the order they
    // were pushed.
    const std::vector<Edit> expected = {{9, 6, 1},  {10, 6, 1}, {22, 6, 1},
                                        {23, 6, 1}, {15, 7, 2}, {15, 5, 3}};
    EXPECT_EQ(w.Edits(), expected);
}

TEST_F(CollapseRow, LeavesRowsOfTwoAlone) {
    Wedge w(60, 12, 5, 4);
    w.SetRow(6, {10, 22});
    // The edit lies between the two ends, yet it stays because a row of two has nothing to
    // collapse.
    w.Push(15, 6, 1);
    EXPECT_EQ(IQ_CollapseRow(w.track(), 6), IQ_OK);
    EXPECT_EQ(w.Row(6), (Positions{10, 22}));
    EXPECT_EQ(w.Edits().size(), 1u);
    EXPECT_EQ(IQ_CollapseRow(nullptr, 6), IQ_BAD_PARAM);
}

TEST_F(CollapseRow, ReportsAFailedRemoval) {
    Wedge w(60, 12, 5, 4);
    w.SetRow(6, {10, 14, 22});
    // The list is set aside and put back at the end, so that the wedge has it again when it is
    // torn down.
    PixelEditList list = w.track()->edits;
    w.track()->edits = nullptr;
    EXPECT_EQ(IQ_CollapseRow(w.track(), 6), IQ_FAIL);
    // The row is shortened before the edits are removed, so it is already collapsed although the
    // call reports a failure.
    EXPECT_EQ(w.Row(6), (Positions{10, 22}));
    w.track()->edits = list;
}

// ---- IQ_PlanDarken ----

using PlanDarken = RepairTest;

TEST_F(PlanDarken, PushesOnlyAChangeAndInsertsOnRequest) {
    struct Case {
        uint8_t centre;
        int32_t insert;
        std::vector<Edit> edits;
        Positions row;
    } cases[] = {
        {150, 1, {{15, 6, 97}}, {10, 15, 20}},
        {50, 1, {}, {10, 15, 20}},  // already dark: nothing pushed, still inserted
        {150, 0, {{15, 6, 97}}, {10, 20}},
        {150, 2, {{15, 6, 97}}, {10, 20}},  // only 1 inserts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.centre) << " insert " << c.insert);
        Wedge w(40, 12, 5, 4);
        w.SetRow(6, {10, 20});
        // The three values go to columns 14 to 16, which puts the case's centre at column 15. A
        // bright centre is planned as 100 - 3 = 97, while 50 already satisfies the darkening rule.
        w.SetPixels(6, 14, {100, c.centre, 120});
        EXPECT_EQ(IQ_PlanDarken(w.track(), w.image(), 6, 15, c.insert), IQ_OK);
        EXPECT_EQ(w.Edits(), c.edits);
        EXPECT_EQ(w.Row(6), c.row);
        // Plans only collect edits; later plans for neighbouring columns therefore still read the
        // gray values as they were.
        EXPECT_EQ(w.Px(15, 6), c.centre);  // the image is never written
    }
}

TEST_F(PlanDarken, FailuresKeepWhatWasDoneBefore) {
    Wedge w(40, 12, 5, 4);
    w.SetRow(6, {1, 2, 3, 4, 5, 6});
    // The edit is pushed before the insert is tried, so it stays in the list when the row turns
    // out to be full. A caller that gives up on IQ_FAIL still has that edit queued.
    EXPECT_EQ(IQ_PlanDarken(w.track(), w.image(), 6, 15, 1), IQ_FAIL);  // full row
    // The fixture's untouched pixels are 200 here, and 200 - 3 gives 197.
    EXPECT_EQ(w.Edits(), (std::vector<Edit>{{15, 6, 197}}));
    EXPECT_EQ(IQ_PlanDarken(w.track(), w.image(), 6, 0, 0), IQ_FAIL);   // no left neighbour
    EXPECT_EQ(IQ_PlanDarken(w.track(), w.image(), 6, 39, 0), IQ_FAIL);  // no right one
    EXPECT_EQ(IQ_PlanDarken(w.track(), w.image(), 12, 15, 0), IQ_FAIL);
    EXPECT_EQ(IQ_PlanDarken(nullptr, w.image(), 6, 15, 0), IQ_BAD_PARAM);
    EXPECT_EQ(IQ_PlanDarken(w.track(), nullptr, 6, 15, 0), IQ_BAD_PARAM);
    // None of the refused calls above added an edit; only the one from the full row is left.
    EXPECT_EQ(w.Edits().size(), 1u);

    Wedge m(40, 12, 5, 4);
    m.SetRow(6, {10, 20});
    // The first allocation from here on is the node of the edit. Its failure ends the plan before
    // the insert, so table and list both stay as they were.
    iqtest::FailAllocationAfter(1);
    EXPECT_EQ(IQ_PlanDarken(m.track(), m.image(), 6, 15, 1), IQ_NO_MEMORY);
    iqtest::FailAllocationAfter(0);
    EXPECT_TRUE(m.Edits().empty());
    EXPECT_EQ(m.Row(6), (Positions{10, 20}));  // table unchanged
}

// ---- IQ_ShiftEdge ----

using ShiftEdge = RepairTest;

TEST_F(ShiftEdge, BrightensTheEdgeAndDarkensItsNeighbour) {
    // At 20 the brighter neighbour is 120, giving 123. At 19 the darker neighbour is 90, giving
    // 87, and at 21 it is 100, giving 97. The last number shows that both edits are worked out
    // from the image as it is: had column 20 already been 123, the 120 at column 21 would have
    // been kept. Only a toLeft of 1 moves left; 5 moves right like 0.
    struct Case {
        int32_t toLeft;
        std::vector<Edit> edits;
        Positions row;
    } cases[] = {
        // Brightening at 20 from (110, 100, 120); darkening at 19 from (90, 110, 100) or at
        // 21 from (100, 120, 130).
        {1, {{20, 6, 123}, {19, 6, 87}}, {10, 19, 30}},
        {0, {{20, 6, 123}, {21, 6, 97}}, {10, 21, 30}},
        {5, {{20, 6, 123}, {21, 6, 97}}, {10, 21, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toLeft);
        Wedge w(40, 12, 5, 4);
        w.SetRow(6, {10, 20, 30});
        w.SetPixels(6, 18, {90, 110, 100, 120, 130});
        EXPECT_EQ(IQ_ShiftEdge(w.track(), w.image(), 6, 20, c.toLeft), IQ_OK);
        // The order counts: the old edge is brightened first, then the new one darkened.
        EXPECT_EQ(w.Edits(), c.edits);
        EXPECT_EQ(w.Row(6), c.row);
    }
}

TEST_F(ShiftEdge, PushesBothEditsEvenWhenNothingChanges) {
    Wedge w(40, 12, 5, 4);
    w.SetRow(6, {10, 20, 30});
    // 20 already clearly bright, 19 already clearly dark.
    w.SetPixels(6, 18, {100, 50, 150, 100});
    EXPECT_EQ(IQ_ShiftEdge(w.track(), w.image(), 6, 20, 1), IQ_OK);
    EXPECT_EQ(w.Edits(), (std::vector<Edit>{{20, 6, 150}, {19, 6, 50}}));
}

TEST_F(ShiftEdge, RefusesColumnsNearTheBorderAndKeepsEditsOfAFailedReplace) {
    Wedge w(40, 12, 5, 4);
    w.SetRow(6, {1, 20, 38});
    // The shift needs two columns on either side of the edge, whichever way it goes. In a
    // 40-column wedge that leaves 2 to 37.
    const uint32_t columns[] = {0, 1, 38, 39};
    for (uint32_t c : columns) {
        SCOPED_TRACE(c);
        EXPECT_EQ(IQ_ShiftEdge(w.track(), w.image(), 6, c, 0), IQ_FAIL);
        EXPECT_EQ(IQ_ShiftEdge(w.track(), w.image(), 6, c, 1), IQ_FAIL);
    }
    EXPECT_TRUE(w.Edits().empty());
    // Column 37 is the last one allowed; it is not in the row, so the replace fails.
    EXPECT_EQ(IQ_ShiftEdge(w.track(), w.image(), 6, 37, 0), IQ_FAIL);
    // Both edits are pushed before the table is touched, so they stay although the row did not
    // change.
    EXPECT_EQ(w.Edits().size(), 2u);
    EXPECT_EQ(w.Row(6), (Positions{1, 20, 38}));
}

// Out of memory is told apart from a shift that does not fit, so that the repair can fail.
TEST_F(ShiftEdge, AFailedPushIsReportedAsOutOfMemory) {
    // Each run starts from a fresh wedge and makes a later allocation fail; n is the one that
    // failed in this run.
    const long runs = iqtest::SweepAfterSetup(
        [] {
            auto w = std::make_unique<Wedge>(40, 12, 5, 4);
            w->SetRow(6, {10, 20, 30});
            return w;
        },
        [](Wedge& w) { return IQ_ShiftEdge(w.track(), w.image(), 6, 20, 1); },
        [](Wedge& w, IqStatus st, long n) {
            EXPECT_EQ(st, IQ_NO_MEMORY);
            // With n = 1 the first push fails and no edit is there; with n = 2 the first edit
            // stays. The row keeps its old column in both runs.
            EXPECT_EQ(w.Edits().size(), static_cast<size_t>(n - 1));
            EXPECT_EQ(w.Row(6), (Positions{10, 20, 30}));
        });
    // Two failing runs mean two allocations, one for each pushed edit.
    EXPECT_EQ(runs, 2);
}

// ---- IQ_MeasureRowEnds ----

using MeasureRowEnds = RepairTest;

// Rows `from` to `to` hold 20 and 40 with gray 100 between them.
void FillSteadyRows(Wedge* w, uint32_t from, uint32_t to) {
    // Both bounds are inclusive, so each row has 21 pixels of gray 100 from column 20 to 40, the
    // span that the averages below count with.
    for (uint32_t r = from; r <= to; ++r) {
        w->SetRow(r, {20, 30, 40});
        w->FillRow(r, 20, 40, 100);
    }
}

TEST_F(MeasureRowEnds, WritesNothingUpToRowTen) {
    Wedge w(60, 40, 5, 0);
    FillSteadyRows(&w, 0, 39);
    const uint32_t rows[] = {0, 1, 10};
    for (uint32_t r : rows) {
        // The call succeeds without writing for rows 0 to 10, so callers must fill the struct
        // beforehand; the 7s stand for such a filling.
        RowEndStats s = {7, 7, 7, 7};
        EXPECT_EQ(IQ_MeasureRowEnds(w.track(), w.image(), r, &s), IQ_OK);
        EXPECT_EQ(s.leftSteady, 7);
        EXPECT_EQ(s.spanGray, 7u);
    }
    EXPECT_EQ(IQ_MeasureRowEnds(w.track(), w.image(), 20, nullptr), IQ_BAD_PARAM);
}

TEST_F(MeasureRowEnds, SteadyRowsGiveTheirGray) {
    Wedge w(60, 40, 5, 4);
    // The mean is cut down, not rounded: 199.9 gives 199.
    w.track()->meanGray = 199.9;
    FillSteadyRows(&w, 4, 39);
    w.FillRow(30, 0, 59, 0);  // the row itself is not read
    RowEndStats s = {};
    EXPECT_EQ(IQ_MeasureRowEnds(w.track(), w.image(), 30, &s), IQ_OK);
    EXPECT_EQ(s.leftSteady, 1);
    EXPECT_EQ(s.rightSteady, 1);
    EXPECT_EQ(s.meanGrayFloor, 199u);
    EXPECT_EQ(s.spanGray, 100u);
}

// For row 30 the ten rows 20 to 29 are looked at, and row 29, the nearest, is the reference. A
// flag is cleared when another row reaches further out than the reference on that side: 19 in row
// 25 clears the left one. A row lying inside the reference, such as 21 to 39 in row 24, clears
// nothing.
TEST_F(MeasureRowEnds, EndsBeyondTheReferenceRowClearTheSteadyFlags) {
    struct Case {
        uint32_t row;  // which row above 30 changes
        Positions positions;
        int32_t left, right;
    } cases[] = {
        {25, {19, 30, 40}, 0, 1}, {20, {20, 30, 41}, 1, 0}, {29, {19, 30, 41}, 1, 1},
        {29, {21, 30, 39}, 0, 0},  // the reference row is narrower than the rest
        {24, {21, 30, 39}, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        Wedge w(60, 40, 5, 4);
        FillSteadyRows(&w, 4, 39);
        w.SetRow(c.row, c.positions);
        RowEndStats s = {};
        EXPECT_EQ(IQ_MeasureRowEnds(w.track(), w.image(), 30, &s), IQ_OK);
        EXPECT_EQ(s.leftSteady, c.left);
        EXPECT_EQ(s.rightSteady, c.right);
    }
}

TEST_F(MeasureRowEnds, AveragesInUnsignedDivision) {
    Wedge w(60, 40, 5, 4);
    FillSteadyRows(&w, 4, 39);
    // 209 pixels of 100 and one of 90 make 20990, and 20990 / 210 is 99.95, which the integer
    // division turns into 99.
    w.Px(40, 29) = 90;  // 10 rows of 21 pixels: 20990 / 210
    RowEndStats s = {};
    EXPECT_EQ(IQ_MeasureRowEnds(w.track(), w.image(), 30, &s), IQ_OK);
    EXPECT_EQ(s.spanGray, 99u);
}

TEST_F(MeasureRowEnds, ZeroEndsPassTheReferenceOnAndCountOnePixel) {
    Wedge w(60, 40, 5, 4);
    FillSteadyRows(&w, 4, 39);
    // Row 29 without positions: entry 0 (column 0, gray 10) is its only end.
    w.SetRow(29, {});
    // The entry is read even though the count is 0, so the test sets it explicitly.
    w.track()->edgeRows[29][0] = 0;
    w.Px(0, 29) = 10;
    // Row 29 has ends of 0 and cannot serve as reference, so row 28 takes over. The remaining rows
    // reach from 20 to 40, beyond 21 and 39 on both sides, and clear both flags.
    w.SetRow(28, {21, 30, 39});  // now the reference
    RowEndStats s = {};
    EXPECT_EQ(IQ_MeasureRowEnds(w.track(), w.image(), 30, &s), IQ_OK);
    EXPECT_EQ(s.leftSteady, 0);
    EXPECT_EQ(s.rightSteady, 0);
    // 8 rows of 21 pixels and row 28 with 19 pixels, at 100, plus one pixel at 10.
    EXPECT_EQ(s.spanGray, (100u * (8 * 21 + 19) + 10u) / (8 * 21 + 19 + 1));
}

TEST_F(MeasureRowEnds, NoisyRowEndsAtItsLastStoredEntry) {
    Wedge w(60, 40, 5, 4);
    FillSteadyRows(&w, 4, 39);
    w.SetRow(29, {20, 22, 24, 26, 28, 40});
    // The count is far beyond the six stored entries. The right end has to be the sixth entry, 40;
    // indexing by the count would read outside the array.
    w.track()->edgeCounts[29] = 200;
    RowEndStats s = {};
    EXPECT_EQ(IQ_MeasureRowEnds(w.track(), w.image(), 30, &s), IQ_OK);
    EXPECT_EQ(s.leftSteady, 1);
    EXPECT_EQ(s.rightSteady, 1);
    EXPECT_EQ(s.spanGray, 100u);
}

TEST_F(MeasureRowEnds, ReadsOnlyRowsThatHaveArrays) {
    struct Case {
        uint32_t trackFrom, row, spanGray;
    } cases[] = {
        {15, 20, 100},  // rows 15 to 19 only
        {20, 21, 100},  // row 20 only
        {12, 12, 0},    // no row above has an array
        {30, 35, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trackFrom);
        Wedge w(60, 40, 5, c.trackFrom);
        w.track()->meanGray = 150.0;
        FillSteadyRows(&w, c.trackFrom, 39);
        // Rows without arrays would pull the gray down and widen the ends if read.
        for (uint32_t r = 0; r < c.trackFrom; ++r) w.FillRow(r, 0, 59, 0);
        // The 7s prove that all four fields are written past row ten, even in the case where no
        // row above has an array.
        RowEndStats s = {7, 7, 7, 7};
        EXPECT_EQ(IQ_MeasureRowEnds(w.track(), w.image(), c.row, &s), IQ_OK);
        // With no row to compare, the flags keep 1 and the span gray becomes 0, so a division by a
        // zero pixel count must not happen.
        EXPECT_EQ(s.leftSteady, 1);
        EXPECT_EQ(s.rightSteady, 1);
        // This value comes from the track's own mean and does not depend on how many rows could be
        // read.
        EXPECT_EQ(s.meanGrayFloor, 150u);
        EXPECT_EQ(s.spanGray, c.spanGray);
    }
}

}  // namespace
