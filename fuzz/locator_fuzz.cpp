// locator_fuzz.cpp - the chart locator on gray images of 640x480 to 800x720 built from the
// input.
//
// Input: width and height (a byte each), a flag byte (bit 0: draw a dark leaning bar near
// the centre so that the scan can succeed; bit 1: keep the background bright, above the
// bar scan's dark limit; bit 2: draw columns and a mark where the anchor window of that bar
// lies), the number of the allocation to fail (2 bytes, 0: none), the bar's deviations from
// a plausible bar (run, height, lean, column, row, gray), the anchor pattern (4 bytes), the
// background's block size and tile width, then the background bytes, tiled.
//
// Checked: the status, that the gray image, the color image and every slot's track are not
// touched, that slot 5 keeps its region unless the call succeeds, that slots 0 to 4 and the
// span change together, what a success writes (every region non-empty, slot 1 on slot 0's
// row, slots 2 and 3 of one width, slot 5 as wide as slot 4 is high), that the reference
// scan (every pixel read) gives the same result, bar, outcome and rectangles read, and that
// no block outlives the call.
#include <string.h>

#include <vector>

#include "chart/chart.h"
#include "context/context.h"
#include "fuzz_common.h"

namespace {

constexpr uint32_t kSentinel = 0xA5A5A5A5u;

struct Image {
    uint32_t w, h;
    std::vector<uint8_t> px;
    void Set(int64_t x, int64_t y, uint8_t v) {
        if (x >= 0 && y >= 0 && x < static_cast<int64_t>(w) && y < static_cast<int64_t>(h)) {
            px[static_cast<size_t>(y) * w + static_cast<size_t>(x)] = v;
        }
    }
};

int64_t Signed(uint8_t b, int shift) { return static_cast<int8_t>(b) >> shift; }

// ---- Image ----

void Build(iqfuzz::ByteReader& in, uint8_t flags, Image& img) {
    const int64_t H = img.h;
    const int64_t W = img.w;
    const int64_t run = (H * 45 / 1080 + H * 65 / 1080) / 2 + Signed(in.U8(), 4);
    int64_t barHeight = H * 324 / 1080 + Signed(in.U8(), 2);
    const int64_t lean = H * 85 / 1080 - run - 1 + Signed(in.U8(), 3);
    const int64_t left = W / 2 - (run + lean) / 2 + Signed(in.U8(), 1);
    const int64_t top = H * 150 / 1080 + Signed(in.U8(), 1);
    const uint8_t inkByte = in.U8();
    const uint8_t ink = inkByte < 0xF0 ? inkByte % 101 : inkByte;
    const uint16_t columns = in.U16();
    const uint8_t markColumn = in.U8();
    const uint8_t markRow = in.U8();
    const uint32_t block = 1 + in.U8() % 16u;
    const uint32_t tileWidth = 1 + in.U8() % 64u;

    // Background: the rest of the bytes as a tile of tileWidth columns, each byte a block.
    const size_t n = in.RestSize();
    const uint8_t* tile = in.Rest();
    const size_t tileRows = n == 0 ? 1 : (n + tileWidth - 1) / tileWidth;
    std::vector<uint8_t> row(img.w);
    for (uint32_t y = 0; y < img.h; ++y) {
        if (y % block == 0) {  // a new row of blocks
            const size_t first = (y / block) % tileRows * tileWidth;
            for (uint32_t x = 0, k = 0; x < img.w; x += block, k = (k + 1) % tileWidth) {
                uint8_t v = first + k < n ? tile[first + k] : 255;
                if ((flags & 2) != 0) v = static_cast<uint8_t>(101 + v % 155);
                for (uint32_t i = x; i < x + block && i < img.w; ++i) row[i] = v;
            }
        }
        memcpy(&img.px[static_cast<size_t>(y) * img.w], row.data(), img.w);
    }
    if ((flags & 1) == 0) return;
    if (barHeight < 2) barHeight = 2;

    if ((flags & 4) != 0) {
        // Where the anchor window of this bar comes to lie, give or take a few pixels.
        const double unit = static_cast<double>(barHeight) / 324.0;
        const int64_t barWidth = lean + run + 1;
        const int64_t x0 = left + 1 + static_cast<int64_t>(unit * 365.0) + barWidth - 3;
        const int64_t y0 = top + 1 + static_cast<int64_t>(unit * 77.0) - 3;
        const int64_t side = static_cast<int64_t>(unit * 40.0) + 6;
        for (int64_t k = 0; k < side; ++k) {
            if (((columns >> (k % 16)) & 1) == 0) continue;
            for (int64_t j = 0; j < side; ++j) img.Set(x0 + k, y0 + j, ink);
        }
        const int64_t mx = x0 + markColumn % side;
        const int64_t my = y0 + markRow % side;
        for (int64_t j = 0; j < 4; ++j) img.Set(mx, my + j, 0);
    }

    // The bar: rows of `run` dark pixels, the top row `lean` columns right of the bottom.
    for (int64_t r = 0; r < barHeight; ++r) {
        const int64_t x = left + lean * (barHeight - 1 - r) / (barHeight - 1);
        for (int64_t c = 0; c < run; ++c) img.Set(x + c, top + r, ink);
    }
}

// ---- Locate ----

struct Result {
    IqStatus status;
    Rect regions[IQ_SLOT_COUNT];
    double chartSpan;
    int32_t outcome;
    ChartBar bar;
    Rect read[2];
};

bool SameRect(const Rect& a, const Rect& b) { return memcmp(&a, &b, sizeof a) == 0; }

bool Untouched(const Rect& r) {
    return r.x == kSentinel && r.y == kSentinel && r.width == kSentinel && r.height == kSentinel;
}

Result Run(Image& img, long failAt, bool reference) {
    AnalysisContext ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.gray = {img.w, img.h, img.px.data()};
    for (uint32_t k = 0; k < IQ_SLOT_COUNT; ++k) {
        // Never dereferenced: the locator reads and writes regions only.
        memset(&ctx.slots[k].track, 0x5A, sizeof ctx.slots[k].track);
        ctx.slots[k].region = {kSentinel, kSentinel, kSentinel, kSentinel};
        ctx.trackStatus[k] = static_cast<int32_t>(k);
    }
    ctx.chartSpan = -1.0;
    AnalysisContext before;
    memcpy(&before, &ctx, sizeof ctx);
    const std::vector<uint8_t> pixels = img.px;
    const long live = iqfuzz::LiveBlocks();

    if (failAt > 0) iqfuzz::FailAllocation(failAt);
    Result res;
    res.status = reference ? IQ_LocateChartReference(&ctx) : IQ_LocateChart(&ctx);
    const bool fired = failAt > 0 && iqfuzz::FailureFired();
    iqfuzz::FailNone();
    FUZZ_CHECK(iqfuzz::LiveBlocks() == live);

    const IqStatus st = res.status;
    FUZZ_CHECK(st == IQ_OK || st == IQ_FAIL || (st == IQ_NO_MEMORY && fired));
    FUZZ_CHECK(img.px == pixels);
    FUZZ_CHECK(memcmp(&ctx.gray, &before.gray, sizeof ctx.gray) == 0);
    FUZZ_CHECK(memcmp(&ctx.color, &before.color, sizeof ctx.color) == 0);
    FUZZ_CHECK(memcmp(ctx.trackStatus, before.trackStatus, sizeof ctx.trackStatus) == 0);
    for (uint32_t k = 0; k < IQ_SLOT_COUNT; ++k) {
        FUZZ_CHECK(memcmp(&ctx.slots[k].track, &before.slots[k].track, sizeof ctx.slots[k].track) ==
                   0);
        res.regions[k] = ctx.slots[k].region;
    }
    res.chartSpan = ctx.chartSpan;
    res.outcome = ctx.locateOutcome;
    res.bar = ctx.bar;
    res.read[0] = ctx.locateRead[0];
    res.read[1] = ctx.locateRead[1];

    bool anyOfFive = false;
    bool allOfFive = true;
    for (uint32_t k = 0; k < 5; ++k) {
        const bool written = !Untouched(res.regions[k]);
        anyOfFive = anyOfFive || written;
        allOfFive = allOfFive && written;
    }
    FUZZ_CHECK(anyOfFive == allOfFive);
    FUZZ_CHECK(anyOfFive == (res.chartSpan != -1.0));
    if (st != IQ_OK) {
        FUZZ_CHECK(Untouched(res.regions[5]));
        return res;
    }
    FUZZ_CHECK(allOfFive);
    FUZZ_CHECK(res.chartSpan > 0.0);
    for (uint32_t k = 0; k < IQ_SLOT_COUNT; ++k) {
        FUZZ_CHECK(res.regions[k].width > 0 && res.regions[k].height > 0);
    }
    FUZZ_CHECK(res.regions[1].y == res.regions[0].y);
    FUZZ_CHECK(res.regions[2].width == res.regions[3].width);
    FUZZ_CHECK(res.regions[5].width == res.regions[4].height);
    return res;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    iqfuzz::ByteReader in(data, size);
    Image img;
    img.w = 640 + in.U8() % 161u;
    img.h = 480 + in.U8() % 241u;
    const uint8_t flags = in.U8();
    const long failAt = in.U16();
    img.px.assign(static_cast<size_t>(img.w) * img.h, 255);
    Build(in, flags, img);

    if (failAt > 0) (void)Run(img, failAt, false);
    const Result a = Run(img, 0, false);
    const Result b = Run(img, 0, true);
    FUZZ_CHECK(a.status != IQ_NO_MEMORY);
    FUZZ_CHECK(a.status == b.status);
    for (uint32_t k = 0; k < IQ_SLOT_COUNT; ++k) FUZZ_CHECK(SameRect(a.regions[k], b.regions[k]));
    FUZZ_CHECK(memcmp(&a.chartSpan, &b.chartSpan, sizeof a.chartSpan) == 0);
    FUZZ_CHECK(a.outcome == b.outcome);
    FUZZ_CHECK(memcmp(&a.bar, &b.bar, sizeof a.bar) == 0);
    FUZZ_CHECK(SameRect(a.read[0], b.read[0]) && SameRect(a.read[1], b.read[1]));
    iqfuzz::Note("locator %ux%u: status %d, span %.3f", img.w, img.h, a.status, a.chartSpan);
    return 0;
}
