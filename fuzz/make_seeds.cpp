// make_seeds.cpp - writes the seed corpus of the fuzz harnesses: a few small inputs per
// harness, in the input layout its header comment describes. Usage: make_seeds DIR (the
// files go to DIR/<harness>/).
#include <stdio.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "fuzz_common.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string g_root;

void Save(const char* target, const char* name, const Bytes& bytes) {
    const std::string dir = g_root + "/" + target;
    (void)mkdir(dir.c_str(), 0755);
    iqfuzz::WriteFileBytes(dir + "/" + name, bytes);
}

void Add16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v & 0xFFu));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// A 24-bit file of w x h pixels, each pixel's channels from its index.
Bytes SmallBmp(uint32_t w, uint32_t h) {
    Bytes bgr(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < bgr.size(); ++i) bgr[i] = static_cast<uint8_t>(i * 37 + 11);
    return iqfuzz::EncodeBmp24(w, h, bgr.data());
}

// ---- BMP reader ----

void ReaderSeeds() {
    Save("bmp_reader", "1x1.bmp", SmallBmp(1, 1));
    Save("bmp_reader", "3x2_padded.bmp", SmallBmp(3, 2));
    Save("bmp_reader", "4x2_unpadded.bmp", SmallBmp(4, 2));

    Bytes zeroSize = SmallBmp(5, 3);
    iqfuzz::PutLe32(zeroSize, 34, 0);  // the file size decides
    Save("bmp_reader", "5x3_image_size_0.bmp", zeroSize);

    Bytes longHeader = SmallBmp(2, 2);
    longHeader.insert(longHeader.begin() + 54, 16, 0);
    iqfuzz::PutLe32(longHeader, 10, 70);
    iqfuzz::PutLe32(longHeader, 14, 56);
    Save("bmp_reader", "2x2_long_header.bmp", longHeader);

    Bytes cut = SmallBmp(8, 8);
    cut.resize(54 + 20);
    Save("bmp_reader", "8x8_cut_short.bmp", cut);

    Bytes bits32 = SmallBmp(2, 2);
    iqfuzz::PutLe16(bits32, 28, 32);
    Save("bmp_reader", "2x2_32bit.bmp", bits32);

    Bytes topDown = SmallBmp(2, 2);
    iqfuzz::PutLe32(topDown, 22, 0xFFFFFFFEu);
    Save("bmp_reader", "2x2_top_down.bmp", topDown);

    Bytes faults = SmallBmp(2, 3);
    faults[6] = 1;  // the reader's buffer fails once
    faults[7] = 1;  // the writer's allocation fails once
    Save("bmp_reader", "2x3_failing_allocations.bmp", faults);

    Save("bmp_reader", "not_a_bmp", Bytes{'h', 'e', 'l', 'l', 'o'});
}

// ---- Tracker ----

// Header of a tracker input: sizes as the harness decodes them.
Bytes TrackerHeader(uint32_t w, uint32_t h, uint8_t flags, uint16_t failAt, uint8_t edges) {
    Bytes b;
    Add16(b, static_cast<uint16_t>(w - 1));
    Add16(b, static_cast<uint16_t>(h - 1));
    b.push_back(flags);
    Add16(b, failAt);
    b.push_back(edges);
    return b;
}

// Wedge parameters: background, ink, line count (0: expectedEdges), first row and rows (in
// 256ths of the height), spacing at the top (2 + v pixels) and bottom (sixteenths), line
// width (1 + v), centre offset, noise shift (8: none).
Bytes Wedge(Bytes b, std::vector<uint8_t> params) {
    b.insert(b.end(), params.begin(), params.end());
    return b;
}

void TrackerSeeds() {
    // Five lines two columns wide from row 3 to row 14 of a 40 x 20 image, drawing together.
    Save("tracker", "wedge5_40x20",
         Wedge(TrackerHeader(40, 20, 2, 0, 0), {200, 50, 0, 39, 166, 4, 48, 1, 0, 8}));
    // The same lines, parallel down to the last row: the wedge is not finished.
    Save("tracker", "wedge5_unfinished_40x20",
         Wedge(TrackerHeader(40, 20, 2, 0, 0), {200, 50, 0, 39, 255, 4, 96, 1, 0, 8}));
    // Nine lines that merge before the end of a 64 x 48 image.
    Save("tracker", "wedge9_merging_64x48",
         Wedge(TrackerHeader(64, 48, 3, 0, 0), {210, 40, 0, 20, 200, 5, 20, 1, 0, 8}));
    // The same with noise.
    Bytes noisy = Wedge(TrackerHeader(64, 48, 3, 0, 0), {210, 40, 0, 20, 200, 5, 20, 1, 0, 3});
    for (int i = 0; i < 61; ++i) noisy.push_back(static_cast<uint8_t>(i * 97 + 13));
    Save("tracker", "wedge9_noisy_64x48", noisy);
    // Four lines where five are expected, and the fifth allocation failing.
    Save("tracker", "wedge_wrong_count_fault",
         Wedge(TrackerHeader(40, 20, 2, 5, 0), {200, 50, 4, 39, 166, 4, 48, 1, 0, 8}));
    // A count the tracker refuses.
    Save("tracker", "edges7",
         Wedge(TrackerHeader(40, 20, 6, 0, 7), {200, 50, 7, 39, 166, 3, 30, 1, 0, 8}));
    // Raw bytes: a 12 x 10 image with two dark columns from row 2 on.
    Bytes raw = TrackerHeader(12, 10, 0, 0, 0);
    for (uint32_t y = 0; y < 10; ++y) {
        for (uint32_t x = 0; x < 12; ++x) raw.push_back(y >= 2 && (x == 3 || x == 8) ? 30 : 220);
    }
    Save("tracker", "raw_12x10", raw);
}

// ---- Locator ----

// Sizes, flags, fault, bar deviations (6 bytes), anchor pattern (4), block, tile width,
// then the background tile.
Bytes LocatorInput(uint8_t w, uint8_t h, uint8_t flags, uint16_t failAt, uint8_t ink,
                   const Bytes& tile) {
    Bytes b = {w, h, flags};
    Add16(b, failAt);
    for (int i = 0; i < 5; ++i) b.push_back(0);
    b.push_back(ink);
    Add16(b, 0x0F0F);
    b.push_back(3);
    b.push_back(5);
    b.push_back(3);
    b.push_back(static_cast<uint8_t>(tile.size() - 1));
    b.insert(b.end(), tile.begin(), tile.end());
    return b;
}

void LocatorSeeds() {
    const Bytes bright(8, 230);
    Save("locator", "bar_640x480", LocatorInput(0, 0, 3, 0, 20, bright));
    Save("locator", "bar_anchor_640x480", LocatorInput(0, 0, 7, 0, 20, bright));
    Save("locator", "bar_anchor_800x600", LocatorInput(160, 120, 7, 0, 10, bright));
    Save("locator", "bar_anchor_fault", LocatorInput(0, 0, 7, 2, 20, bright));
    Save("locator", "bar_narrow_640x720", LocatorInput(0, 240, 7, 0, 20, bright));
    Bytes noise;
    for (int i = 0; i < 48; ++i) noise.push_back(static_cast<uint8_t>(i * 53 + 7));
    Save("locator", "noise_700x500", LocatorInput(60, 20, 0, 0, 20, noise));
}

// ---- Finder ----

// Sizes, flags, fault, the bar's frame height, column, row and gray, block, tile width, then
// the background tile.
Bytes FinderInput(uint8_t w, uint8_t h, uint8_t flags, uint16_t failAt, uint8_t frame, uint8_t col,
                  uint8_t row, const Bytes& tile) {
    Bytes b = {w, h, flags};
    Add16(b, failAt);
    b.push_back(frame);
    b.push_back(col);
    b.push_back(row);
    b.push_back(20);
    b.push_back(3);
    b.push_back(static_cast<uint8_t>(tile.size()));
    b.insert(b.end(), tile.begin(), tile.end());
    return b;
}

void FinderSeeds() {
    const Bytes bright(8, 230);
    // A bar of a 540-row chart in an 895 x 735 photograph, as it stands and turned.
    Save("finder", "bar_upright", FinderInput(255, 255, 3, 0, 60, 120, 60, bright));
    Save("finder", "bar_quarter", FinderInput(255, 255, 3 | 4, 0, 60, 120, 60, bright));
    Save("finder", "bar_half", FinderInput(255, 255, 3 | 8, 0, 60, 120, 60, bright));
    Save("finder", "bar_mirrored", FinderInput(255, 255, 3 | 16, 0, 60, 120, 60, bright));
    Save("finder", "bar_fault", FinderInput(255, 255, 3 | 4, 9, 60, 120, 60, bright));
    // A bar filling a 640 x 480 photograph where the locator looks for it.
    Save("finder", "bar_filling", FinderInput(0, 0, 3, 0, 0, 125, 43, bright));
    Bytes noise;
    for (int i = 0; i < 48; ++i) noise.push_back(static_cast<uint8_t>(i * 53 + 7));
    Save("finder", "noise", FinderInput(30, 10, 0, 0, 0, 0, 0, noise));
}

// ---- Analysis ----

Bytes AnalysisHeader(uint8_t mode, uint16_t fault) {
    Bytes b = {mode};
    Add16(b, fault);
    return b;
}

void AnalysisSeeds() {
    for (uint8_t v = 0; v < 8; ++v) {
        Bytes b = AnalysisHeader(2, 0);
        b.push_back(v);
        char name[32];
        snprintf(name, sizeof name, "chart_variant%u", v);
        Save("analysis", name, b);
    }
    // Variant 0 with a few marks in the first two wedges and beside the bar.
    Bytes marked = AnalysisHeader(2, 0);
    marked.push_back(0);
    const uint8_t ops[][5] = {{0, 128, 200, 0x10, 60},
                              {1, 64, 180, 0x21, 220},
                              {2, 100, 100, 0x0A, 30},
                              {6, 10, 250, 0x33, 200},
                              {7, 128, 128, 0x12, 0}};
    for (const auto& op : ops) marked.insert(marked.end(), op, op + 5);
    Save("analysis", "chart_marked", marked);
    // Failing allocations in measuring and in retouching.
    Bytes measureFault = AnalysisHeader(2, 3 << 1);
    measureFault.push_back(0);
    Save("analysis", "chart_measure_fault", measureFault);
    Bytes retouchFault = AnalysisHeader(2, (700 << 1) | 1);
    retouchFault.push_back(0);
    Save("analysis", "chart_retouch_fault", retouchFault);
    // A 640 x 480 header over a tiled bright body.
    Bytes header = AnalysisHeader(1, 0);
    Add16(header, 640);
    Add16(header, 480);
    header.push_back(8);
    for (int i = 0; i < 12; ++i) header.push_back(static_cast<uint8_t>(180 + i * 5));
    Save("analysis", "header_640x480_tiled", header);
    // Small files whose headers then claim 32768 x 43690 and 640 x 2236962 pixels (layout
    // bit 5): gigabytes, were they read.
    const uint32_t claims[][2] = {{32768, 43690}, {640, 2236962}};
    for (const auto& c : claims) {
        Bytes claimed = AnalysisHeader(1, 0);
        Add16(claimed, 16);
        Add16(claimed, 16);
        claimed.push_back(32);
        for (uint32_t v : c) {
            Add16(claimed, static_cast<uint16_t>(v & 0xFFFFu));
            claimed.push_back(static_cast<uint8_t>(v >> 16));
        }
        for (int i = 0; i < 64; ++i) claimed.push_back(static_cast<uint8_t>(i * 3));
        char name[48];
        snprintf(name, sizeof name, "header_claims_%ux%u", c[0], c[1]);
        Save("analysis", name, claimed);
    }
    // The file given as it is.
    Bytes raw = AnalysisHeader(0, 0);
    const Bytes small = SmallBmp(3, 2);
    raw.insert(raw.end(), small.begin(), small.end());
    Save("analysis", "raw_3x2", raw);
}

// ---- Slanted-edge response ----

void SfrSeeds() {
    // Drawn edges: a slanted one, a level one, one with noise and a failing allocation, an
    // upright one; and raw bytes.
    Save("sfr", "edge_64x48", {64, 48, 1, 0, 150, 64, 40, 200, 0, 8});
    Save("sfr", "edge_turned_40x64", {40, 64, 1, 0, 100, 20, 220, 30, 1, 8});
    Bytes noisy = {64, 64, 1, 3, 140, 100, 50, 180, 0, 3};
    for (int i = 0; i < 97; ++i) noisy.push_back(static_cast<uint8_t>(i * 53 + 7));
    Save("sfr", "edge_noisy_fault_64x64", noisy);
    Save("sfr", "edge_upright_32x32", {32, 32, 1, 0, 128, 10, 10, 240, 0, 8});
    Bytes raw = {12, 10, 0, 2};
    for (int i = 0; i < 120; ++i) raw.push_back(static_cast<uint8_t>(i * 37 + 11));
    Save("sfr", "raw_12x10", raw);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    g_root = argv[1];
    (void)mkdir(g_root.c_str(), 0755);
    ReaderSeeds();
    TrackerSeeds();
    LocatorSeeds();
    FinderSeeds();
    AnalysisSeeds();
    SfrSeeds();
    return 0;
}
