// finder_fuzz.cpp - the chart finder on colour photographs of 640x480 to 895x735 built from
// the input, and the re-framing of every frame it proposes.
//
// Input: width and height (a byte each), a flag byte (bit 0: draw a dark leaning bar;
// bit 1: keep the background bright, above the dark limit; bits 2 and 3: quarter turns of
// the photograph after drawing; bit 4: lean the bar the wrong way; bit 5: levelled and
// normalised frames too), the number of the
// allocation to fail (2 bytes, 0: none), the bar's frame (height, column, row: a byte each)
// and gray, the background's block size and tile width, then the background bytes, tiled.
//
// Checked: the status; that the pixels are not touched; every frame proposed: a turn of 0
// to 3, the turned photograph's size, a rectangle of at least 640 x 480 inside it, asIs
// only alone (or with a levelled frame beside it) and for the whole untouched photograph; its
// re-framing succeeds and, unless it is resampled, holds the turned photograph's pixels at its
// corners (resampled, the bar scan's source of it tells each pixel's side of the dark limit as
// its gray pixel does); the work stays within 16 passes over the
// photograph; a clean run repeats the same result, and so does one with threads for the
// search's independent parts, and one from copies made ahead from the rows; no block
// outlives a call.
#include <math.h>
#include <string.h>

#include <thread>
#include <vector>

#include "chart/chart.h"
#include "find/find.h"
#include "find/level.h"
#include "fuzz_common.h"
#include "image/gray.h"
#include "iq_alloc.h"

namespace {

struct Photo {
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> bgr;
    void Set(int64_t x, int64_t y, uint8_t v) {
        if (x < 0 || y < 0 || x >= static_cast<int64_t>(w) || y >= static_cast<int64_t>(h)) return;
        uint8_t* p = &bgr[(static_cast<size_t>(y) * w + static_cast<size_t>(x)) * 3];
        p[0] = p[1] = p[2] = v;
    }
};

Photo TurnOnce(const Photo& in) {
    Photo out;
    out.w = in.h;
    out.h = in.w;
    out.bgr.resize(in.bgr.size());
    for (uint32_t y = 0; y < in.h; ++y) {
        for (uint32_t x = 0; x < in.w; ++x) {
            memcpy(&out.bgr[(static_cast<size_t>(x) * out.w + (in.h - 1 - y)) * 3],
                   &in.bgr[(static_cast<size_t>(y) * in.w + x) * 3], 3);
        }
    }
    return out;
}

// ---- Photograph ----

void Build(iqfuzz::ByteReader& in, uint8_t flags, Photo& p) {
    const uint32_t frameH = 480 + in.U8();
    const uint8_t colByte = in.U8();
    const uint8_t rowByte = in.U8();
    const uint8_t inkByte = in.U8();
    const uint8_t ink = inkByte % 101u;
    const uint32_t block = 1 + in.U8() % 16u;
    const uint32_t tileWidth = 1 + in.U8() % 64u;

    const size_t n = in.RestSize();
    const uint8_t* tile = in.Rest();
    const size_t tileRows = n == 0 ? 1 : (n + tileWidth - 1) / tileWidth;
    for (uint32_t y = 0; y < p.h; ++y) {
        const size_t first = (y / block) % tileRows * tileWidth;
        for (uint32_t x = 0; x < p.w; ++x) {
            const size_t k = (x / block) % tileWidth;
            uint8_t v = first + k < n ? tile[first + k] : 255;
            if ((flags & 2) != 0) v = static_cast<uint8_t>(101 + v % 155);
            p.Set(x, y, v);
        }
    }
    if ((flags & 1) == 0) return;

    // The bar of a chart frameH rows tall, 324 of 1080 rows, runs of 55, leaning 29.
    const int64_t rows = frameH * 324 / 1080;
    const int64_t run = frameH * 55 / 1080;
    const int64_t lean = frameH * 29 / 1080;
    const int64_t left = colByte * static_cast<int64_t>(p.w) / 256;
    const int64_t top = rowByte * static_cast<int64_t>(p.h) / 256;
    const bool mirrored = (flags & 16) != 0;
    for (int64_t r = 0; r < rows; ++r) {
        const int64_t shift = lean * (rows - 1 - r) / (rows - 1);
        const int64_t x = mirrored ? left + lean - shift : left + shift;
        for (int64_t c = 0; c < run; ++c) p.Set(x + c, top + r, ink);
    }
}

// ---- Find ----

void CheckFrame(const Photo& p, const ChartFind& f, const ChartFrame& fr) {
    FUZZ_CHECK(fr.turn < 4);
    uint32_t tw = 0, th = 0;
    IQ_TurnedSize(p.w, p.h, fr.turn, &tw, &th);
    FUZZ_CHECK(fr.turnedWidth == tw && fr.turnedHeight == th);
    const Rect& r = fr.rect;
    FUZZ_CHECK(r.width >= 640 && r.height >= 480);
    FUZZ_CHECK(uint64_t{r.x} + r.width <= tw && uint64_t{r.y} + r.height <= th);
    FUZZ_CHECK(fr.barHeight > 0);
    if (fr.asIs) {
        // Alone, unless a levelled frame stands beside it.
        FUZZ_CHECK(fr.turn == 0 && (f.count == 1 || f.frames[f.count - 1].levelled));
        FUZZ_CHECK(r.x == 0 && r.y == 0 && r.width == p.w && r.height == p.h);
    }
    ColorImage out = {};
    const IqStatus st = IQ_ReframeChart(p.bgr.data(), p.w, p.h, p.w * 3, &fr, &out);
    FUZZ_CHECK(st == IQ_OK);
    FUZZ_CHECK(out.width == r.width && out.height == r.height);
    if (IQ_FrameResampled(&fr)) {
        // Resampled: only its size and the bounds of its turn are known, and that the bar
        // scan's source puts each pixel on the side of the dark limit its gray pixel lies.
        FUZZ_CHECK(!fr.levelled || fabs(fr.levelDegrees) <= IQ_LEVEL_MAX_DEGREES);
        ResampledGray made;
        FUZZ_CHECK(IQ_OpenResampledGray(p.bgr.data(), p.w, p.h, p.w * 3, &fr, &made) == IQ_OK);
        const Rect all = {0, 0, r.width, r.height};
        GraySource dark;
        FUZZ_CHECK(IQ_OpenResampledDarkSource(&made, IQ_BAR_DARK_MAX, &all, &dark) == IQ_OK);
        std::vector<uint8_t> sides(static_cast<size_t>(r.width) * r.height), gray(r.width);
        FUZZ_CHECK(IQ_ReadGray(&dark, &all, sides.data(), r.width) == IQ_OK);
        for (uint32_t y = 0; y < r.height; ++y) {
            const uint8_t* row = out.pixels + static_cast<size_t>(y) * r.width * 3;
            FUZZ_CHECK(IQ_GrayPixels(row, gray.data(), r.width) == IQ_OK);
            for (uint32_t x = 0; x < r.width; ++x) {
                const uint8_t got = sides[static_cast<size_t>(y) * r.width + x];
                FUZZ_CHECK((got <= IQ_BAR_DARK_MAX) == (gray[x] <= IQ_BAR_DARK_MAX));
            }
        }
        IQ_CloseResampledGray(&made);
        IQ_Free(out.pixels);
        return;
    }
    const uint32_t cx[2] = {0, r.width - 1};
    const uint32_t cy[2] = {0, r.height - 1};
    for (uint32_t a = 0; a < 2; ++a) {
        for (uint32_t b = 0; b < 2; ++b) {
            uint32_t x = 0, y = 0;
            IQ_UnturnPoint(p.w, p.h, fr.turn, r.x + cx[a], r.y + cy[b], &x, &y);
            FUZZ_CHECK(x < p.w && y < p.h);
            FUZZ_CHECK(memcmp(out.pixels + (static_cast<size_t>(cy[b]) * r.width + cx[a]) * 3,
                              &p.bgr[(static_cast<size_t>(y) * p.w + x) * 3], 3) == 0);
        }
    }
    IQ_Free(out.pixels);
}

// The caller's threads: each work on a thread of its own.
uintptr_t StartThread(void*, void (*work)(void*), void* arg) {
    return reinterpret_cast<uintptr_t>(new std::thread(work, arg));
}

void FinishThread(void*, uintptr_t handle) {
    std::thread* t = reinterpret_cast<std::thread*>(handle);
    t->join();
    delete t;
}

const IqWorkers kThreads = {StartThread, FinishThread, nullptr};

// The photograph's rows as the copies made ahead of the search ask for them.
IqStatus PhotoRows(void* user, uint32_t y, uint32_t n, const uint8_t** first, size_t* stride) {
    const Photo* p = static_cast<const Photo*>(user);
    FUZZ_CHECK(uint64_t{y} + n <= p->h);
    *stride = size_t{p->w} * 3;
    *first = p->bgr.data() + y * *stride;
    return IQ_OK;
}

IqStatus Run(const Photo& p, long failAt, uint32_t options, ChartFind* f,
             const IqWorkers* workers = nullptr) {
    const std::vector<uint8_t> pixels = p.bgr;
    const long live = iqfuzz::LiveBlocks();
    if (failAt > 0) iqfuzz::FailAllocation(failAt);
    const IqStatus st =
        IQ_FindChartOn(p.bgr.data(), p.w, p.h, p.w * 3, options, workers, nullptr, f);
    const bool fired = failAt > 0 && iqfuzz::FailureFired();
    iqfuzz::FailNone();
    FUZZ_CHECK(iqfuzz::LiveBlocks() == live);
    FUZZ_CHECK(p.bgr == pixels);
    FUZZ_CHECK(st == IQ_OK || (st == IQ_NO_MEMORY && fired));
    FUZZ_CHECK(f->count <= IQ_FIND_MAX_FRAMES);
    if (st != IQ_OK) {
        FUZZ_CHECK(f->count == 0);
        return st;
    }
    FUZZ_CHECK(f->work <= 16 * uint64_t{p.w} * p.h);
    for (uint32_t k = 0; k < f->count; ++k) CheckFrame(p, *f, f->frames[k]);
    FUZZ_CHECK(iqfuzz::LiveBlocks() == live);
    return st;
}

bool SameFrames(const ChartFind& a, const ChartFind& b) {
    if (a.count != b.count || a.work != b.work) return false;
    for (uint32_t k = 0; k < a.count; ++k) {
        const ChartFrame& x = a.frames[k];
        const ChartFrame& y = b.frames[k];
        if (x.turn != y.turn || memcmp(&x.rect, &y.rect, sizeof x.rect) != 0 ||
            x.barTop != y.barTop || x.barHeight != y.barHeight || x.asIs != y.asIs ||
            memcmp(&x.leanDegrees, &y.leanDegrees, sizeof x.leanDegrees) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    iqfuzz::ByteReader in(data, size);
    Photo p;
    p.w = 640 + in.U8();
    p.h = 480 + in.U8();
    const uint8_t flags = in.U8();
    const long failAt = in.U16();
    p.bgr.assign(static_cast<size_t>(p.w) * p.h * 3, 255);
    Build(in, flags, p);
    for (uint32_t t = 0; t < ((flags >> 2) & 3u); ++t) p = TurnOnce(p);

    const uint32_t options = (flags & 32) != 0 ? IQ_FIND_LEVEL | IQ_FIND_NORMALISE : 0u;
    ChartFind a, b;
    if (failAt > 0) (void)Run(p, failAt, options, &a);
    FUZZ_CHECK(Run(p, 0, options, &a) == IQ_OK);
    FUZZ_CHECK(Run(p, 0, options, &b) == IQ_OK);
    FUZZ_CHECK(SameFrames(a, b));
    // With threads for the search's independent parts: the same frames and work.
    FUZZ_CHECK(Run(p, 0, options, &b, &kThreads) == IQ_OK);
    FUZZ_CHECK(SameFrames(a, b));
    // Told it is refused as it stands, the search from copies made ahead from the rows, band
    // by band on threads, is the search that makes its own.
    const uint32_t refused = options | IQ_FIND_REFUSED_AS_IT_STANDS;
    FUZZ_CHECK(Run(p, 0, refused, &a) == IQ_OK);
    const long live = iqfuzz::LiveBlocks();
    const FindRowSupply supply = {PhotoRows, &p};
    FindCopies copies;
    FUZZ_CHECK(IQ_MakeFindCopies(&supply, p.w, p.h, refused, 0, &kThreads, &copies) == IQ_OK);
    FUZZ_CHECK(IQ_FindChartOn(p.bgr.data(), p.w, p.h, p.w * 3, refused, &kThreads, &copies, &b) ==
               IQ_OK);
    IQ_FreeFindCopies(&copies);
    FUZZ_CHECK(iqfuzz::LiveBlocks() == live);
    FUZZ_CHECK(SameFrames(a, b));
    iqfuzz::Note("finder %ux%u: %u frames, work %.2f", p.w, p.h, a.count,
                 static_cast<double>(a.work) / (static_cast<double>(p.w) * p.h));
    return 0;
}
