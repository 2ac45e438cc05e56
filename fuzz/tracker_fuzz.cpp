// tracker_fuzz.cpp - the wedge tracker on gray images sized and filled from the input.
//
// Input: width (2 bytes, 1..2048), height (2 bytes, the image holds at most 64K pixels), a
// flag byte (bit 0: expectedEdges 9, else 5; bit 1: draw a wedge from parameters instead of
// tiling the bytes; bit 2: take expectedEdges from the byte after the fault number), the
// number of the allocation to fail (2 bytes, 0: none), that expectedEdges byte, then the
// pixels (tiled over the image) or the wedge's parameters and its noise.
//
// Checked on every run: the track's statistics, the status against what the tracker built,
// every stored entry of a row whose count is at most expectedEdges + 1 lies in 1..width - 2
// and rises strictly, the image is not written, and after freeing the table no block is
// left. A run with the chosen allocation failing is followed by two clean runs, which must
// give the same fields and table; the clean runs also check what each status promises.
#include <string.h>

#include <vector>

#include "fuzz_common.h"
#include "iq_alloc.h"
#include "track/track.h"

namespace {

constexpr uint32_t kMaxPixels = 64u * 1024u;
constexpr uint32_t kMaxWidth = 2048;

// ---- Images ----

// Dark lines converging down a bright field, perturbed by the remaining bytes.
void DrawWedge(iqfuzz::ByteReader& in, uint32_t w, uint32_t h, uint8_t expected,
               std::vector<uint8_t>& px) {
    const uint8_t background = in.U8();
    const uint8_t ink = in.U8();
    const uint8_t linesByte = in.U8();
    const int64_t lines = (linesByte & 15) != 0 ? (linesByte & 15) : expected;
    const uint32_t top = static_cast<uint32_t>(in.U8() * static_cast<uint64_t>(h) / 256);
    const uint32_t rows = 1 + static_cast<uint32_t>(in.U8() * static_cast<uint64_t>(h - top) / 256);
    const int64_t spacingTop = 16 * (2 + in.U8() % 24);  // in sixteenths of a pixel
    const int64_t spacingBottom = in.U8() % (spacingTop + 1);
    const int64_t lineWidth = 1 + in.U8() % 4;
    const int64_t centre = 16 * (static_cast<int64_t>(w / 2) + static_cast<int8_t>(in.U8()));
    const uint32_t noiseShift = in.U8() % 9u;  // 8: no noise

    px.assign(static_cast<size_t>(w) * h, background);
    for (uint32_t y = top; y < top + rows && y < h; ++y) {
        const int64_t s = spacingTop + (spacingBottom - spacingTop) * (y - top) / rows;
        for (int64_t i = 0; i < lines; ++i) {
            const int64_t c = centre + (2 * i - (lines - 1)) * s / 2;
            const int64_t left = c / 16 - lineWidth / 2;
            for (int64_t x = left; x < left + lineWidth; ++x) {
                if (x >= 0 && x < static_cast<int64_t>(w))
                    px[static_cast<size_t>(y) * w + static_cast<size_t>(x)] = ink;
            }
        }
    }
    const size_t n = in.RestSize();
    if (noiseShift < 8 && n != 0) {
        const uint8_t* noise = in.Rest();
        for (size_t i = 0; i < px.size(); ++i) {
            const int v = px[i] + ((noise[i % n] - 128) >> noiseShift);
            px[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
}

void TileBytes(const iqfuzz::ByteReader& in, std::vector<uint8_t>& px, size_t count) {
    px.assign(count, 0);
    const size_t n = in.RestSize();
    if (n == 0) return;
    for (size_t i = 0; i < count; ++i) px[i] = in.Rest()[i % n];
}

// ---- Track ----

// Everything a run leaves, for comparing two runs.
struct Result {
    IqStatus status;
    WedgeTrack fields;  // with the table pointers cleared
    std::vector<uint8_t> counts;
    std::vector<uint32_t> entries;  // rows trackFromRow.. of the table, expectedEdges + 1 each
};

bool SameFields(const WedgeTrack& a, const WedgeTrack& b) {
    return a.expectedEdges == b.expectedEdges && a.group == b.group && a.startRow == b.startRow &&
           a.firstLossRow == b.firstLossRow && a.endRow == b.endRow &&
           a.trackFromRow == b.trackFromRow &&
           memcmp(&a.meanGray, &b.meanGray, sizeof a.meanGray) == 0 &&
           memcmp(&a.contrast, &b.contrast, sizeof a.contrast) == 0 &&
           memcmp(&a.contrastThreshold, &b.contrastThreshold, sizeof a.contrastThreshold) == 0 &&
           a.rowCapacity == b.rowCapacity && a.edits == b.edits;
}

// The table's shape and the entries of every row that has an array.
void CheckTable(const WedgeTrack& t, const GrayImage& image, bool complete) {
    const uint32_t entries = t.expectedEdges + 1u;
    FUZZ_CHECK(t.edgeCounts != nullptr);
    FUZZ_CHECK(t.rowCapacity == image.height);
    if (t.edgeRows == nullptr) {
        FUZZ_CHECK(!complete);
        return;
    }
    for (uint32_t r = 0; r < t.rowCapacity; ++r) {
        const uint32_t* row = t.edgeRows[r];
        if (r < t.trackFromRow) {
            FUZZ_CHECK(row == nullptr);
            FUZZ_CHECK(t.edgeCounts[r] == 0);
            continue;
        }
        if (row == nullptr) {
            FUZZ_CHECK(!complete);
            continue;
        }
        const uint32_t count = t.edgeCounts[r];
        if (count < 1 || count > entries) continue;
        for (uint32_t k = 0; k < count; ++k) {
            FUZZ_CHECK(row[k] >= 1 && row[k] + 2 <= image.width);
            if (k > 0) FUZZ_CHECK(row[k] > row[k - 1]);
        }
    }
}

void FreeTable(WedgeTrack& t) {
    if (t.edgeRows != nullptr) {
        for (uint32_t r = t.trackFromRow; r < t.rowCapacity; ++r) IQ_FreeNull(&t.edgeRows[r]);
    }
    IQ_FreeNull(&t.edgeRows);
    IQ_FreeNull(&t.edgeCounts);
}

// One run of the tracker on a fresh track; `failAt` > 0 fails that allocation.
Result Run(const GrayImage& image, uint8_t expected, long failAt) {
    const long live = iqfuzz::LiveBlocks();
    WedgeTrack t;
    memset(&t, 0, sizeof t);
    t.expectedEdges = expected;

    if (failAt > 0) iqfuzz::FailAllocation(failAt);
    Result res;
    res.status = IQ_TrackWedge(&image, &t);
    const bool fired = failAt > 0 && iqfuzz::FailureFired();
    iqfuzz::FailNone();
    const IqStatus st = res.status;

    FUZZ_CHECK(st == IQ_OK || st == IQ_ERR_NO_START_ROW || st == IQ_FAIL || st == IQ_NO_MEMORY ||
               st == IQ_ERR_FIRST_ROW_MISMATCH || st == IQ_ERR_WEDGE_UNFINISHED);
    if (st == IQ_NO_MEMORY) FUZZ_CHECK(fired);

    // The statistics of row 0 are written on every path.
    uint64_t sum = 0;
    for (uint32_t x = 0; x < image.width; ++x) sum += image.pixels[x];
    const double mean = static_cast<double>(sum) / static_cast<double>(image.width);
    FUZZ_CHECK(memcmp(&t.meanGray, &mean, sizeof mean) == 0);
    FUZZ_CHECK(t.contrast >= 1.0);
    const double threshold = t.contrast * 5.0 * 3.0;
    FUZZ_CHECK(memcmp(&t.contrastThreshold, &threshold, sizeof threshold) == 0);

    const bool tableMade = st != IQ_ERR_NO_START_ROW && st != IQ_FAIL;
    if (!tableMade) {
        FUZZ_CHECK(t.edgeCounts == nullptr && t.edgeRows == nullptr);
        if (st == IQ_ERR_NO_START_ROW) FUZZ_CHECK(t.startRow == 0);
        if (st == IQ_FAIL) FUZZ_CHECK(expected != 9 && expected != 5);
    } else {
        FUZZ_CHECK(expected == 9 || expected == 5);
        FUZZ_CHECK(t.startRow >= 1 && t.startRow < image.height);
        FUZZ_CHECK(t.trackFromRow == t.startRow + 4);
        if (t.edgeCounts != nullptr) CheckTable(t, image, st != IQ_NO_MEMORY);
    }

    if (!fired && tableMade) {
        // What each outcome promises about the rows it reports.
        const uint32_t h = image.height;
        FUZZ_CHECK(t.firstLossRow == 0 || (t.firstLossRow >= t.trackFromRow && t.firstLossRow < h));
        FUZZ_CHECK(t.endRow == t.startRow || (t.endRow >= t.trackFromRow && t.endRow < h));
        if (st == IQ_ERR_FIRST_ROW_MISMATCH) {
            FUZZ_CHECK(t.firstLossRow == 0 && t.endRow == t.startRow);
            FUZZ_CHECK(t.edgeCounts[t.trackFromRow] != expected);
        }
        if (st == IQ_ERR_WEDGE_UNFINISHED) {
            FUZZ_CHECK(t.endRow == t.startRow);
            FUZZ_CHECK(t.edgeCounts[h - 1] == expected);
        }
        if (st == IQ_OK && t.trackFromRow >= h) {
            for (uint32_t r = 0; r < h; ++r) FUZZ_CHECK(t.edgeCounts[r] == 0);
            FUZZ_CHECK(t.firstLossRow == 0 && t.endRow == t.startRow);
        } else if (st == IQ_OK) {
            FUZZ_CHECK(t.firstLossRow != 0);
        }
    }

    if (t.edgeCounts != nullptr) res.counts.assign(t.edgeCounts, t.edgeCounts + t.rowCapacity);
    if (t.edgeRows != nullptr) {
        for (uint32_t r = t.trackFromRow; r < t.rowCapacity; ++r) {
            if (t.edgeRows[r] != nullptr) {
                res.entries.insert(res.entries.end(), t.edgeRows[r],
                                   t.edgeRows[r] + t.expectedEdges + 1);
            }
        }
    }
    FreeTable(t);
    FUZZ_CHECK(iqfuzz::LiveBlocks() == live);
    res.fields = t;
    return res;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    iqfuzz::ByteReader in(data, size);
    const uint32_t w = 1 + in.U16() % kMaxWidth;
    const uint32_t h = 1 + in.U16() % (kMaxPixels / w);
    const uint8_t flags = in.U8();
    const long failAt = in.U16();
    const uint8_t otherEdges = in.U8();
    uint8_t expected = (flags & 1) != 0 ? 9 : 5;
    if ((flags & 4) != 0) expected = otherEdges;

    std::vector<uint8_t> px;
    if ((flags & 2) != 0) {
        DrawWedge(in, w, h, expected, px);
    } else {
        TileBytes(in, px, static_cast<size_t>(w) * h);
    }
    const std::vector<uint8_t> original = px;
    const GrayImage image = {w, h, px.data()};

    if (failAt > 0) (void)Run(image, expected, failAt);
    const Result a = Run(image, expected, 0);
    const Result b = Run(image, expected, 0);
    FUZZ_CHECK(a.status != IQ_NO_MEMORY);
    FUZZ_CHECK(a.status == b.status);
    FUZZ_CHECK(SameFields(a.fields, b.fields));
    FUZZ_CHECK(a.counts == b.counts);
    FUZZ_CHECK(a.entries == b.entries);
    FUZZ_CHECK(px == original);
    iqfuzz::Note("tracker %ux%u edges %u: status %d, start %u, loss %u, end %u", w, h, expected,
                 a.status, a.fields.startRow, a.fields.firstLossRow, a.fields.endRow);
    return 0;
}
