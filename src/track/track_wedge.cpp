// track_wedge.cpp - follows one wedge row by row.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "iq_alloc.h"
#include "iq_num.h"
#include "track/track.h"

namespace {

// Pixel classes of the binarization.
constexpr uint8_t kDark = 0;
constexpr uint8_t kBright = 1;

// Start of row r; the image's bytes fit in 32 bits, so the offset does too.
const uint8_t* RowAt(const GrayImage* image, uint32_t r) {
    return image->pixels + static_cast<size_t>(r) * image->width;
}

// A whole-numbered threshold as an integer step for comparing bytes. The thresholds are
// never negative; a step of 256 or more can never be met by a byte (hi - step < 0 <= w,
// w <= 255 < lo + step), so capping it there changes no comparison.
int32_t StepOf(double threshold) {
    if (threshold >= 256.0) return 256;
    return static_cast<int32_t>(IQ_Trunc32(threshold));
}

// True when the window [left, left + length) does not lie inside a row of `width` bytes,
// or its limits have crossed; evaluated without wrap.
bool WindowOutsideRow(uint32_t left, uint32_t right, uint32_t length, uint32_t width) {
    return static_cast<uint64_t>(left) > static_cast<uint64_t>(right) + 1 ||
           static_cast<uint64_t>(left) + length > width;
}

// Which test of the classification rule a pixel passed.
enum class Test : uint8_t { kPassedDark, kPassedBright, kNeither };

// One step of the classification rule for a pixel of value w: the dark test against the
// running high, then the bright test against the running low (both strict); a pixel that
// passes neither keeps the previous class and widens the running range.
inline Test Classify(int32_t w, int32_t darkStep, int32_t brightStep, int32_t* hi, int32_t* lo) {
    if (w < *hi - darkStep) {
        *hi = *lo = w;
        return Test::kPassedDark;
    }
    if (w > *lo + brightStep) {
        *hi = *lo = w;
        return Test::kPassedBright;
    }
    if (w < *lo) {
        *lo = w;
    } else if (w > *hi) {
        *hi = w;
    }
    return Test::kNeither;
}

inline uint8_t ClassOf(Test test, uint8_t previous) {
    return test == Test::kPassedDark ? kDark : test == Test::kPassedBright ? kBright : previous;
}

// Everything the tracker carries from scan to scan and from row to row.
struct Tracker {
    const GrayImage* image;
    WedgeTrack* track;
    // One row of pixel classes. The scans write a class for every pixel they pass and carry
    // the previous one in a local; the row buffer is kept because its allocation is one of the
    // tracker's allocations: when that allocation fails the analysis ends with IQ_NO_MEMORY at
    // exactly this point, and the out-of-memory results of both public calls stay as they are.
    uint8_t* classes;
    uint32_t windowLeft;
    uint32_t windowRight;
    uint32_t windowLength;  // wraps when the limits cross
    double splitThreshold;
    double outerThreshold;
    uint32_t nextRight;
    uint32_t nextLeft;
    uint32_t lastLineStart;
    double rowContrast;  // the last row contrast taken for a threshold
};

// Scans row r of the window with the three scans and stores the count and the entries.
// Returns the count (modulo 256).
uint8_t ScanRow(Tracker& t, uint32_t r) {
    const uint32_t width = t.image->width;
    const uint8_t* px = RowAt(t.image, r);
    uint8_t* cls = t.classes;
    uint32_t* edges = t.track->edgeRows[r];
    const uint32_t lastEntry = static_cast<uint32_t>(t.track->expectedEdges) + 1;
    const int32_t split = StepOf(t.splitThreshold);
    const int32_t outer = StepOf(t.outerThreshold);

    // Keeps the right scan's start pixel in the row. Only images of 3 or more columns get
    // here (narrower rows have no contrast, so no start row), so column 1 is in the row too.
    if (t.windowRight >= width) {
        t.windowRight = width - 1;
    } else if (t.windowRight < 1) {
        t.windowRight = 1;
    }

    uint8_t count = 0;

    // Right scan: from the window's right limit leftward to the first line crossed.
    {
        uint32_t c = t.windowRight;
        int32_t hi = px[c];
        int32_t lo = hi;
        uint8_t prev = kBright;
        cls[c] = kBright;
        bool darkSeen = false;
        const uint32_t stop = t.windowLeft > 1 ? t.windowLeft : 1;
        while (c > stop) {
            --c;
            const Test test = Classify(px[c], outer, split, &hi, &lo);
            const uint8_t cl = ClassOf(test, prev);
            cls[c] = cl;
            if (test == Test::kPassedDark && !darkSeen) {
                darkSeen = true;
                t.nextRight = static_cast<uint64_t>(c) + 3 >= width ? width - 1 : c + 3;
            } else if (test == Test::kPassedBright && prev == kDark) {
                t.lastLineStart = c + 1;
                count = 1;
                break;
            }
            prev = cl;
        }
    }

    // Left scan from the window's left limit to the first line crossed, then the middle
    // scan with the same running values up to the last line. windowLeft is always a
    // column of the row: it only ever takes nextLeft (a column minus 3, or 0) or moves one
    // column toward it. Both scans stop before lastLineStart, itself a column of the row.
    {
        const uint32_t end = t.lastLineStart;
        uint32_t c = t.windowLeft;
        int32_t hi = px[c];
        int32_t lo = hi;
        uint8_t prev = kBright;
        cls[c] = kBright;
        bool crossed = false;
        for (++c; c < end; ++c) {
            const Test test = Classify(px[c], outer, split, &hi, &lo);
            const uint8_t cl = ClassOf(test, prev);
            cls[c] = cl;
            if (test == Test::kPassedDark) {
                t.nextLeft = c < 3 ? 0 : c - 3;
            } else if (test == Test::kPassedBright && prev == kDark) {
                edges[0] = c - 1;
                count = IQ_U8(count + 1u);
                crossed = true;
                break;
            }
            prev = cl;
        }

        if (crossed) {
            // The pixel the left scan ended on is bright.
            prev = kBright;
            for (++c; c < end; ++c) {
                const Test test = Classify(px[c], split, split, &hi, &lo);
                const uint8_t cl = ClassOf(test, prev);
                cls[c] = cl;
                if (test == Test::kPassedBright && prev == kDark) {
                    count = IQ_U8(count + 1u);
                    if (count >= 2 && count <= lastEntry) edges[count - 2] = c - 1;
                }
                prev = cl;
            }
        }
    }

    if (count >= 1 && count <= lastEntry) edges[count - 1] = t.lastLineStart;
    t.track->edgeCounts[r] = count;
    return count;
}

// Walks down from trackFromRow (which lies inside the image) until the wedge ends.
IqStatus Follow(Tracker& t) {
    const GrayImage* image = t.image;
    WedgeTrack* track = t.track;
    const uint32_t height = image->height;
    const uint32_t width = image->width;
    const uint8_t expected = track->expectedEdges;
    bool lossPending = true;

    uint32_t r = track->trackFromRow;
    for (;;) {
        const uint8_t count = ScanRow(t, r);

        if (count == expected) {
            if (r >= height - 1) return IQ_ERR_WEDGE_UNFINISHED;
            t.windowLeft = t.nextLeft;
            t.windowRight = t.nextRight;
            t.windowLength = t.nextRight - t.nextLeft + 1u;
            ++r;
            // Limits that crossed leave outerThreshold as it was.
            if (!WindowOutsideRow(t.windowLeft, t.windowRight, t.windowLength, width)) {
                (void)IQ_RowContrast(RowAt(image, r) + t.windowLeft, t.windowLength,
                                     track->meanGray, &t.rowContrast);
                (void)IQ_EdgeThreshold(t.rowContrast, &t.outerThreshold);
            }
            continue;
        }

        if (t.splitThreshold > 0.0) {
            if (r == track->trackFromRow) return IQ_ERR_FIRST_ROW_MISMATCH;
            t.splitThreshold -= 1.0;
            if (t.splitThreshold < 0.0) t.splitThreshold = 0.0;
            continue;  // the same row again, same window and outerThreshold
        }

        if (lossPending) {
            track->firstLossRow = r - 1;
            lossPending = false;
        }
        if (count == 0) {
            track->endRow = r - 1;
            return IQ_OK;
        }
        // A window whose limits crossed counts as too narrow.
        if (t.windowLength <= 3 ||
            WindowOutsideRow(t.windowLeft, t.windowRight, t.windowLength, width)) {
            return IQ_OK;
        }
        (void)IQ_RowContrast(RowAt(image, r) + t.windowLeft, t.windowLength, track->meanGray,
                             &t.rowContrast);
        double step = 0.0;
        (void)IQ_EdgeThreshold(t.rowContrast, &step);
        if (step < 2.0) {
            track->endRow = r - 1;
            return IQ_OK;
        }
        if (step < 10.0) step = 10.0;
        t.outerThreshold = step;

        if (t.nextRight < t.windowRight && t.nextLeft > t.windowLeft) {
            // Candidates strictly inside: each limit moves at most one column toward its own.
            t.windowRight = t.windowRight - t.nextRight <= 1 ? t.nextRight : t.windowRight - 1;
            t.windowLeft = t.nextLeft - t.windowLeft <= 1 ? t.nextLeft : t.windowLeft + 1;
        } else {
            t.windowLeft = t.nextLeft;
            t.windowRight = t.nextRight;
        }
        t.windowLength = t.windowRight - t.windowLeft + 1u;

        if (r + 1 == height) return IQ_OK;
        ++r;
    }
}

// Set-up steps from the row table to the first threshold, then the walk down the wedge.
IqStatus BuildTableAndFollow(Tracker& t) {
    const GrayImage* image = t.image;
    WedgeTrack* track = t.track;
    const uint32_t height = image->height;
    const uint32_t rowEntries = static_cast<uint32_t>(track->expectedEdges) + 1;

    track->edgeRows = static_cast<uint32_t**>(IQ_AllocArray(height, sizeof(uint32_t*)));
    if (track->edgeRows == nullptr) return IQ_NO_MEMORY;
    for (uint32_t r = 0; r < height; ++r) track->edgeRows[r] = nullptr;

    for (uint32_t r = track->trackFromRow; r < height; ++r) {
        uint32_t* entries = static_cast<uint32_t*>(IQ_AllocArray(rowEntries, sizeof(uint32_t)));
        if (entries == nullptr) return IQ_NO_MEMORY;
        memset(entries, 0, rowEntries * sizeof(uint32_t));
        track->edgeRows[r] = entries;
    }

    if (track->trackFromRow >= height) return IQ_OK;  // no row to track

    (void)IQ_RowContrast(RowAt(image, track->trackFromRow), image->width, track->meanGray,
                         &t.rowContrast);
    double t0 = 0.0;
    (void)IQ_EdgeThreshold(t.rowContrast, &t0);
    t.splitThreshold = t0;
    t.outerThreshold = t0;
    return Follow(t);
}

}  // namespace

IqStatus IQ_TrackWedge(const GrayImage* image, WedgeTrack* track) {
    if (image == nullptr || track == nullptr) return IQ_BAD_PARAM;
    const uint32_t width = image->width;
    const uint32_t height = image->height;
    // An empty image has no row 0 to measure against and no row to start from.
    if (width == 0 || height == 0) return IQ_ERR_NO_START_ROW;
    if (image->pixels == nullptr) return IQ_BAD_PARAM;

    (void)IQ_Mean(image->pixels, width, &track->meanGray);
    double contrast = 0.0;
    (void)IQ_RowContrast(image->pixels, width, track->meanGray, &contrast);
    if (contrast < 1.0) contrast = 1.0;
    track->contrast = contrast;
    track->contrastThreshold = contrast * 5.0 * 3.0;

    const IqStatus found = IQ_FindStartRow(image, track);
    if (found != IQ_OK) return found;
    if (track->expectedEdges != 9 && track->expectedEdges != 5) return IQ_FAIL;

    track->firstLossRow = 0;
    track->endRow = track->startRow;

    track->edgeCounts = static_cast<uint8_t*>(IQ_AllocArray(height, 1));
    if (track->edgeCounts == nullptr) return IQ_NO_MEMORY;
    track->rowCapacity = height;
    memset(track->edgeCounts, 0, height);

    // The class row (see Tracker::classes), taken after the count table.
    uint8_t* classes = static_cast<uint8_t*>(IQ_AllocArray(width, 1));
    if (classes == nullptr) return IQ_NO_MEMORY;

    Tracker t = {};
    t.image = image;
    t.track = track;
    t.classes = classes;
    t.windowLeft = 0;
    t.windowRight = width - 1;
    t.windowLength = width;
    t.rowContrast = 0.0;

    const IqStatus st = BuildTableAndFollow(t);
    IQ_FreeNull(&classes);
    return st;
}
