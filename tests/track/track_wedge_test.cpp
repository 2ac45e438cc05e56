// track_wedge_test.cpp - the wedge tracker on small drawn wedge images.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <initializer_list>
#include <vector>

#include "fault_alloc.h"
#include "iq_alloc.h"
#include "track/track.h"

namespace {

// ---- Drawing wedge images ----

// A gray picture drawn from a background and filled rectangles.
class WedgeImage {
public:
    WedgeImage(uint32_t width, uint32_t height, uint8_t background)
        : width_(width),
          height_(height),
          pixels_(static_cast<size_t>(width) * height, background) {}

    // Columns x0..x1 of rows y0..y1, all included, set to `value`.
    WedgeImage& Fill(uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, uint8_t value) {
        for (uint32_t y = y0; y <= y1; ++y) {
            for (uint32_t x = x0; x <= x1; ++x)
                pixels_[static_cast<size_t>(y) * width_ + x] = value;
        }
        return *this;
    }

    // Vertical lines `lineWidth` columns wide starting at the given columns, in rows y0..y1.
    WedgeImage& Lines(std::initializer_list<uint32_t> firstColumns, uint32_t y0, uint32_t y1,
                      uint8_t value = 50, uint32_t lineWidth = 2) {
        for (uint32_t x : firstColumns) Fill(x, x + lineWidth - 1, y0, y1, value);
        return *this;
    }

    WedgeImage& Set(uint32_t x, uint32_t y, uint8_t value) {
        pixels_[static_cast<size_t>(y) * width_ + x] = value;
        return *this;
    }

    const GrayImage* gray() {
        image_ = {width_, height_, pixels_.data()};
        return &image_;
    }

private:
    uint32_t width_;
    uint32_t height_;
    std::vector<uint8_t> pixels_;
    GrayImage image_ = {};
};

// The worked picture: 40 x 20, background 200, lines of 50 two columns wide.
constexpr uint32_t kW = 40;
constexpr uint32_t kH = 20;
const std::initializer_list<uint32_t> kFiveLines = {5, 11, 17, 23, 29};

WedgeImage FiveLines(uint32_t lastRow = 14) {
    WedgeImage im(kW, kH, 200);
    im.Lines(kFiveLines, 3, lastRow);
    return im;
}

// Frees what the tracker attached to the track, as the context's release does.
void FreeTables(WedgeTrack* t) {
    IQ_FreeNull(&t->edgeCounts);
    if (t->edgeRows != nullptr) {
        for (uint32_t r = t->trackFromRow; r < t->rowCapacity; ++r) IQ_FreeNull(&t->edgeRows[r]);
        IQ_FreeNull(&t->edgeRows);
    }
}

// Entries of the five-line rows, and of those rows when lines 3 and 4 have merged.
const std::vector<uint32_t> kFive = {6, 12, 18, 24, 29, 0};
const std::vector<uint32_t> kMerged = {6, 12, 24, 29, 0, 0};

// Rows first..last hold `count` and exactly `entries` (all expectedEdges + 1 of them).
struct RowSpec {
    uint32_t first;
    uint32_t last;
    uint8_t count;
    std::vector<uint32_t> entries;
};

class TrackWedgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        live_ = iqtest::LiveBlocks();
        track_ = {};
        track_.expectedEdges = 5;
    }

    void TearDown() override {
        FreeTables(&track_);
        EXPECT_EQ(live_, iqtest::LiveBlocks());
    }

    IqStatus Track(WedgeImage& im, uint8_t expectedEdges = 5) {
        track_.expectedEdges = expectedEdges;
        return IQ_TrackWedge(im.gray(), &track_);
    }

    // The whole edge table: no arrays above trackFromRow, then per row the listed count and
    // entries, and count 0 with all entries 0 in every row not listed.
    void ExpectTable(uint32_t height, const std::vector<RowSpec>& rows) {
        ASSERT_NE(nullptr, track_.edgeCounts);
        ASSERT_NE(nullptr, track_.edgeRows);
        EXPECT_EQ(height, track_.rowCapacity);
        const size_t entryCount = track_.expectedEdges + 1u;
        for (uint32_t r = 0; r < height; ++r) {
            SCOPED_TRACE(r);
            uint8_t count = 0;
            std::vector<uint32_t> entries(entryCount, 0);
            for (const RowSpec& s : rows) {
                if (r >= s.first && r <= s.last) {
                    count = s.count;
                    entries = s.entries;
                }
            }
            EXPECT_EQ(count, track_.edgeCounts[r]);
            if (r < track_.trackFromRow) {
                EXPECT_EQ(nullptr, track_.edgeRows[r]);
                continue;
            }
            ASSERT_NE(nullptr, track_.edgeRows[r]);
            EXPECT_EQ(entries,
                      std::vector<uint32_t>(track_.edgeRows[r], track_.edgeRows[r] + entryCount));
        }
    }

    long live_ = 0;
    WedgeTrack track_;
};

// ---- Traces on the 40 x 20 pictures ----

// Pictures of the traces. Each starts from the worked picture or its background.

WedgeImage Lost() { return FiveLines(); }

WedgeImage ToLastRow() { return FiveLines(19); }

WedgeImage FourLines() {
    WedgeImage im(kW, kH, 200);
    im.Lines({5, 11, 17, 23}, 3, 14);
    return im;
}

WedgeImage MergeInRows12To14() {
    WedgeImage im = FiveLines();
    im.Fill(19, 22, 12, 14, 50);
    return im;
}

WedgeImage NineLines() {
    WedgeImage im(kW, kH, 200);
    im.Lines({2, 6, 10, 14, 18, 22, 26, 30, 34}, 3, 14);
    return im;
}

WedgeImage MergeToLastRow() {
    WedgeImage im = FiveLines(19);
    im.Fill(19, 22, 12, 19, 50);
    return im;
}

WedgeImage StartAtRow16() {
    WedgeImage im(kW, kH, 200);
    im.Lines(kFiveLines, 16, 19);
    return im;
}

WedgeImage StartAtLastRow() {
    WedgeImage im(kW, kH, 200);
    im.Lines(kFiveLines, 19, 19);
    return im;
}

// Columns 19 to 22, between lines 3 and 4, at `gap` in rows 3 to 14.
template <uint8_t gap>
WedgeImage Gap() {
    WedgeImage im = FiveLines();
    im.Fill(19, 22, 3, 14, gap);
    return im;
}

// The same with a black reference row 0.
template <uint8_t gap>
WedgeImage BlackReferenceGap() {
    WedgeImage im = Gap<gap>();
    im.Fill(0, kW - 1, 0, 0, 0);
    return im;
}

// Row 11's lines at `value` instead of 50.
template <uint8_t value>
WedgeImage FaintRow11() {
    WedgeImage im = FiveLines();
    im.Lines(kFiveLines, 11, 11, value);
    return im;
}

// Rows 0 to 2 at 200, the rest on a background of 255; five lines of 50 in rows 3 to 12,
// lines 3 and 4 merged in row 12; in row 13 the merged pattern at `row13`, in row 14 at
// `row14` (255: none).
template <uint8_t row13, uint8_t row14>
WedgeImage FadingAfterTheLoss() {
    WedgeImage im(kW, kH, 255);
    im.Fill(0, kW - 1, 0, 2, 200).Lines(kFiveLines, 3, 12).Fill(19, 22, 12, 12, 50);
    im.Lines({5, 11, 29}, 13, 13, row13).Fill(17, 24, 13, 13, row13);
    im.Lines({5, 11, 29}, 14, 14, row14).Fill(17, 24, 14, 14, row14);
    return im;
}

// Lost at row 12; rows 13 and 14 hold four lines further in, row 14 also a dark column 31
// and, with `both`, a dark column 4.
template <bool both>
WedgeImage NarrowingAfterTheLoss() {
    WedgeImage im = FiveLines(12);
    im.Fill(19, 22, 12, 12, 50);
    im.Lines({9, 13, 23}, 13, 14).Fill(17, 20, 13, 14, 50).Set(31, 14, 50);
    if (both) im.Set(4, 14, 50);
    return im;
}

// The first tracked row (window 0..39) with gentle rises that stay within splitThreshold
// (150, 170, 189) from the left limit, between lines 2 and 3, and from the right limit
// walking leftward; lines 1, 3 and 5 at 120 are dark only against the raised running high
// of 189. The first row is never scanned twice, so each must be found at once.
WedgeImage GentleRises() {
    WedgeImage im = FiveLines();
    im.Set(0, 7, 150).Set(1, 7, 170).Fill(2, 4, 7, 7, 189).Fill(5, 6, 7, 7, 120);
    im.Set(13, 7, 150).Set(14, 7, 170).Fill(15, 16, 7, 7, 189).Fill(17, 18, 7, 7, 120);
    im.Set(39, 7, 150).Set(38, 7, 170).Fill(31, 37, 7, 7, 189).Fill(29, 30, 7, 7, 120);
    return im;
}

// The first tracked row with the first line's right edge in steps: 120, then 100 (only a
// new running low), then 145, which rises more than 39 above that low and so ends the
// line at column 6; the 200 after it rises 55 again and must not count as a line of its own.
WedgeImage SteppedEdge() {
    WedgeImage im = FiveLines();
    im.Set(5, 7, 120).Set(6, 7, 100).Set(7, 7, 145);
    return im;
}

// Lost at row 12; in rows 13 and 14 the first line has moved in to 9-10 while the last one
// stays: the left limit jumps to its candidate 6, past the dark column 4 of row 14.
WedgeImage LeftCandidateOnlyAfterTheLoss() {
    WedgeImage im = FiveLines(12);
    im.Fill(19, 22, 12, 12, 50);
    im.Lines({9, 13, 29}, 13, 14).Fill(17, 20, 13, 14, 50).Set(4, 14, 50);
    return im;
}

// Lost at row 12; row 13 shows the five lines again, with columns 25 to 28 between lines
// 4 and 5 only 5 above the lines: with splitThreshold at 0 that still ends the last line.
WedgeImage LowGapAfterTheLoss() {
    WedgeImage im = FiveLines(13);
    im.Fill(19, 22, 12, 12, 50).Fill(25, 28, 13, 13, 55);
    return im;
}

// Row 10's first line starts with a pixel of 120 (its last line ends with one), so the
// left (right) scan passes the dark test twice in it: nextLeft comes from the last of
// them, 3, nextRight from the first, 34. Row 11's dark pixel at column 3 (33) then lies
// on the window's limit, which the scans take as bright, or inside the window.
WedgeImage SoftFirstLine() {
    WedgeImage im = FiveLines();
    im.Set(5, 10, 120).Set(3, 11, 50);
    return im;
}

WedgeImage SoftLastLine() {
    WedgeImage im = FiveLines();
    im.Set(31, 10, 120).Set(33, 11, 50);
    return im;
}

// Lost at row 9 (window 2..33, last line at 29, splitThreshold 0, outerThreshold 39). Row
// 10 matches five lines without the right scan crossing one: its first dark pixel is the
// block at columns 0-3 (nextRight 6); the left scan, walking in from the other side, takes
// the pixel of 180 after the spike of 255 for a line (nextLeft 4 + k), and the middle scan
// counts four shallow dips. So the next window spans 3 - k columns, and from k = 4 on its
// limits cross. Row 11 shows one line; a window so narrow or crossed ends the track there.
template <uint32_t k>
WedgeImage CandidatesCloseIn() {
    WedgeImage im = FiveLines(9);
    im.Fill(19, 22, 9, 9, 50);
    im.Fill(0, 3, 10, 10, 50);
    const uint32_t c = 7 + k;
    im.Set(c - 3, 10, 221);
    im.Set(c - 2, 10, 220);
    im.Set(c - 1, 10, 255);
    im.Set(c, 10, 180);
    for (uint32_t x : {15u, 17u, 19u, 21u}) im.Set(x, 10, 195);
    im.Fill(15, 16, 11, 11, 50);
    return im;
}

struct Expected {
    IqStatus status;
    double meanGray;
    uint32_t startRow;
    uint32_t firstLossRow;
    uint32_t endRow;
};

struct TraceCase {
    const char* what;
    WedgeImage (*draw)();
    uint8_t expectedEdges;
    Expected expected;
    std::vector<RowSpec> rows;
};

// Rows of the CandidatesCloseIn pictures. Row 10's last entry is the stale last line start
// 29, and the middle scan's first dip overwrites entry 0; row 11's one line is its entry 0.
const std::vector<RowSpec> kCloseIn = {{7, 8, 5, kFive},
                                       {9, 9, 4, kMerged},
                                       {10, 10, 5, {15, 17, 19, 21, 29, 0}},
                                       {11, 11, 1, {29, 0, 0, 0, 0, 0}}};

const TraceCase kTraces[] = {
    {"five lines, lost at the blank row 15",
     Lost,
     5,
     {IQ_OK, 200.0, 3, 14, 14},
     {{7, 14, 5, kFive}}},
    {"five lines down to the last row",
     ToLastRow,
     5,
     {IQ_ERR_WEDGE_UNFINISHED, 200.0, 3, 0, 3},
     {{7, 19, 5, kFive}}},
    {"four lines: the first row does not match",
     FourLines,
     5,
     {IQ_ERR_FIRST_ROW_MISMATCH, 200.0, 3, 0, 3},
     {{7, 7, 4, {6, 12, 18, 23, 0, 0}}}},
    {"lines 3 and 4 merge in rows 12 to 14",
     MergeInRows12To14,
     5,
     {IQ_OK, 200.0, 3, 11, 14},
     {{7, 11, 5, kFive}, {12, 14, 4, kMerged}}},
    {"nine lines, nine expected",
     NineLines,
     9,
     {IQ_OK, 200.0, 3, 14, 14},
     {{7, 14, 9, {3, 7, 11, 15, 19, 23, 27, 31, 34, 0}}}},
    {"nine lines, five expected",
     NineLines,
     5,
     {IQ_ERR_FIRST_ROW_MISMATCH, 200.0, 3, 0, 3},
     {{7, 7, 9, {3, 7, 11, 15, 19, 0}}}},
    {"merged lines stay visible down to the last row",
     MergeToLastRow,
     5,
     {IQ_OK, 200.0, 3, 11, 3},
     {{7, 11, 5, kFive}, {12, 19, 4, kMerged}}},
    {"start row 16: no row left to track", StartAtRow16, 5, {IQ_OK, 200.0, 16, 0, 16}, {}},
    {"start row on the last row", StartAtLastRow, 5, {IQ_OK, 200.0, 19, 0, 19}, {}},
    // t0 = 39: a gap rising more than 39 above the lines keeps them apart.
    {"gap of 90 keeps lines 3 and 4 apart",
     Gap<90>,
     5,
     {IQ_OK, 200.0, 3, 14, 14},
     {{7, 14, 5, kFive}}},
    {"gap of 89 merges lines 3 and 4",
     Gap<89>,
     5,
     {IQ_ERR_FIRST_ROW_MISMATCH, 200.0, 3, 0, 3},
     {{7, 7, 4, kMerged}}},
    // Every contrast then uses its own run's mean: row 7's is 150.2 (gap 77) or 150.1
    // (gap 76), so t0 = 26 and the gap must exceed 76.
    {"black reference row, gap of 77",
     BlackReferenceGap<77>,
     5,
     {IQ_OK, 0.0, 3, 14, 14},
     {{7, 14, 5, kFive}}},
    {"black reference row, gap of 76",
     BlackReferenceGap<76>,
     5,
     {IQ_ERR_FIRST_ROW_MISMATCH, 0.0, 3, 0, 3},
     {{7, 7, 4, kMerged}}},
    // After a matched row, outerThreshold comes unbounded from the next row's window: lines
    // of 192 give 3, and they are found once splitThreshold is down to 7 (a floor of 10
    // would lose them at row 11).
    {"faint row after a matched row",
     FaintRow11<192>,
     5,
     {IQ_OK, 200.0, 3, 14, 14},
     {{7, 14, 5, kFive}}},
    // Lines of 199 give a window threshold of 1 and are not seen: the row is lost through
    // rescans, not ended by the test against 2.
    {"invisible row after a matched row",
     FaintRow11<199>,
     5,
     {IQ_OK, 200.0, 3, 10, 10},
     {{7, 10, 5, kFive}}},
    // Row 13's lines of 199 give a window threshold of 1: the pattern ends at 12.
    {"window threshold below 2 after the loss",
     FadingAfterTheLoss<199, 255>,
     5,
     {IQ_OK, 200.0, 3, 11, 12},
     {{7, 11, 5, kFive}, {12, 13, 4, kMerged}}},
    // Row 13's lines of 180 give 6, raised to 10: row 14's lines 8 below the background
    // are then not seen and the pattern ends at 13.
    {"window threshold after the loss never below 10",
     FadingAfterTheLoss<180, 247>,
     5,
     {IQ_OK, 200.0, 3, 11, 13},
     {{7, 11, 5, kFive}, {12, 13, 4, kMerged}}},
    {"left window limit from the last dark pixel of the first line",
     SoftFirstLine,
     5,
     {IQ_OK, 200.0, 3, 14, 14},
     {{7, 14, 5, kFive}}},
    {"right window limit from the first dark pixel of the last line",
     SoftLastLine,
     5,
     {IQ_OK, 200.0, 3, 10, 14},
     {{7, 10, 5, kFive}, {11, 11, 6, {6, 12, 18, 24, 30, 33}}, {12, 14, 5, kFive}}},
    // Narrow windows count as ended, crossed ones as narrow: endRow stays at startRow.
    {"candidates 3 columns apart", CandidatesCloseIn<0>, 5, {IQ_OK, 200.0, 3, 8, 3}, kCloseIn},
    {"candidates 2 columns apart", CandidatesCloseIn<1>, 5, {IQ_OK, 200.0, 3, 8, 3}, kCloseIn},
    {"candidates 1 column apart", CandidatesCloseIn<2>, 5, {IQ_OK, 200.0, 3, 8, 3}, kCloseIn},
    {"candidates side by side, empty window",
     CandidatesCloseIn<3>,
     5,
     {IQ_OK, 200.0, 3, 8, 3},
     kCloseIn},
    {"candidates crossed by one column",
     CandidatesCloseIn<4>,
     5,
     {IQ_OK, 200.0, 3, 8, 3},
     kCloseIn},
    {"candidates crossed by two columns",
     CandidatesCloseIn<5>,
     5,
     {IQ_OK, 200.0, 3, 8, 3},
     kCloseIn},
    // Row 13's candidates 6 and 27 lie inside the window 2..33: row 14's window is 3..32
    // and still holds the dark column 31, which counts as the last line of five again.
    {"window moves one column per side after the loss",
     NarrowingAfterTheLoss<false>,
     5,
     {IQ_OK, 200.0, 3, 11, 14},
     {{7, 11, 5, kFive},
      {12, 12, 4, kMerged},
      {13, 13, 4, {10, 14, 20, 23, 0, 0}},
      {14, 14, 5, {10, 14, 20, 24, 31, 0}}}},
    // The same on the left: column 4 lies inside row 14's window 3..32 as well.
    {"window moves one column on the left too",
     NarrowingAfterTheLoss<true>,
     5,
     {IQ_OK, 200.0, 3, 11, 14},
     {{7, 11, 5, kFive},
      {12, 12, 4, kMerged},
      {13, 13, 4, {10, 14, 20, 23, 0, 0}},
      {14, 14, 6, {4, 10, 14, 20, 24, 31}}}},
    {"left limit jumps when only it has a candidate inside",
     LeftCandidateOnlyAfterTheLoss,
     5,
     {IQ_OK, 200.0, 3, 11, 14},
     {{7, 11, 5, kFive}, {12, 12, 4, kMerged}, {13, 14, 4, {10, 14, 20, 29, 0, 0}}}},
    {"stepped edge: the running low ends the line",
     SteppedEdge,
     5,
     {IQ_OK, 200.0, 3, 14, 14},
     {{7, 14, 5, kFive}}},
    {"gentle rises raise the running high",
     GentleRises,
     5,
     {IQ_OK, 200.0, 3, 14, 14},
     {{7, 14, 5, kFive}}},
    {"low gap ends the last line after the loss",
     LowGapAfterTheLoss,
     5,
     {IQ_OK, 200.0, 3, 11, 13},
     {{7, 11, 5, kFive}, {12, 12, 4, kMerged}, {13, 13, 5, kFive}}},
};

TEST_F(TrackWedgeTest, WorkedTraces) {
    for (const TraceCase& c : kTraces) {
        SCOPED_TRACE(c.what);
        FreeTables(&track_);
        track_ = {};
        WedgeImage im = c.draw();
        const Expected& e = c.expected;
        EXPECT_EQ(e.status, Track(im, c.expectedEdges));
        EXPECT_EQ(e.meanGray, track_.meanGray);
        EXPECT_EQ(1.0, track_.contrast);
        EXPECT_EQ(15.0, track_.contrastThreshold);
        EXPECT_EQ(e.startRow, track_.startRow);
        EXPECT_EQ(e.startRow + 4, track_.trackFromRow);
        EXPECT_EQ(e.firstLossRow, track_.firstLossRow);
        EXPECT_EQ(e.endRow, track_.endRow);
        ExpectTable(kH, c.rows);
    }
}

// ---- Set-up results ----

TEST_F(TrackWedgeTest, MissingArgumentsChangeNothing) {
    WedgeImage im = FiveLines();
    EXPECT_EQ(IQ_BAD_PARAM, IQ_TrackWedge(nullptr, &track_));
    EXPECT_EQ(IQ_BAD_PARAM, IQ_TrackWedge(im.gray(), nullptr));
    const GrayImage noPixels = {kW, kH, nullptr};
    WedgeTrack before;
    memset(&before, 0xA5, sizeof before);
    memcpy(&track_, &before, sizeof track_);
    EXPECT_EQ(IQ_BAD_PARAM, IQ_TrackWedge(&noPixels, &track_));
    EXPECT_EQ(0, memcmp(&before, &track_, sizeof track_));
    track_ = {};
}

TEST_F(TrackWedgeTest, EmptyImageHasNoStartRowAndReadsNothing) {
    struct Case {
        uint32_t width;
        uint32_t height;
    };
    const Case cases[] = {{0, 0}, {0, 20}, {40, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        // No pixel buffer at all: any read would fault.
        const GrayImage empty = {c.width, c.height, nullptr};
        WedgeTrack before;
        memset(&before, 0xA5, sizeof before);
        WedgeTrack t;
        memcpy(&t, &before, sizeof t);
        EXPECT_EQ(IQ_ERR_NO_START_ROW, IQ_TrackWedge(&empty, &t));
        EXPECT_EQ(0, memcmp(&before, &t, sizeof t));
    }
}

TEST_F(TrackWedgeTest, BlankImageHasNoStartRow) {
    WedgeImage im(kW, kH, 200);
    track_.firstLossRow = 77;
    track_.endRow = 77;
    track_.trackFromRow = 88;
    EXPECT_EQ(IQ_ERR_NO_START_ROW, Track(im));
    EXPECT_EQ(200.0, track_.meanGray);
    EXPECT_EQ(1.0, track_.contrast);
    EXPECT_EQ(15.0, track_.contrastThreshold);
    EXPECT_EQ(0u, track_.startRow);
    EXPECT_EQ(88u, track_.trackFromRow);
    EXPECT_EQ(77u, track_.firstLossRow);
    EXPECT_EQ(77u, track_.endRow);
    EXPECT_EQ(nullptr, track_.edgeCounts);
    EXPECT_EQ(nullptr, track_.edgeRows);
}

TEST_F(TrackWedgeTest, NoisyReferenceRowRaisesTheThreshold) {
    // Row 0 with three pixels of 170: mean 197.75, contrast 27.75, threshold 416.25, which
    // no row of 8-bit pixels can reach.
    WedgeImage im = FiveLines();
    im.Fill(0, 2, 0, 0, 170);
    EXPECT_EQ(IQ_ERR_NO_START_ROW, Track(im));
    EXPECT_EQ(197.75, track_.meanGray);
    EXPECT_EQ(27.75, track_.contrast);
    EXPECT_EQ(27.75 * 5 * 3, track_.contrastThreshold);
}

TEST_F(TrackWedgeTest, OnlyNineOrFiveLinesCanBeTracked) {
    for (int expected : {0, 1, 4, 6, 7, 8, 10, 255}) {
        SCOPED_TRACE(expected);
        track_ = {};
        track_.firstLossRow = 77;
        track_.endRow = 77;
        WedgeImage im = FiveLines();
        EXPECT_EQ(IQ_FAIL, Track(im, static_cast<uint8_t>(expected)));
        EXPECT_EQ(3u, track_.startRow);
        EXPECT_EQ(7u, track_.trackFromRow);
        EXPECT_EQ(77u, track_.firstLossRow);
        EXPECT_EQ(77u, track_.endRow);
        EXPECT_EQ(nullptr, track_.edgeCounts);
        EXPECT_EQ(nullptr, track_.edgeRows);
    }
}

// ---- Allocation failures ----

TEST_F(TrackWedgeTest, FailedThirdRowArrayKeepsTheFirstTwo) {
    WedgeImage im = FiveLines();
    // edgeCounts, the class buffer, edgeRows, then the arrays of rows 7, 8 and 9.
    iqtest::FailAllocationAfter(6);
    EXPECT_EQ(IQ_NO_MEMORY, Track(im));
    iqtest::FailAllocationAfter(0);
    ASSERT_NE(nullptr, track_.edgeCounts);
    ASSERT_NE(nullptr, track_.edgeRows);
    EXPECT_EQ(kH, track_.rowCapacity);
    for (uint32_t r = 0; r < kH; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(0, track_.edgeCounts[r]);
        if (r == 7 || r == 8) {
            ASSERT_NE(nullptr, track_.edgeRows[r]);
            for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(0u, track_.edgeRows[r][i]);
        } else {
            EXPECT_EQ(nullptr, track_.edgeRows[r]);
        }
    }
    // The counts, the row table and its two arrays; the class buffer is gone.
    EXPECT_EQ(live_ + 4, iqtest::LiveBlocks());
    EXPECT_EQ(0u, track_.firstLossRow);
    EXPECT_EQ(3u, track_.endRow);
}

TEST_F(TrackWedgeTest, EveryFailedAllocationLeavesAReleasableTrack) {
    WedgeImage im = FiveLines();
    struct Outcome {
        IqStatus status;
        bool counts;
        bool table;
        std::vector<uint32_t> rowsWithArrays;
        long liveAfterFree;
    } out = {};
    auto run = [&] {
        WedgeTrack t = {};
        t.expectedEdges = 5;
        out = {};
        out.status = IQ_TrackWedge(im.gray(), &t);
        out.counts = t.edgeCounts != nullptr;
        out.table = t.edgeRows != nullptr;
        for (uint32_t r = 0; out.table && r < kH; ++r) {
            if (t.edgeRows[r] != nullptr) out.rowsWithArrays.push_back(r);
        }
        FreeTables(&t);
        out.liveAfterFree = iqtest::LiveBlocks();
    };
    auto check = [&](long n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(IQ_NO_MEMORY, out.status);
        EXPECT_EQ(n >= 2, out.counts);
        EXPECT_EQ(n >= 4, out.table);
        std::vector<uint32_t> rows;
        for (long k = 4; k < n; ++k) rows.push_back(static_cast<uint32_t>(7 + k - 4));
        EXPECT_EQ(rows, out.rowsWithArrays);
        EXPECT_EQ(live_, out.liveAfterFree);
    };
    // edgeCounts, the class buffer, edgeRows and the 13 arrays of rows 7 to 19.
    EXPECT_EQ(16, iqtest::SweepAllocationFailures(run, check));
    EXPECT_EQ(IQ_OK, out.status);
    EXPECT_EQ(13u, out.rowsWithArrays.size());
}

// ---- Counts kept in 8 bits ----

// n one-column lines at the odd columns 1, 3, ..., 2n - 1 of a 540-column picture: n
// crossings per row, counted modulo 256. The middle scan writes only while the wrapped
// count lies in 2..expectedEdges + 1, and the last line's start goes to entry count - 1.
struct WrapCase {
    uint32_t lines;
    uint8_t expectedEdges;
    IqStatus status;
    uint8_t count;
    std::vector<uint32_t> entries;
};

const WrapCase kWraps[] = {
    {256, 5, IQ_ERR_FIRST_ROW_MISMATCH, 0, {1, 3, 5, 7, 9, 0}},
    {257, 5, IQ_ERR_FIRST_ROW_MISMATCH, 1, {513, 3, 5, 7, 9, 0}},
    {258, 5, IQ_ERR_FIRST_ROW_MISMATCH, 2, {513, 515, 5, 7, 9, 0}},
    {261, 5, IQ_OK, 5, {513, 515, 517, 519, 521, 0}},
    {262, 5, IQ_ERR_FIRST_ROW_MISMATCH, 6, {513, 515, 517, 519, 521, 523}},
    {263, 5, IQ_ERR_FIRST_ROW_MISMATCH, 7, {513, 515, 517, 519, 521, 0}},
    {265, 9, IQ_OK, 9, {513, 515, 517, 519, 521, 523, 525, 527, 529, 0}},
};

TEST_F(TrackWedgeTest, WrappedCountsStayInsideTheRowArrays) {
    for (const WrapCase& c : kWraps) {
        SCOPED_TRACE(c.lines);
        FreeTables(&track_);
        track_ = {};
        WedgeImage im(540, kH, 200);
        for (uint32_t k = 1; k <= c.lines; ++k) im.Fill(2 * k - 1, 2 * k - 1, 3, 14, 50);
        EXPECT_EQ(c.status, Track(im, c.expectedEdges));
        const bool ok = c.status == IQ_OK;
        EXPECT_EQ(ok ? 14u : 0u, track_.firstLossRow);
        EXPECT_EQ(ok ? 14u : 3u, track_.endRow);
        ExpectTable(kH, {{7, ok ? 14u : 7u, c.count, c.entries}});
    }
}

// ---- Any picture ----

struct Lcg {
    uint32_t state;
    uint32_t Below(uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    }
};

// Converging lines (often as many as expected) with random sizes and depths, then random
// blocks, bright spikes and noise; many of these lead the tracker into degenerate windows.
WedgeImage RandomWedge(Lcg& g, uint8_t expected, uint32_t* width, uint32_t* height) {
    const uint32_t w = g.Below(8) == 0 ? 1 + g.Below(6) : 3 + g.Below(70);
    const uint32_t h = 1 + g.Below(40);
    const uint8_t bg = static_cast<uint8_t>(100 + g.Below(156));
    WedgeImage im(w, h, bg);
    const uint32_t start = 1 + g.Below(h);
    const uint32_t stop = start + g.Below(h);
    const uint32_t lines = g.Below(2) == 0 ? expected : 1 + g.Below(12);
    const uint32_t x0 = g.Below(w);
    const uint32_t pitch = 1 + g.Below(8);
    const uint32_t lineWidth = 1 + g.Below(4);
    const uint32_t dark = g.Below(bg + 1u);
    for (uint32_t y = start; y < h && y <= stop; ++y) {
        // The pitch shrinks going down, so neighbouring lines draw together and merge.
        const uint32_t p = pitch * (h - (y - start) / 2) / h;
        for (uint32_t i = 0; i < lines; ++i) {
            const uint32_t x = x0 + i * (p + lineWidth);
            for (uint32_t k = 0; k < lineWidth && x + k < w; ++k) {
                im.Set(x + k, y, static_cast<uint8_t>(dark));
            }
        }
    }
    for (uint32_t blocks = g.Below(6); blocks > 0; --blocks) {
        const uint32_t bx = g.Below(w);
        const uint32_t by = 1 + g.Below(h);
        const uint32_t bw = 1 + g.Below(1 + w / 3);
        const uint32_t bh = 1 + g.Below(h);
        const uint8_t value = g.Below(3) == 0 ? 255 : static_cast<uint8_t>(g.Below(256));
        for (uint32_t y = by; y < h && y < by + bh; ++y) {
            for (uint32_t x = bx; x < w && x < bx + bw; ++x) im.Set(x, y, value);
        }
    }
    const uint32_t noise = g.Below(4) == 0 ? 1 + g.Below(8) : 0;
    for (uint32_t y = 1; y < h && noise > 0; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            if (g.Below(noise) == 0) im.Set(x, y, static_cast<uint8_t>(g.Below(256)));
        }
    }
    *width = w;
    *height = h;
    return im;
}

TEST_F(TrackWedgeTest, AnyPictureKeepsTheTableConsistent) {
    Lcg g = {2024};
    for (int k = 0; k < 20000; ++k) {
        uint32_t w = 0, h = 0;
        const uint8_t expected = g.Below(2) == 0 ? 5 : 9;
        WedgeImage im = RandomWedge(g, expected, &w, &h);
        FreeTables(&track_);
        track_ = {};
        const IqStatus st = Track(im, expected);
        SCOPED_TRACE(testing::Message() << "picture " << k << ", " << w << " x " << h);
        if (st == IQ_ERR_NO_START_ROW) {
            ASSERT_EQ(nullptr, track_.edgeCounts);
            continue;
        }
        ASSERT_TRUE(st == IQ_OK || st == IQ_ERR_FIRST_ROW_MISMATCH || st == IQ_ERR_WEDGE_UNFINISHED)
            << st;
        ASSERT_NE(nullptr, track_.edgeRows);
        const uint32_t from = track_.trackFromRow;
        ASSERT_EQ(track_.startRow + 4, from);
        for (uint32_t r = 0; r < h; ++r) {
            ASSERT_EQ(r >= from, track_.edgeRows[r] != nullptr) << "row " << r;
            const uint32_t count = track_.edgeCounts[r];
            if (r < from || count == 0 || count > expected + 1u) continue;
            // Entries 0 .. count - 1 are the row's; every stored column lies in 1 .. w - 2.
            for (uint32_t i = 0; i < count; ++i) {
                ASSERT_GE(track_.edgeRows[r][i], 1u) << "row " << r << " entry " << i;
                ASSERT_LE(track_.edgeRows[r][i], w - 2) << "row " << r << " entry " << i;
            }
        }
        if (track_.firstLossRow != 0) {
            ASSERT_GE(track_.firstLossRow, from);
            ASSERT_LT(track_.firstLossRow, h);
        }
        if (track_.endRow != track_.startRow) {
            ASSERT_NE(0u, track_.firstLossRow);
            ASSERT_GE(track_.endRow, track_.firstLossRow);
            ASSERT_LT(track_.endRow, h);
        }
        if (st == IQ_ERR_WEDGE_UNFINISHED) {
            ASSERT_EQ(expected, track_.edgeCounts[h - 1]);
        }
        if (st == IQ_ERR_FIRST_ROW_MISMATCH) {
            ASSERT_NE(expected, track_.edgeCounts[from]);
        }
    }
}

}  // namespace
