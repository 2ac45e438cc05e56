// strategies_test.cpp - sharpening, end extension, gap filling, spreading and replanning.
#include <gtest/gtest.h>

#include "repair_fixture.h"

namespace {

using iqtest::Edit;
using iqtest::RepairTest;
using iqtest::Wedge;
using Edits = std::vector<Edit>;
using Positions = std::vector<uint32_t>;

// ---- IQ_SharpenRow ----

using SharpenRow = RepairTest;

// In the changed cases the new value is the darker neighbour less 3, stopped at 0: 101 and 160
// give 98, 99 and 100 give 96, 1 and 1 give 0. These edges lie within one gray level of a
// neighbour. The unchanged ones are at least 2 away from both, as 98, 100, 102 shows at the
// boundary, so being brighter than one side is not enough to be darkened.
TEST_F(SharpenRow, DarkensEdgesThatBarelyDifferFromANeighbour) {
    struct Case {
        uint8_t left, centre, right;
        bool changed;
        uint8_t value;
    } cases[] = {
        {101, 100, 160, true, 98},  {90, 100, 160, false, 100},
        {99, 100, 100, true, 96},   {160, 100, 101, true, 98},
        {98, 100, 102, false, 100}, {1, 0, 1, true, 0},  // pushed although the value stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << int(c.left) << " " << int(c.centre) << " " << int(c.right));
        // Row 6 must not lie above trackFromRow (4), because the fixture allocates position arrays
        // from that row on and leaves the earlier ones null.
        Wedge w(40, 12, 5, 4);
        w.SetRow(6, {20});
        w.SetPixels(6, 19, {c.left, c.centre, c.right});
        EXPECT_EQ(IQ_SharpenRow(w.image(), 6, w.track()), IQ_OK);
        EXPECT_EQ(w.Px(20, 6), c.value);
        EXPECT_EQ(w.Edits(), (c.changed ? Edits{{20, 6, c.value}} : Edits{}));
        EXPECT_EQ(w.Row(6), Positions{20});
    }
}

// Sharpening writes to the image as it walks, so the outcome depends on going left to right. Pixel
// 10 (199) is one level from 198 and drops below its darker neighbour, 150 - 3 = 147. Pixel 11
// (150) is one level from 151, and its darker neighbour is now that 147.
TEST_F(SharpenRow, LaterPositionsSeeTheDarkenedPixels) {
    Wedge w(40, 12, 5, 4);
    w.SetRow(6, {10, 11});
    w.SetPixels(6, 9, {198, 199, 150, 151});
    EXPECT_EQ(IQ_SharpenRow(w.image(), 6, w.track()), IQ_OK);
    // 10 goes to 147; 11 then has 147 on its left and goes to 144, not 147.
    EXPECT_EQ(w.Edits(), (Edits{{10, 6, 147}, {11, 6, 144}}));
    EXPECT_EQ(w.Px(11, 6), 144);
}

TEST_F(SharpenRow, AFailedPushLeavesItsPixelAndStops) {
    const long runs = iqtest::SweepAfterSetup(
        [] {
            auto w = std::make_unique<Wedge>(40, 12, 5, 4);
            w->SetRow(6, {10, 20, 30});
            // 199 on a background of 200 makes all three positions soft, so a full run pushes
            // three edits of 200 - 3 = 197 and the sweep sees three failing runs.
            w->PaintPositions(6, 199);
            return w;
        },
        [](Wedge& w) { return IQ_SharpenRow(w.image(), 6, w.track()); },
        [](Wedge& w, IqStatus st, long n) {
            EXPECT_EQ(st, IQ_NO_MEMORY);
            EXPECT_EQ(w.Edits().size(), static_cast<size_t>(n - 1));
            // Run n fails on the n-th push. The positions before it are already at 197, while the
            // failed one and those after it keep 199. The edit must therefore be recorded before
            // its pixel is changed, or the image would hold a change that the list does not know.
            for (long i = 0; i < 3; ++i) {
                EXPECT_EQ(w.Px(10 + 10 * static_cast<uint32_t>(i), 6), i < n - 1 ? 197 : 199);
            }
        });
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(IQ_SharpenRow(nullptr, 6, nullptr), IQ_BAD_PARAM);
}

// ---- IQ_ExtendEnds ----

using ExtendEnds = RepairTest;

// A wedge with E = 5 whose row `row` - 1 holds `above`; with `steadyRows` the ten rows above
// `row` all hold it (and the ends statistics are defined), otherwise `row` is at most 10.
std::unique_ptr<Wedge> EndsWedge(uint32_t row, const Positions& above, const Positions& cur) {
    // Tracking starts at row 5, so row 8 has just three rows above it and no ends statistics,
    // while row 30 has more than the ten they need. The positions are not painted: the image stays
    // at 200, which is why a plain new end is planned at 197.
    auto w = std::make_unique<Wedge>(40, 40, 5, 5);
    w->SetRows(5, row - 1, above);
    w->SetRow(row, cur);
    return w;
}

// The row above spans 10 to 26, 17 columns against a minimum of 2 * 5 - 1 = 9, so there is slack
// to pull both ends in. Without statistics the ends are copied as 10 and 26; with both flags
// steady they move one column inward to 11 and 25. An added end takes one off the missing count,
// the left end goes first, and a count of 0 adds nothing.
TEST_F(ExtendEnds, SteadyFlagsChooseTheEndColumns) {
    struct Case {
        uint32_t row;  // 8: statistics all zero; 30: both steady flags 1
        uint8_t missing;
        Positions row_after;
        Edits edits;
        uint8_t missing_after;
    } cases[] = {
        {8, 2, {10, 14, 18, 22, 26}, {{10, 8, 197}, {26, 8, 197}}, 0},
        {30, 2, {11, 14, 18, 22, 25}, {{11, 30, 197}, {25, 30, 197}}, 0},
        {8, 1, {10, 14, 18, 22}, {{10, 8, 197}}, 0},  // only the left end
        {30, 0, {14, 18, 22}, {}, 0},
        {8, 3, {10, 14, 18, 22, 26}, {{10, 8, 197}, {26, 8, 197}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << c.row << " missing " << int(c.missing));
        auto w = EndsWedge(c.row, {10, 14, 18, 22, 26}, {14, 18, 22});
        uint8_t missing = c.missing;
        EXPECT_EQ(IQ_ExtendEnds(c.row, w->image(), w->track(), &missing), IQ_OK);
        EXPECT_EQ(w->Row(c.row), c.row_after);
        EXPECT_EQ(w->Edits(), c.edits);
        EXPECT_EQ(missing, c.missing_after);
    }
}

// The current ends lie exactly two columns inside those above: 12 against 10 and 16 against 18,
// then 12 against 10 and 24 against 26. This distance is decided before slack, steady flags or the
// dark pixel at column 11 come into play.
TEST_F(ExtendEnds, TwoColumnsInsideTakesTheRowAboveEndWhateverTheSlack) {
    struct Case {
        uint32_t row;
        Positions above, cur, row_after;
    } cases[] = {
        // Slack 0 and a clearly darker pixel at 11: still 10 and 18.
        {8, {10, 12, 14, 16, 18}, {12, 14, 16}, {10, 12, 14, 16, 18}},
        // Slack 8 with both flags steady: still the ends themselves, not 11 and 25.
        {30, {10, 14, 18, 22, 26}, {12, 18, 24}, {10, 12, 18, 24, 26}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        auto w = EndsWedge(c.row, c.above, c.cur);
        w->Px(11, c.row) = 100;
        uint8_t missing = 2;
        EXPECT_EQ(IQ_ExtendEnds(c.row, w->image(), w->track(), &missing), IQ_OK);
        EXPECT_EQ(w->Row(c.row), c.row_after);
        EXPECT_EQ(missing, 0);
    }
}

// The row above spans 10 to 18, exactly the minimum of 9 columns, so neither end can move inward.
// The pixel just inside the end then decides: 194 + 5 is below 200 and stops the extension, 195 +
// 5 is not. When it goes ahead, the new end takes that pixel as its darker neighbour, 195 - 3 =
// 192.
TEST_F(ExtendEnds, WithoutSlackADarkPixelInsideTheEndStopsBothEnds) {
    struct Case {
        Positions cur;
        uint32_t column;  // the pixel tested: prevFirst + 1 or prevLast - 1
        uint8_t value;
        Positions row_after;
        Edits edits;
    } cases[] = {
        {{14, 16}, 11, 194, {14, 16}, {}},  // 194 + 5 < 200: the right end is not looked at
        {{14, 16}, 11, 195, {10, 14, 16, 18}, {{10, 8, 192}, {18, 8, 197}}},
        {{10, 12, 14}, 17, 194, {10, 12, 14}, {}},
        {{10, 12, 14}, 17, 195, {10, 12, 14, 18}, {{18, 8, 192}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.column << " at " << int(c.value));
        auto w = EndsWedge(8, {10, 12, 14, 16, 18}, c.cur);
        w->Px(c.column, 8) = c.value;
        uint8_t missing = 3;
        EXPECT_EQ(IQ_ExtendEnds(8, w->image(), w->track(), &missing), IQ_OK);
        EXPECT_EQ(w->Row(8), c.row_after);
        EXPECT_EQ(w->Edits(), c.edits);
        // In these cases an edit stands for one added end, so the missing count falls by the
        // number of edits.
        EXPECT_EQ(missing, 3 - c.edits.size());
    }
}

TEST_F(ExtendEnds, OneSlackColumnIsSharedByBothEnds) {
    // Span 10 against the minimum 9: the left end spends the one slack column.
    auto w = EndsWedge(30, {10, 12, 14, 16, 19}, {14, 16});
    uint8_t missing = 3;
    EXPECT_EQ(IQ_ExtendEnds(30, w->image(), w->track(), &missing), IQ_OK);
    // With the left end at 11 the span 11 to 19 is down to the minimum of 9 columns, so the right
    // end stays at 19 although its flag is steady too.
    EXPECT_EQ(w->Row(30), (Positions{11, 14, 16, 19}));
    EXPECT_EQ(missing, 1);
}

// An end one column inside the one above is moved, not added: the old end is planned lighter, 200
// + 3 = 203, then the new one is planned, and the missing count stays at 2. The move needs an
// outside pixel below the gray limit and an old end that is not clearly darker: 105 + 5 is not
// below 110, but 104 + 5 is. With the old end at 105 the new one gets 105 - 3 = 102, taken from
// the gray in the image and not from the planned 203.
TEST_F(ExtendEnds, OneColumnInsideMovesTheEndOutward) {
    struct Case {
        uint32_t row;
        Positions cur;
        uint32_t outside;  // the pixel beyond the end
        uint8_t outside_value, end_value;
        Positions row_after;
        Edits edits;
    } cases[] = {
        // Gray limit (200 + 5 * 100) / 6 = 116 with the rows above at 100 between their ends.
        {30, {11, 14, 18}, 10, 110, 200, {10, 14, 18}, {{11, 30, 203}, {10, 30, 110}}},
        {30, {11, 14, 18}, 10, 110, 105, {10, 14, 18}, {{11, 30, 203}, {10, 30, 102}}},
        {30, {11, 14, 18}, 10, 116, 200, {11, 14, 18}, {}},  // not below the limit
        {30, {11, 14, 18}, 10, 110, 104, {11, 14, 18}, {}},  // the end is clearly darker
        {30, {10, 14, 17}, 18, 110, 200, {10, 14, 18}, {{17, 30, 203}, {18, 30, 110}}},
        {8, {11, 14, 18}, 10, 0, 200, {11, 14, 18}, {}},  // no statistics: limit 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.row << " " << int(c.outside_value) << " " << int(c.end_value));
        auto w = EndsWedge(c.row, {10, 12, 14, 16, 18}, c.cur);
        // The gray limit is built from the rows above, so their pixels between the ends are set to
        // 100. Row 8 gets the same fill but has no statistics, and even an outside pixel of 0 is
        // not below a limit of 0.
        for (uint32_t r = 5; r < c.row; ++r) w->FillRow(r, 10, 18, 100);
        w->Px(c.outside, c.row) = c.outside_value;
        w->Px(c.cur[0] == 11 ? 11 : 17, c.row) = c.end_value;
        uint8_t missing = 2;
        EXPECT_EQ(IQ_ExtendEnds(c.row, w->image(), w->track(), &missing), IQ_OK);
        EXPECT_EQ(w->Row(c.row), c.row_after);
        EXPECT_EQ(w->Edits(), c.edits);
        EXPECT_EQ(missing, 2);
    }
}

// An end at column 0 or at width - 1 has no pixel on its outer side to compare with. Such a row
// above, or an empty one, leaves the row as it is and still returns IQ_OK.
TEST_F(ExtendEnds, LeavesRowsWithoutAUsableRowAbove) {
    struct Case {
        Positions above;
    } cases[] = {
        {{}},                    // no positions above
        {{0, 4, 8, 12, 16}},     // first position 0
        {{10, 14, 18, 22, 39}},  // last position at width - 1
    };
    for (const Case& c : cases) {
        auto w = EndsWedge(8, c.above, {14, 18, 22});
        uint8_t missing = 2;
        EXPECT_EQ(IQ_ExtendEnds(8, w->image(), w->track(), &missing), IQ_OK);
        EXPECT_TRUE(w->Edits().empty());
        EXPECT_EQ(missing, 2);
    }
    // This row could be extended from the row above, so the empty edit list at the end shows that
    // the calls with row 0 or a null argument returned before planning anything.
    auto w = EndsWedge(8, {10, 14, 18, 22, 26}, {14, 18, 22});
    uint8_t missing = 2;
    EXPECT_EQ(IQ_ExtendEnds(0, w->image(), w->track(), &missing), IQ_OK);
    EXPECT_EQ(IQ_ExtendEnds(8, w->image(), w->track(), nullptr), IQ_BAD_PARAM);
    EXPECT_EQ(IQ_ExtendEnds(8, nullptr, w->track(), &missing), IQ_BAD_PARAM);
    EXPECT_TRUE(w->Edits().empty());
}

TEST_F(ExtendEnds, AFailedPlanEndsWithItsStatus) {
    const long runs = iqtest::SweepAfterSetup(
        [] {
            return EndsWedge(8, {10, 14, 18, 22, 26}, {14, 18, 22});
        },
        [](Wedge& w) {
            uint8_t missing = 2;
            const IqStatus st = IQ_ExtendEnds(8, w.image(), w.track(), &missing);
            // The missing count is lowered as each end is planned, so after a failure it still
            // matches the edits made: 2 when the first push fails, 1 when the second does.
            // IQ_FillGaps behaves differently here.
            EXPECT_EQ(missing, st == IQ_OK ? 0 : 2 - w.Edits().size());
            return st;
        },
        [](Wedge& w, IqStatus st, long n) {
            EXPECT_EQ(st, IQ_NO_MEMORY);
            EXPECT_EQ(w.Count(8), static_cast<uint32_t>(3 + n - 1));
        });
    EXPECT_EQ(runs, 2);
}

// ---- IQ_FillGaps ----

using FillGaps = RepairTest;

// `above` goes into row 7 and `cur` into row 8. `missing` is the budget of lines that may be
// added, and `missing_after` is what is left of it.
struct GapCase {
    const char* what;
    uint8_t expected;
    Positions above, cur;
    uint8_t missing;
    Positions row_after;
    uint8_t missing_after;
};

void RunGapCase(const GapCase& c, uint32_t width = 40) {
    SCOPED_TRACE(c.what);
    Wedge w(width, 20, c.expected, 5);
    w.SetRow(7, c.above);
    w.SetRow(8, c.cur);
    uint8_t missing = c.missing;
    EXPECT_EQ(IQ_FillGaps(8, w.image(), w.track(), &missing), IQ_OK);
    EXPECT_EQ(w.Row(8), c.row_after);
    EXPECT_EQ(missing, c.missing_after);
    // Gap filling only inserts: an added position brings exactly one edit, and existing positions
    // are neither moved nor dropped.
    EXPECT_EQ(w.Edits().size(), c.row_after.size() - c.cur.size());
}

// A borrowed line must keep a free column to both sides of the gap: between 10 and 20 the row
// above lends 13 and 16, but not 19. Borrowing gives way to every second column when the row has a
// gap of 3 and spans at most 2 * expected + 2 columns. "nothing to borrow" spans 10 columns but
// its gaps are 4 and 5, so it still borrows, and 11, 13 and 15 all touch an existing line.
TEST_F(FillGaps, BorrowsFromTheRowAboveOrPlacesEverySecondColumn) {
    const GapCase cases[] = {
        {"borrowed", 5, {10, 13, 16, 19, 23}, {10, 20, 24}, 2, {10, 13, 16, 20, 24}, 0},
        {"budget of one", 5, {10, 13, 16, 19, 23}, {10, 20, 24}, 1, {10, 13, 20, 24}, 0},
        // Span 18 <= 20 and a gap of 3: borrowing is off, 13 and 16 above are ignored.
        {"borrowing off", 9, {5, 13, 16, 26}, {7, 10, 20, 24}, 2, {7, 10, 12, 14, 20, 24}, 0},
        // The gap of 3 takes nothing; 13 to 18 takes 15, which the row above does not hold.
        {"gap of three", 5, {10, 11, 12, 17, 19}, {10, 13, 18}, 2, {10, 13, 15, 18}, 1},
        // Span 12 = 2 * 5 + 2 still counts as tightly packed; span 13 does not.
        {"span at the limit", 5, {10, 11, 12, 16, 22}, {10, 13, 21}, 2, {10, 13, 15, 17, 21}, 0},
        {"span above the limit", 5, {10, 11, 12, 16, 22}, {10, 13, 22}, 2, {10, 13, 16, 22}, 1},
        {"nothing to borrow", 5, {10, 11, 13, 15, 19}, {10, 14, 19}, 2, {10, 14, 19}, 2},
        // Inserting 15 shifts the gaps: the visits end with 15..20, and 20..30 (where 25
        // lies above) is never visited.
        {"visiting order", 5, {5, 15, 25, 35, 40}, {10, 20, 30}, 2, {10, 15, 20, 30}, 1},
        {"no row above", 5, {}, {10, 20, 24}, 2, {10, 20, 24}, 2},
        {"empty row", 5, {10, 13, 16, 19, 23}, {}, 2, {}, 2},
    };
    for (const GapCase& c : cases) RunGapCase(c);
}

// The low eight bits of the gaps 257, 258 and 260 are 1, 2 and 4. A gap counted as 2 has no room
// and one counted as 4 has room for one line, here 100. The gap counted as 1 does not limit the
// borrowing, so both 100 and 200 are taken.
TEST_F(FillGaps, GapCapacityComesFromTheLowEightBits) {
    const GapCase cases[] = {
        {"gap 257", 5, {5, 100, 200, 280, 290}, {10, 267}, 3, {10, 100, 200, 267}, 1},
        {"gap 258", 5, {5, 100, 200, 280, 290}, {10, 268}, 3, {10, 268}, 3},
        {"gap 260", 5, {5, 100, 200, 280, 290}, {10, 270}, 3, {10, 100, 270}, 2},
    };
    // The default width of 40 would not hold these columns, which go up to 290.
    for (const GapCase& c : cases) RunGapCase(c, 300);
}

TEST_F(FillGaps, PlansNothingForDiagonalWedgesOrRowZero) {
    // Tracking from row 0 gives that row a position array too, so it can be filled for the call
    // with row 0. Rows 7 and 8 repeat the "borrowed" case, which gains two lines in an upright
    // wedge.
    Wedge w(40, 20, 5, 0, 200, 2);
    w.SetRow(7, {10, 13, 16, 19, 23});
    w.SetRow(8, {10, 20, 24});
    w.SetRow(0, {10, 20, 24});
    uint8_t missing = 2;
    EXPECT_EQ(IQ_FillGaps(8, w.image(), w.track(), &missing), IQ_OK);
    // Back in an upright group, the row number alone is what keeps the next call from planning.
    w.track()->group = 0;
    EXPECT_EQ(IQ_FillGaps(0, w.image(), w.track(), &missing), IQ_OK);
    EXPECT_EQ(missing, 2);
    EXPECT_TRUE(w.Edits().empty());
    EXPECT_EQ(IQ_FillGaps(8, w.image(), w.track(), nullptr), IQ_BAD_PARAM);
    EXPECT_EQ(IQ_FillGaps(8, w.image(), nullptr, &missing), IQ_BAD_PARAM);
}

TEST_F(FillGaps, AFailedPlanLeavesMissingAsItWas) {
    const long runs = iqtest::SweepAfterSetup(
        [] {
            auto w = std::make_unique<Wedge>(40, 20, 5, 5);
            w->SetRow(7, {10, 13, 16, 19, 23});
            w->SetRow(8, {10, 20, 24});
            return w;
        },
        [](Wedge& w) {
            uint8_t missing = 2;
            const IqStatus st = IQ_FillGaps(8, w.image(), w.track(), &missing);
            // The budget is written back on success only. When the second push fails, 13 is
            // already in the row and the count is 4, yet the caller still sees 2 missing, so after
            // a failure this value must not be used to work out how many lines the row holds.
            EXPECT_EQ(missing, st == IQ_OK ? 0 : 2);
            return st;
        },
        [](Wedge& w, IqStatus st, long n) {
            EXPECT_EQ(st, IQ_NO_MEMORY);
            EXPECT_EQ(w.Count(8), static_cast<uint32_t>(3 + n - 1));
        });
    EXPECT_EQ(runs, 2);
}

// ---- IQ_SpreadEdges ----

using SpreadEdges = RepairTest;

TEST_F(SpreadEdges, DropsTheInteriorAndSpreadsEvenly) {
    struct Case {
        uint8_t expected;
        uint32_t first, last;
        Positions planned;
    } cases[] = {
        {5, 10, 20, {13, 15, 18}},                  // step 8 / 3
        {9, 10, 40, {14, 18, 22, 26, 30, 34, 38}},  // step 4
        {9, 10, 24, {12, 14, 16, 18, 20, 22}},      // step raised to 2, stops before 24
        {5, 10, 12, {}},                            // first column already at last - 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << ".." << c.last);
        Wedge w(50, 20, c.expected, 5);
        w.SetRow(8, {c.first, c.first + 1, c.last});
        // The values 5 and 6 are just marks that tell these older edits from the ones the
        // spreading plans at 197.
        w.Push(c.first + 1, 8, 5);  // planned between the ends: dropped
        w.Push(c.first, 8, 6);      // at an end: kept
        EXPECT_EQ(IQ_SpreadEdges(8, w.image(), w.track()), IQ_OK);
        Positions row = {c.first};
        // The edit kept at the end is older than the new ones, so it comes first in the list.
        Edits edits = {{c.first, 8, 6}};
        for (uint32_t p : c.planned) {
            row.push_back(p);
            edits.push_back({p, 8, 197});
        }
        row.push_back(c.last);
        EXPECT_EQ(w.Row(8), row);
        EXPECT_EQ(w.Edits(), edits);
    }
}

// With nine lines between 10 and 40 the step is 28 / 7 = 4, so the columns are 14, 18, 22 and so
// on. Both neighbours of a column are tested before it is planned: 187 + 12 is below 200 and ends
// the spreading there, 188 + 12 is not. Lines already placed stay, and the right end 40 is kept
// after them.
TEST_F(SpreadEdges, StopsAtAClearlyDarkerPixelBesideTheColumn) {
    struct Case {
        uint32_t column;
        uint8_t value;
        Positions row_after;
    } cases[] = {
        {21, 187, {10, 14, 18, 40}},  // left of 22: 187 + 12 < 200
        {21, 188, {10, 14, 18, 22, 26, 30, 34, 38, 40}},
        {27, 187, {10, 14, 18, 22, 40}},  // right of 26
        {27, 188, {10, 14, 18, 22, 26, 30, 34, 38, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.column << " at " << int(c.value));
        Wedge w(50, 20, 9, 5);
        w.SetRow(8, {10, 40});
        w.Px(c.column, 8) = c.value;
        EXPECT_EQ(IQ_SpreadEdges(8, w.image(), w.track()), IQ_OK);
        EXPECT_EQ(w.Row(8), c.row_after);
    }
}

// One position leaves no pair of ends to spread between. That is a failure of the row, IQ_FAIL, as
// opposed to the IQ_BAD_PARAM of a null argument.
TEST_F(SpreadEdges, RefusesRowsOfOnePosition) {
    Wedge w(50, 20, 5, 5);
    w.SetRow(8, {10});
    EXPECT_EQ(IQ_SpreadEdges(8, w.image(), w.track()), IQ_FAIL);
    EXPECT_TRUE(w.Edits().empty());
    EXPECT_EQ(IQ_SpreadEdges(8, nullptr, w.track()), IQ_BAD_PARAM);
}

TEST_F(SpreadEdges, AFailedPlanEndsWithItsStatus) {
    const long runs = iqtest::SweepAfterSetup(
        [] {
            auto w = std::make_unique<Wedge>(50, 20, 5, 5);
            w->SetRow(8, {10, 20});
            return w;
        },
        [](Wedge& w) { return IQ_SpreadEdges(8, w.image(), w.track()); },
        [](Wedge& w, IqStatus st, long n) {
            EXPECT_EQ(st, IQ_NO_MEMORY);
            // Lines placed before the failed push stay in the row beside its two ends, so a
            // failure can leave the row partly spread.
            EXPECT_EQ(w.Count(8), static_cast<uint32_t>(2 + n - 1));
        });
    EXPECT_EQ(runs, 3);
}

// ---- IQ_ReplanRow ----

using ReplanRow = RepairTest;

// 210 and 199 are both brought to 200 - 3 = 197, while 150 is already below that and gets no edit.
// The row keeps its three positions, since replanning only looks at those it already has.
TEST_F(ReplanRow, PlansTheChangedPositionsWithoutAddingAny) {
    Wedge w(50, 20, 5, 0);
    w.SetRow(8, {10, 20, 30});
    w.Px(10, 8) = 210;
    w.Px(20, 8) = 150;  // already dark enough
    w.Px(30, 8) = 199;
    EXPECT_EQ(IQ_ReplanRow(8, w.image(), w.track()), IQ_OK);
    EXPECT_EQ(w.Edits(), (Edits{{10, 8, 197}, {30, 8, 197}}));
    EXPECT_EQ(w.Row(8), (Positions{10, 20, 30}));
}

TEST_F(ReplanRow, RefusesRowZeroAndRowsBelowTheImage) {
    // The height is 20, so row 20 is the first one past the image. Row 0 has positions, which
    // means its refusal comes from the row number and not from an empty row.
    Wedge w(50, 20, 5, 0);
    w.SetRow(0, {10, 20, 30});
    EXPECT_EQ(IQ_ReplanRow(0, w.image(), w.track()), IQ_FAIL);
    EXPECT_EQ(IQ_ReplanRow(20, w.image(), w.track()), IQ_FAIL);
    EXPECT_EQ(IQ_ReplanRow(8, nullptr, w.track()), IQ_BAD_PARAM);
    EXPECT_TRUE(w.Edits().empty());

    w.SetRow(8, {10, 20});
    iqtest::FailAllocationAfter(1);
    EXPECT_EQ(IQ_ReplanRow(8, w.image(), w.track()), IQ_NO_MEMORY);
    // Disarms the failure hook, so that a countdown left over cannot reach allocations made later.
    iqtest::FailAllocationAfter(0);
    EXPECT_TRUE(w.Edits().empty());
}

}  // namespace
