// modulation_fuzz.cpp - the modulation profile measured for a use against the plain one, on
// wedge images sized and filled from the input.
//
// Input: width (2 bytes, 8..1024), height (2 bytes, the image holds at most 128K pixels), a
// flag byte (bit 0: 9 lines, else 5; bit 1: draw lines at the scale's period instead of
// tiling the bytes; bit 2: the diagonal group's scale), the tracker's start row and end row
// (a byte each, as a share of the height), the picture height (2 bytes), the paper and ink
// levels (a byte each; bit 7 of the flags puts the paper half a level up), the threshold
// (a byte, /256), the number of points read (a byte, 0..63), the number of the allocation
// to fail (2 bytes, 0: none), then the pixels (tiled) or the lines' contrast, centre and
// noise.
//
// Checked on every run: the same status and end both ways; for a measured profile the same
// count, rows, readings and centres, every value either equal to the plain one or bounded
// around it by [low, high], the same value at every point read, and the same limit. A run
// with the chosen allocation failing must report IQ_NO_MEMORY (or succeed as the clean run)
// and leave no block behind.
#include <math.h>
#include <string.h>

#include <vector>

#include "fuzz_common.h"
#include "iq_alloc.h"
#include "modulation/modulation.h"

namespace {

constexpr uint32_t kMaxPixels = 128u * 1024u;
constexpr uint32_t kMaxWidth = 1024;

void DrawLines(iqfuzz::ByteReader& in, const ModulationScale& s, uint32_t lines, uint32_t w,
               uint32_t h, uint32_t top, std::vector<uint8_t>& px) {
    const double paper = 40 + in.U8() % 216, ink = in.U8() % 200;
    const double centre = w / 2.0 + static_cast<int8_t>(in.U8()) / 8.0;
    const double fade = (1 + in.U8()) / 64.0;  // contrast falls by this over the wedge
    const uint32_t noiseShift = in.U8() % 9u;  // 8: no noise
    px.assign(static_cast<size_t>(w) * h, static_cast<uint8_t>(paper));
    for (uint32_t y = top; y < h; ++y) {
        const double v = IQ_ScaleReading(&s, y);
        if (!(v > 0.0)) continue;
        const double p = 2.0 * s.pictureHeight * s.columnsPerPixel / v;
        const double a = fmax(0.0, 1.0 - fade * (y - top) / h) * 0.5 * (paper - ink);
        const double first = centre - 0.5 * (lines - 1) * p;
        for (uint32_t c = 0; c < w; ++c) {
            const double u = (c - first) / p + 0.25;
            if (u < 0.0 || u > lines - 0.5) continue;
            const double g = 0.5 * (paper + ink) + a * cos(2.0 * 3.14159265358979 * (u - 0.25));
            px[static_cast<size_t>(y) * w + c] = static_cast<uint8_t>(fmin(255.0, fmax(0.0, g)));
        }
    }
    const size_t n = in.RestSize();
    if (noiseShift < 8 && n != 0) {
        const uint8_t* noise = in.Rest();
        for (size_t i = 0; i < px.size(); ++i) {
            const int v = px[i] + ((noise[i % n] - 128) >> noiseShift);
            px[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    }
}

void Tile(iqfuzz::ByteReader& in, std::vector<uint8_t>& px, size_t count) {
    px.assign(count, 128);
    const size_t n = in.RestSize();
    for (size_t i = 0; i < count && n != 0; ++i) px[i] = in.Rest()[i % n];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    iqfuzz::ByteReader in(data, size);
    const uint32_t w = 8 + in.U16() % (kMaxWidth - 7);
    const uint32_t h = 8 + in.U16() % (kMaxPixels / w - 7);
    const uint8_t flags = in.U8();
    const uint32_t lines = (flags & 1) != 0 ? 9u : 5u;
    WedgeTrack t;
    memset(&t, 0, sizeof t);
    t.startRow = 1 + static_cast<uint32_t>(in.U8() * static_cast<uint64_t>(h - 1) / 256);
    t.endRow =
        t.startRow + static_cast<uint32_t>(in.U8() * static_cast<uint64_t>(h - t.startRow) / 256);
    const double pictureHeight = 100 + in.U16() % 8000;
    const uint32_t slot = ((flags & 4) != 0 ? 4u : 0u) + (lines == 9u ? 0u : 1u);
    const ModulationScale scale = IQ_WedgeScale(slot, &t, pictureHeight, 0.3 * pictureHeight);
    double paper = in.U8();
    const double ink = in.U8();
    if ((flags & 128) != 0) paper += 0.5;
    const ModulationUse use = {(1 + in.U8() % 255) / 256.0, in.U8() % 64u, (flags & 8) != 0};
    const long failAt = in.U16();
    std::vector<uint8_t> px;
    if ((flags & 2) != 0) {
        DrawLines(in, scale, lines, w, h, t.startRow, px);
    } else {
        Tile(in, px, static_cast<size_t>(w) * h);
    }
    const GrayImage image = {w, h, px.data()};

    ModulationProfile ref, fast;
    const IqStatus a = IQ_MeasureModulationReference(&image, &t, lines, &scale, paper, ink, &ref);
    const IqStatus b = IQ_MeasureModulation(&image, &t, lines, &scale, paper, ink, &use, &fast);
    FUZZ_CHECK(a == b);
    FUZZ_CHECK(ref.end == fast.end);
    if (a == IQ_OK) {
        FUZZ_CHECK(ref.count == fast.count);
        FUZZ_CHECK(ref.firstRow == fast.firstRow && ref.startRow == fast.startRow);
        FUZZ_CHECK(memcmp(ref.reading, fast.reading, ref.count * sizeof(double)) == 0);
        FUZZ_CHECK(memcmp(ref.centre, fast.centre, ref.count * sizeof(double)) == 0);
        for (uint32_t i = 0; i < ref.count; ++i) {
            const double m = ref.modulation[i];
            if (fast.low[i] == fast.high[i]) {
                FUZZ_CHECK(memcmp(&m, &fast.modulation[i], sizeof m) == 0);
            } else {
                FUZZ_CHECK(fast.low[i] <= m && m <= fast.high[i]);
            }
        }
        const uint32_t points = use.points < ref.count ? use.points : ref.count;
        for (uint32_t k = 0; k < points; ++k) {
            const uint32_t i = IQ_ProfilePoint(k, points, ref.count);
            if (use.rounded) {
                // Read as shown: both bounds round as the reference's value.
                const double r = IQ_RoundedModulation(ref.modulation[i]);
                FUZZ_CHECK(IQ_RoundedModulation(fast.low[i]) == r);
                FUZZ_CHECK(IQ_RoundedModulation(fast.high[i]) == r);
            } else {
                FUZZ_CHECK(memcmp(&ref.modulation[i], &fast.modulation[i], sizeof(double)) == 0);
            }
        }
        const ModulationLimit lr = IQ_FindModulationLimit(&ref, use.threshold);
        const ModulationLimit lf = IQ_FindModulationLimit(&fast, use.threshold);
        FUZZ_CHECK(lr.kind == lf.kind && lr.row == lf.row);
        FUZZ_CHECK(memcmp(&lr.reading, &lf.reading, sizeof(double)) == 0);
    }
    if (failAt > 0) {
        const long live = iqfuzz::LiveBlocks();
        ModulationProfile failed;
        iqfuzz::FailAllocation(failAt);
        const IqStatus c =
            IQ_MeasureModulation(&image, &t, lines, &scale, paper, ink, &use, &failed);
        const bool fired = iqfuzz::FailureFired();
        iqfuzz::FailNone();
        FUZZ_CHECK(fired ? c == IQ_NO_MEMORY : c == b);
        if (c == IQ_OK) IQ_FreeModulation(&failed);
        FUZZ_CHECK(iqfuzz::LiveBlocks() == live);
    }
    iqfuzz::Note("modulation %ux%u lines %u: status %d, rows %u", w, h, lines, a, ref.count);
    IQ_FreeModulation(&ref);
    IQ_FreeModulation(&fast);
    return 0;
}
