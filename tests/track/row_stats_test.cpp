// row_stats_test.cpp - means, the three darkest bytes, row contrast, thresholds, start row.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>

#include <vector>

#include "fault_alloc.h"
#include "track/track.h"

namespace {

// ---- Partial sort ----

struct SortCase {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t count;  // may be shorter than bytes: the rest must stay untouched
    std::vector<uint8_t> after;
};

// Sorts in place, three passes at most. The expected tails matter too: {9, 8, 7, 6, 5, 4} must end
// as {4, 5, 6, 9, 8, 7}, whereas picking each minimum and swapping it into place would leave {4,
// 5, 6, 7, 8, 9}.
TEST(PartialSort3Test, BringsTheThreeSmallestToTheFront) {
    const SortCase cases[] = {
        {"five bytes", {5, 1, 4, 2, 3}, 5, {1, 2, 3, 5, 4}},
        {"two bytes", {7, 3}, 2, {3, 7}},
        {"empty run", {9, 8, 7}, 0, {9, 8, 7}},
        {"one byte", {9, 8, 7}, 1, {9, 8, 7}},
        {"three bytes reversed", {3, 2, 1}, 3, {1, 2, 3}},
        {"ties keep their values", {4, 4, 1, 4, 1}, 5, {1, 1, 4, 4, 4}},
        {"unsigned compare", {255, 128, 0, 127}, 4, {0, 127, 128, 255}},
        // Only three passes: the tail stays as the passes leave it.
        {"tail not sorted", {9, 8, 7, 6, 5, 4}, 6, {4, 5, 6, 9, 8, 7}},
        {"stops at count", {6, 5, 1, 0}, 3, {1, 5, 6, 0}},
    };
    for (const SortCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The sort overwrites its input, so it works on a copy and the case table stays const.
        std::vector<uint8_t> bytes = c.bytes;
        EXPECT_EQ(IQ_OK, IQ_PartialSort3(bytes.data(), c.count));
        // Compares the whole vector, not just the first count bytes. In "stops at count" the 0
        // lies beyond count 3; reading one byte too far would pull it to the front.
        EXPECT_EQ(c.after, bytes);
    }
}

// ---- Mean ----

TEST(MeanTest, DividesTheExactSumByTheCount) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        double mean;
    };
    const Case cases[] = {
        {"1..5", {1, 2, 3, 4, 5}, 3.0},
        {"one byte", {77}, 77.0},
        {"four bytes", {1, 2, 3, 5}, 2.75},
        {"seven bytes: a step of four and three more", {1, 2, 3, 4, 5, 6, 8}, 29.0 / 7.0},
        {"nine bytes of 255", std::vector<uint8_t>(9, 255), 255.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // No mean of bytes is negative, so a result that was never written shows up as -1.
        double mean = -1.0;
        EXPECT_EQ(IQ_OK, IQ_Mean(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &mean));
        // Exact comparison is sound because the sum is an integer held without rounding and only
        // the division rounds, just as in 29.0 / 7.0.
        EXPECT_EQ(c.mean, mean);
    }
}

// This is the shortest run of 255s that overflows: one byte fewer sums to 4294967295, which still
// fits in 32 bits. A 32-bit sum would wrap to 254 here and give a mean near 0.000015.
TEST(MeanTest, SumPassingTwoToThe32IsKeptWhole) {
    // 16843010 * 255 = 4294967550 > 2^32.
    const std::vector<uint8_t> bytes(16843010u, 255);
    double mean = 0.0;
    EXPECT_EQ(IQ_OK, IQ_Mean(bytes.data(), static_cast<uint32_t>(bytes.size()), &mean));
    EXPECT_EQ(255.0, mean);
}

// A count of 0 with valid pointers is not an error: the status is IQ_OK and the mean is NaN. NaN
// compares unequal even to itself, hence isnan instead of EXPECT_EQ.
TEST(MeanTest, EmptyRunIsNotANumber) {
    const uint8_t byte = 10;
    double mean = 0.0;
    EXPECT_EQ(IQ_OK, IQ_Mean(&byte, 0, &mean));
    EXPECT_TRUE(isnan(mean));
}

TEST(MeanTest, MissingPointersAreRefused) {
    const uint8_t bytes[] = {1, 2};
    // A marker value: a refused call must leave the caller's result as it was.
    double mean = 42.0;
    EXPECT_EQ(IQ_BAD_PARAM, IQ_Mean(nullptr, 2, &mean));
    EXPECT_EQ(42.0, mean);
    EXPECT_EQ(IQ_BAD_PARAM, IQ_Mean(bytes, 2, nullptr));
}

// ---- Row contrast ----

TEST(RowContrastTest, DistanceOfTheMeanFromTheThreeDarkest) {
    const std::vector<uint8_t> run = {10, 200, 200, 200, 0, 5};  // own mean 102.5
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        // Reference mean passed in. A magnitude below 0.00001 selects the run's own mean instead,
        // whichever the sign; other negative values are used as they are, so -50 against three
        // zeros gives |-150| / 3 = 50.
        double mean;
        // |3 * mean - sum of the three darkest| / 3. For the first run the darkest are 0, 5 and
        // 10, so its own mean gives (307.5 - 15) / 3 = 97.5. Runs of one or two bytes have no
        // three darkest and yield 0.
        double contrast;
    };
    const Case cases[] = {
        {"mean 0: the run's own mean", run, 0.0, 97.5},
        {"mean 100", run, 100.0, 95.0},
        {"tiny positive mean counts as 0", run, 0.000009, 97.5},
        {"tiny negative mean counts as 0", run, -0.000009, 97.5},
        {"0.00001 is a mean", run, 0.00001, fabs((((3.0 * 0.00001 - 0.0) - 5.0) - 10.0) / 3.0)},
        {"negative mean used as it is", {0, 0, 0}, -50.0, 50.0},
        {"mean below the darkest bytes", {90, 100, 80, 255}, 60.0, 30.0},
        {"two bytes", {0, 255}, 100.0, 0.0},
        {"two bytes, own mean", {0, 255}, 0.0, 0.0},
        {"one byte", {7}, 100.0, 0.0},
        {"ties among the darkest", {9, 3, 3, 200, 3, 3}, 12.0, 9.0},
        {"darkest at the end", {255, 255, 255, 255, 1, 2, 3}, 5.0, 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = c.bytes;
        double contrast = -1.0;
        EXPECT_EQ(IQ_OK, IQ_RowContrast(bytes.data(), static_cast<uint32_t>(bytes.size()), c.mean,
                                        &contrast));
        EXPECT_EQ(c.contrast, contrast);
        EXPECT_EQ(c.bytes, bytes);  // never reordered
    }
}

// Checks the contrast against a second route to the same three bytes. The fixed seed makes the
// sequence repeat from run to run, so a reported case number can be reproduced.
TEST(RowContrastTest, AgreesWithThePartialSortOfACopy) {
    // Small value ranges give many ties among the darkest bytes.
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        // The low bits of a generator modulo 2^32 repeat after short periods, so the upper 16 are
        // used.
        return seed >> 16;
    };
    for (int k = 0; k < 2000; ++k) {
        // 3 to 42 bytes: the minimum of three keeps sorted[0] to sorted[2] valid and avoids the
        // short runs whose contrast is 0.
        const uint32_t count = 3 + next() % 40;
        // Bytes fall in 256 - range to 255; a range of 1 makes the whole run 255.
        const uint32_t range = 1 + next() % 256;
        std::vector<uint8_t> bytes(count);
        for (uint8_t& b : bytes) b = static_cast<uint8_t>(255 - next() % range);
        // Never 0: a mean of 0 would stand for the run's own mean.
        const double mean = static_cast<double>(next() % 512) - 128.5;

        std::vector<uint8_t> sorted = bytes;
        ASSERT_EQ(IQ_OK, IQ_PartialSort3(sorted.data(), count));
        // The mean is a multiple of 0.5, so the product and subtractions are exact and only the
        // division rounds. That permits the exact comparison below.
        const double expected = fabs((((3.0 * mean - sorted[0]) - sorted[1]) - sorted[2]) / 3.0);
        double contrast = -1.0;
        ASSERT_EQ(IQ_OK, IQ_RowContrast(bytes.data(), count, mean, &contrast));
        ASSERT_EQ(expected, contrast) << "case " << k;
    }
}

TEST(RowContrastTest, TakesNoMemory) {
    const uint8_t bytes[] = {10, 200, 200, 200, 0, 5};
    const long calls = iqtest::AllocationCalls();
    double contrast = 0.0;
    // With 1 the very first allocation would fail, so a correct result shows that none was needed.
    iqtest::FailAllocationAfter(1);
    EXPECT_EQ(IQ_OK, IQ_RowContrast(bytes, 6, 0.0, &contrast));
    // Switches the failure off again; left armed, it could strike an allocation outside this call.
    iqtest::FailAllocationAfter(0);
    EXPECT_EQ(97.5, contrast);
    EXPECT_EQ(calls, iqtest::AllocationCalls());
}

TEST(RowContrastTest, MissingResultIsRefused) {
    const uint8_t bytes[] = {1, 2, 3};
    EXPECT_EQ(IQ_BAD_PARAM, IQ_RowContrast(bytes, 3, 100.0, nullptr));
}

// ---- Edge threshold ----

TEST(EdgeThresholdTest, QuarterOfTheContrastRoundedPlusOne) {
    struct Case {
        double contrast;
        double threshold;
    };
    const Case cases[] = {
        {0.0, 1.0},
        {1.9, 1.0},
        {2.0, 2.0},
        {5.9, 2.0},
        {6.0, 3.0},
        {10.0, 4.0},
        {-10.0, 4.0},
        {18.0, 6.0},
        {255.0, 65.0},
        {150.0, 39.0},
        {-1.9, 1.0},
        {NAN, 1.0},
        {INFINITY, 1.0},
        // 4 * (2^32 + 5): the truncated quarter keeps its low 32 bits, 5.
        {17179869204.0, 6.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contrast);
        double threshold = -1.0;
        EXPECT_EQ(IQ_OK, IQ_EdgeThreshold(c.contrast, &threshold));
        EXPECT_EQ(c.threshold, threshold);
    }
    EXPECT_EQ(IQ_BAD_PARAM, IQ_EdgeThreshold(1.0, nullptr));
}

// ---- Start row ----

constexpr uint32_t kWidth = 8;
constexpr uint32_t kHeight = 12;

// A blank image at 200 in which chosen rows carry three darker pixels, and a track whose
// reference mean and threshold are set by hand.
class FindStartRowTest : public ::testing::Test {
protected:
    void SetUp() override {
        pixels_.assign(kWidth * kHeight, 200);
        // Borrows the buffer of pixels_, so it must follow the assign; tests may change pixels
        // afterwards but must not resize the vector.
        image_ = {kWidth, kHeight, pixels_.data()};
        track_ = {};
        track_.meanGray = 200.0;
        track_.contrastThreshold = 30.0;
        // This and the 99 below lie outside the 12 rows, so the tests can tell a field that was
        // written from one left alone.
        track_.startRow = 55;
        track_.trackFromRow = 99;
    }

    // Three pixels of `value` in row r: contrast (600 - 3 * value) / 3 against 200.
    void Darken(uint32_t r, uint8_t value) {
        // Three pixels are just enough to be the row's three darkest, provided value is not above
        // the background of 200.
        for (uint32_t x = 2; x < 5; ++x) pixels_[r * kWidth + x] = value;
    }

    std::vector<uint8_t> pixels_;
    GrayImage image_;
    WedgeTrack track_;
};

// The threshold is inclusive: 29 is passed over and 30 accepted. The much darker row 8 shows that
// the first qualifying row wins, not the strongest. Tracking begins four rows further down, 7 + 4
// = 11.
TEST_F(FindStartRowTest, FirstRowReachingTheThresholdExactly) {
    for (uint32_t r = 0; r < 7; ++r) Darken(r, 171);  // contrast 29
    Darken(7, 170);                                   // contrast 30
    Darken(8, 100);
    EXPECT_EQ(IQ_OK, IQ_FindStartRow(&image_, &track_));
    EXPECT_EQ(7u, track_.startRow);
    EXPECT_EQ(11u, track_.trackFromRow);
}

// The search stops at row 0, and a start row of 0 means none was found, so row 5 is not
// considered. trackFromRow is still written, as 0 + 4.
TEST_F(FindStartRowTest, RowZeroReachingTheThresholdIsNoStart) {
    Darken(0, 100);
    Darken(5, 100);
    EXPECT_EQ(IQ_ERR_NO_START_ROW, IQ_FindStartRow(&image_, &track_));
    EXPECT_EQ(0u, track_.startRow);
    EXPECT_EQ(4u, track_.trackFromRow);
}

// Unlike a hit in row 0, a search that finds nothing resets startRow to 0 but leaves trackFromRow
// at its old 99.
TEST_F(FindStartRowTest, NoRowReachingTheThreshold) {
    for (uint32_t r = 0; r < kHeight; ++r) Darken(r, 171);
    EXPECT_EQ(IQ_ERR_NO_START_ROW, IQ_FindStartRow(&image_, &track_));
    EXPECT_EQ(0u, track_.startRow);
    EXPECT_EQ(99u, track_.trackFromRow);
}

TEST_F(FindStartRowTest, BrighterRowsCountAsWell) {
    // The contrast is a distance: a row 30 above the reference mean qualifies too.
    for (uint32_t x = 0; x < kWidth; ++x) pixels_[3 * kWidth + x] = 230;
    EXPECT_EQ(IQ_OK, IQ_FindStartRow(&image_, &track_));
    EXPECT_EQ(3u, track_.startRow);
}

TEST_F(FindStartRowTest, NoReferenceMeanUsesEachRowsOwnMean) {
    // Row 2: mean (5 * 200 + 3 * 0) / 8 = 125, contrast 125 against its own mean; row 1
    // darkened only slightly stays below 30.
    track_.meanGray = 0.0;
    Darken(1, 180);  // own mean 192.5, contrast 12.5
    Darken(2, 0);
    EXPECT_EQ(IQ_OK, IQ_FindStartRow(&image_, &track_));
    EXPECT_EQ(2u, track_.startRow);
    EXPECT_EQ(6u, track_.trackFromRow);
}

}  // namespace
