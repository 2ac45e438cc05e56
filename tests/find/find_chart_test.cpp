// find_chart_test.cpp - turns and re-framing, the bar search on drawn scenes, its bounds.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fault_alloc.h"
#include "find/blobs.h"
#include "find/find.h"
#include "find/reduce.h"
#include "find/view.h"
#include "iq_alloc.h"

namespace {

// ---- Pictures ----

// B G R pixels, rows top to bottom, `stride` bytes each (at least 3 * width).
struct Pic {
    uint32_t width = 0, height = 0, stride = 0;
    std::vector<uint8_t> bgr;

    Pic(uint32_t w, uint32_t h, uint8_t gray, uint32_t pad = 0)
        : width(w), height(h), stride(3 * w + pad), bgr(static_cast<size_t>(stride) * h, 0xEE) {
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) Set(x, y, gray, gray, gray);
        }
    }
    uint8_t* At(uint32_t x, uint32_t y) { return &bgr[static_cast<size_t>(y) * stride + 3 * x]; }
    const uint8_t* At(uint32_t x, uint32_t y) const {
        return &bgr[static_cast<size_t>(y) * stride + 3 * x];
    }
    void Set(uint32_t x, uint32_t y, uint8_t b, uint8_t g, uint8_t r) {
        uint8_t* p = At(x, y);
        p[0] = b;
        p[1] = g;
        p[2] = r;
    }
};

// Each pixel's own colour: (x, y, x ^ y), so a copy shows where every pixel came from.
Pic Labelled(uint32_t w, uint32_t h, uint32_t pad) {
    Pic p(w, h, 0, pad);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            p.Set(x, y, static_cast<uint8_t>(x), static_cast<uint8_t>(y),
                  static_cast<uint8_t>(x ^ y));
        }
    }
    return p;
}

// A quarter turn clockwise: pixel (x, y) goes to (height - 1 - y, x).
Pic TurnedOnce(const Pic& in) {
    Pic out(in.height, in.width, 0);
    for (uint32_t y = 0; y < in.height; ++y) {
        for (uint32_t x = 0; x < in.width; ++x) {
            const uint8_t* p = in.At(x, y);
            out.Set(in.height - 1 - y, x, p[0], p[1], p[2]);
        }
    }
    return out;
}

// Turned `turns` times, rows back to back.
Pic Turned(const Pic& in, uint32_t turns) {
    Pic p(in.width, in.height, 0);
    for (uint32_t y = 0; y < in.height; ++y) memcpy(p.At(0, y), in.At(0, y), 3 * in.width);
    for (uint32_t t = 0; t < turns % 4; ++t) p = TurnedOnce(p);
    return p;
}

// ---- A drawn bar ----

// The chart's reference bar in a frame of `frameHeight` rows at chart scale 1: 324 of 1080
// rows tall, runs of 55 units, its top 29 units right of its bottom; dark 30 on a paper of
// 220. `lean` -1 mirrors it (top to the left).
struct DrawnBar {
    uint32_t top, rows, left, run, lean;
    int sign = 1;
};

// Placed where a frame of frameWidth x frameHeight at (fx, fy) holds it: its first row one
// below the top half row scanRowOffset - 1 + (scanRows - (rows + 2)) / 2, and the pixel
// before its last row's run barWidth / 2 left of the frame's middle column.
DrawnBar BarFor(uint32_t fx, uint32_t fy, uint32_t frameWidth, uint32_t frameHeight) {
    DrawnBar b;
    b.rows = (frameHeight * 324 + 540) / 1080;
    b.run = (frameHeight * 55 + 540) / 1080;
    b.lean = (frameHeight * 29 + 540) / 1080;
    const uint32_t scanRowOffset = frameHeight * 58 / 1080;
    const uint32_t scanRows = frameHeight * 3 / 10 + 3 * scanRowOffset;
    b.top = fy + scanRowOffset - 1 + (scanRows - (b.rows + 2)) / 2 + 1;
    // Measured width: from the last row's first dark pixel to the first bright pixel after
    // the first row's run.
    const uint32_t barWidth = b.run + b.lean + 1;
    b.left = fx + frameWidth / 2 - barWidth / 2 + 1;  // first dark pixel of the last row
    return b;
}

void Draw(Pic* p, const DrawnBar& b) {
    for (uint32_t k = 0; k < b.rows; ++k) {
        const uint32_t shift = b.lean * (b.rows - 1 - k) / (b.rows - 1);
        const uint32_t start = b.sign > 0 ? b.left + shift : b.left + b.lean - shift;
        for (uint32_t x = start; x < start + b.run; ++x) p->Set(x, b.top + k, 30, 30, 30);
    }
}

// A sheet of paper with the bar on it, the rest of the frame wall gray.
Pic Scene(uint32_t w, uint32_t h, uint32_t fx, uint32_t fy, uint32_t fw, uint32_t fh,
          int sign = 1) {
    Pic p(w, h, 128);
    for (uint32_t y = fy; y < fy + fh; ++y) {
        for (uint32_t x = fx; x < fx + fw; ++x) p.Set(x, y, 220, 220, 220);
    }
    DrawnBar b = BarFor(fx, fy, fw, fh);
    b.sign = sign;
    Draw(&p, b);
    return p;
}

ChartFind Find(const Pic& p) {
    ChartFind f;
    EXPECT_EQ(IQ_FindChart(p.bgr.data(), p.width, p.height, p.stride, &f), IQ_OK);
    return f;
}

// ---- Turns and re-framing ----

// The reduced copy holds the truncated mean of each whole f x f block, for every factor the
// finder takes and one beyond, on sizes that leave remainders.
TEST(Reduce, TruncatedMeansOfWholeBlocks) {
    std::mt19937 rng(7);
    const uint32_t sizes[][2] = {{37, 23}, {16, 8}, {5, 11}};
    for (const auto& size : sizes) {
        const uint32_t W = size[0], H = size[1];
        std::vector<uint8_t> pixels(size_t{W} * H);
        for (uint8_t& v : pixels) v = static_cast<uint8_t>(rng() % 256u);
        const GrayImage gray = {W, H, pixels.data()};
        for (uint32_t f = 1; f <= 5; ++f) {
            SCOPED_TRACE(std::to_string(W) + "x" + std::to_string(H) + " / " + std::to_string(f));
            GrayImage small = {0, 0, nullptr};
            ASSERT_EQ(iq_find::Reduce(gray, f, &small), IQ_OK);
            ASSERT_EQ(small.width, W / f);
            ASSERT_EQ(small.height, H / f);
            for (uint32_t y = 0; y < H / f; ++y) {
                for (uint32_t x = 0; x < W / f; ++x) {
                    uint32_t sum = 0;
                    for (uint32_t j = 0; j < f; ++j) {
                        for (uint32_t i = 0; i < f; ++i) sum += pixels[(y * f + j) * W + x * f + i];
                    }
                    EXPECT_EQ(small.pixels[y * small.width + x], sum / (f * f)) << x << "," << y;
                }
            }
            IQ_FreeNull(&small.pixels);
        }
    }
}

// The gray copy made with its reduced copy in one pass holds the same pixels as the two
// made apart, and the counts of its middle half, for every factor, on sizes whose rows the blocks
// leave over and rows with padding bytes.
TEST(Reduce, MadeWithTheGrayCopyAsApart) {
    std::mt19937 rng(11);
    const uint32_t sizes[][3] = {{37, 23, 0}, {16, 8, 5}, {5, 11, 1}, {9, 3, 0}};
    for (const auto& size : sizes) {
        const uint32_t W = size[0], H = size[1], stride = 3 * W + size[2];
        std::vector<uint8_t> bgr(size_t{stride} * H);
        for (uint8_t& v : bgr) v = static_cast<uint8_t>(rng() % 256u);
        for (uint32_t f = 1; f <= 5; ++f) {
            SCOPED_TRACE(std::to_string(W) + "x" + std::to_string(H) + " / " + std::to_string(f));
            GrayImage gray = {0, 0, nullptr}, small = {0, 0, nullptr};
            ASSERT_EQ(iq_find::MakeGray(bgr.data(), W, H, stride, &gray), IQ_OK);
            ASSERT_EQ(iq_find::Reduce(gray, f, &small), IQ_OK);
            GrayImage gray2 = {0, 0, nullptr}, small2 = {0, 0, nullptr};
            uint32_t middle[4][256];
            memset(middle, 0xAB, sizeof middle);  // set to 0 by the maker
            ASSERT_EQ(
                iq_find::MakeGrayAndReduce(bgr.data(), W, H, stride, f, middle, &gray2, &small2),
                IQ_OK);
            ASSERT_EQ(small2.width, small.width);
            ASSERT_EQ(small2.height, small.height);
            EXPECT_EQ(memcmp(gray2.pixels, gray.pixels, size_t{W} * H), 0);
            EXPECT_EQ(memcmp(small2.pixels, small.pixels, size_t{small.width} * small.height), 0);
            // The middle half's counts, against a plain histogram of the copy's middle half.
            uint64_t want[256] = {};
            for (uint32_t y = H / 4; y < H - H / 4; ++y) {
                for (uint32_t x = W / 4; x < W - W / 4; ++x) want[gray.pixels[y * W + x]] += 1;
            }
            for (uint32_t v = 0; v < 256; ++v) {
                ASSERT_EQ(uint64_t{middle[0][v]} + middle[1][v] + middle[2][v] + middle[3][v],
                          want[v])
                    << v;
            }
            IQ_FreeNull(&gray.pixels);
            IQ_FreeNull(&small.pixels);
            IQ_FreeNull(&gray2.pixels);
            IQ_FreeNull(&small2.pixels);
        }
    }
}

// The caller's threads as the tests give them: each work on a thread of its own, or, with
// `none`, never one to be had (every work then runs on the calling thread).
struct ThreadEach {
    bool none = false;
    int started = 0;
    static uintptr_t Start(void* user, void (*work)(void*), void* arg) {
        ThreadEach* t = static_cast<ThreadEach*>(user);
        if (t->none) return 0;
        t->started += 1;
        return reinterpret_cast<uintptr_t>(new std::thread(work, arg));
    }
    static void Finish(void*, uintptr_t handle) {
        std::thread* th = reinterpret_cast<std::thread*>(handle);
        th->join();
        delete th;
    }
    IqWorkers workers() { return {&Start, &Finish, this}; }
};

// Made in bands of block rows on other threads (or on this one when none is free), the gray
// copy, its reduced copy and each of the middle half's four count tables are those of the
// pass over every row in turn: for every factor, heights with fewer block rows than bands,
// rows the blocks leave over, and rows with padding bytes.
TEST(Reduce, MadeInBandsAsInOnePass) {
    std::mt19937 rng(12);
    const uint32_t sizes[][3] = {{37, 23, 0}, {16, 8, 5}, {5, 11, 1}, {9, 3, 0}, {64, 41, 2}};
    for (const auto& size : sizes) {
        const uint32_t W = size[0], H = size[1], stride = 3 * W + size[2];
        std::vector<uint8_t> bgr(size_t{stride} * H);
        for (uint8_t& v : bgr) v = static_cast<uint8_t>(rng() % 256u);
        for (uint32_t f = 1; f <= 5; ++f) {
            for (const bool none : {false, true}) {
                for (const bool count : {true, false}) {
                    SCOPED_TRACE(std::to_string(W) + "x" + std::to_string(H) + " / " +
                                 std::to_string(f) + (none ? " no thread" : "") +
                                 (count ? " counted" : ""));
                    GrayImage gray = {0, 0, nullptr}, small = {0, 0, nullptr};
                    uint32_t want[4][256], got[4][256];
                    ASSERT_EQ(iq_find::MakeGrayAndReduce(bgr.data(), W, H, stride, f,
                                                         count ? want : nullptr, &gray, &small),
                              IQ_OK);
                    ThreadEach threads;
                    threads.none = none;
                    const IqWorkers workers = threads.workers();
                    GrayImage gray2 = {0, 0, nullptr}, small2 = {0, 0, nullptr};
                    memset(got, 0xAB, sizeof got);  // set to 0 by the maker
                    ASSERT_EQ(iq_find::MakeGrayAndReduceOn(bgr.data(), W, H, stride, f,
                                                           count ? got : nullptr, &workers, &gray2,
                                                           &small2),
                              IQ_OK);
                    EXPECT_EQ(threads.started, none ? 0 : 3);
                    ASSERT_EQ(small2.width, small.width);
                    ASSERT_EQ(small2.height, small.height);
                    EXPECT_EQ(memcmp(gray2.pixels, gray.pixels, size_t{W} * H), 0);
                    EXPECT_EQ(
                        memcmp(small2.pixels, small.pixels, size_t{small.width} * small.height), 0);
                    if (count) {
                        EXPECT_EQ(memcmp(got, want, sizeof got), 0);
                    }
                    IQ_FreeNull(&gray.pixels);
                    IQ_FreeNull(&small.pixels);
                    IQ_FreeNull(&gray2.pixels);
                    IQ_FreeNull(&small2.pixels);
                }
            }
        }
    }
}

// Rows handed over a band at a time from a picture in memory; a band from row `failAt` on
// is refused with IQ_FAIL. Records the first row of each band asked for.
struct BandRows {
    BandRows(const uint8_t* p, uint64_t s, uint32_t fail = UINT32_MAX)
        : bgr(p), stride(s), failAt(fail) {}
    const uint8_t* bgr;
    uint64_t stride;
    uint32_t failAt;
    std::vector<uint32_t> asked;
    static IqStatus Rows(void* user, uint32_t y, uint32_t n, const uint8_t** first,
                         size_t* stride) {
        BandRows* b = static_cast<BandRows*>(user);
        b->asked.push_back(y);
        if (y + n > b->failAt) return IQ_FAIL;
        *first = b->bgr + y * b->stride;
        *stride = static_cast<size_t>(b->stride);
        return IQ_OK;
    }
};

// Made from rows handed over a band at a time, from the band of any row on and then from
// the top, each band on another thread: the copies and counts of the pass over every row,
// every row asked for once; a supply that fails stops the asking with its status.
TEST(Reduce, MadeFromRowsHandedOverAsInOnePass) {
    std::mt19937 rng(13);
    const uint32_t sizes[][3] = {{37, 23, 0}, {61, 530, 2}, {16, 1100, 0}};
    for (const auto& size : sizes) {
        const uint32_t W = size[0], H = size[1], stride = 3 * W + size[2];
        std::vector<uint8_t> bgr(size_t{stride} * H);
        for (uint8_t& v : bgr) v = static_cast<uint8_t>(rng() % 256u);
        for (uint32_t f = 1; f <= 4; ++f) {
            GrayImage gray = {0, 0, nullptr}, small = {0, 0, nullptr};
            uint32_t want[4][256];
            ASSERT_EQ(iq_find::MakeGrayAndReduce(bgr.data(), W, H, stride, f, want, &gray, &small),
                      IQ_OK);
            for (const uint32_t from : {0u, H / 2u, H - 1u, H + 7u}) {
                SCOPED_TRACE(std::to_string(W) + "x" + std::to_string(H) + " / " +
                             std::to_string(f) + " from " + std::to_string(from));
                ThreadEach threads;
                const IqWorkers workers = threads.workers();
                BandRows rows(bgr.data(), stride);
                const iq_find::RowSupply supply = {BandRows::Rows, &rows};
                GrayImage gray2 = {0, 0, nullptr}, small2 = {0, 0, nullptr};
                uint32_t got[4][256];
                ASSERT_EQ(iq_find::MakeGrayAndReduceFromRows(supply, W, H, f, from, got, &workers,
                                                             &gray2, &small2),
                          IQ_OK);
                EXPECT_EQ(memcmp(gray2.pixels, gray.pixels, size_t{W} * H), 0);
                ASSERT_EQ(small2.height, small.height);
                EXPECT_EQ(memcmp(small2.pixels, small.pixels, size_t{small.width} * small.height),
                          0);
                EXPECT_EQ(memcmp(got, want, sizeof got), 0);
                // Each band once, the first the one holding `from` (or the last).
                ASSERT_FALSE(rows.asked.empty());
                EXPECT_EQ(rows.asked[0], std::min(from, H - 1u) / (64u * f) * (64u * f));
                std::vector<uint32_t> sorted = rows.asked;
                std::sort(sorted.begin(), sorted.end());
                for (size_t k = 0; k < sorted.size(); ++k) EXPECT_EQ(sorted[k], k * 64u * f);
                IQ_FreeNull(&gray2.pixels);
                IQ_FreeNull(&small2.pixels);
                // Refused at a band: its status, nothing asked after it.
                BandRows failing(bgr.data(), stride, H / 2u);
                const iq_find::RowSupply bad = {BandRows::Rows, &failing};
                EXPECT_EQ(iq_find::MakeGrayAndReduceFromRows(bad, W, H, f, from, got, &workers,
                                                             &gray2, &small2),
                          IQ_FAIL);
                EXPECT_GE(failing.asked.back() + 64u * f, H / 2u);
                IQ_FreeNull(&gray2.pixels);
                IQ_FreeNull(&small2.pixels);
            }
            IQ_FreeNull(&gray.pixels);
            IQ_FreeNull(&small.pixels);
        }
    }
}

// With the caller's threads, a failed allocation gives IQ_NO_MEMORY and the caller frees
// what `gray` and `small` hold, as without them.
TEST(Reduce, MadeInBandsFailsCleanly) {
    const uint32_t W = 40, H = 30;
    std::vector<uint8_t> bgr(size_t{W} * 3 * H, 90);
    ThreadEach threads;
    const IqWorkers workers = threads.workers();
    uint32_t middle[4][256];
    const long live = iqtest::LiveBlocks();
    for (long n = 1;; ++n) {
        SCOPED_TRACE(n);
        GrayImage gray = {0, 0, nullptr}, small = {0, 0, nullptr};
        iqtest::FailAllocationAfter(n);
        const IqStatus st = iq_find::MakeGrayAndReduceOn(bgr.data(), W, H, W * 3, 2, middle,
                                                         &workers, &gray, &small);
        const bool fired = iqtest::AllocationFailureFired();
        iqtest::FailAllocationAfter(0);
        IQ_FreeNull(&gray.pixels);
        IQ_FreeNull(&small.pixels);
        EXPECT_EQ(iqtest::LiveBlocks(), live);
        if (!fired) {
            EXPECT_EQ(st, IQ_OK);
            EXPECT_GT(n, 1);
            break;
        }
        EXPECT_EQ(st, IQ_NO_MEMORY);
    }
}

// Counted along the runs that lie side by side in memory, every box of a gray picture at
// every turn holds the counts of the plain way, pixel by pixel along the turned rows.
TEST(HistogramOfBox, CountsAsThePlainWayAtEveryTurn) {
    std::mt19937 rng(5);
    const uint32_t sizes[][2] = {{7, 5}, {1, 6}, {6, 1}};
    for (const auto& size : sizes) {
        const uint32_t W = size[0], H = size[1];
        std::vector<uint8_t> gray(size_t{W} * H);
        for (uint8_t& v : gray) v = static_cast<uint8_t>(rng() % 4u);  // levels repeat
        for (uint32_t t = 0; t < 4; ++t) {
            const iq_find::View v = iq_find::TurnedView(gray.data(), W, H, W, 1, t);
            for (uint32_t y = 0; y < v.height; ++y) {
                for (uint32_t x = 0; x < v.width; ++x) {
                    for (uint32_t h = 1; y + h <= v.height; ++h) {
                        for (uint32_t w = 1; x + w <= v.width; ++w) {
                            uint64_t want[256] = {}, got[256] = {};
                            want[200] = got[200] = 9;  // counts are added to the caller's
                            iq_find::HistogramOfBoxPlain(v, {x, y, w, h}, want);
                            iq_find::HistogramOfBox(v, {x, y, w, h}, got);
                            ASSERT_EQ(memcmp(got, want, sizeof want), 0)
                                << W << "x" << H << " turn " << t << " box " << x << "," << y << " "
                                << w << "x" << h;
                        }
                    }
                }
            }
        }
    }
}

// The blobs kept are the largest of at least minCount pixels, largest first, at most
// `capacity`, with the moments of their own pixels only; a blob touching the border is
// dropped after the choice, and the smaller blobs left without a slot (some joined from
// two labels, some of a single pixel) add nothing to the kept ones.
TEST(FindBlobs, KeepsTheLargestInteriorBlobsWithTheirOwnMoments) {
    const uint32_t W = 24, H = 12;
    std::vector<uint8_t> pixels(size_t{W} * H, 200);
    auto fill = [&](uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
        for (uint32_t y = y0; y < y0 + h; ++y) {
            for (uint32_t x = x0; x < x0 + w; ++x) pixels[y * W + x] = 40;
        }
    };
    fill(2, 2, 3, 6);   // 18 pixels
    fill(8, 2, 4, 4);   // 16
    fill(14, 2, 1, 3);  // a V of 5, two labels joined below
    fill(16, 2, 1, 3);
    pixels[4 * W + 15] = 40;
    fill(20, 0, 3, 9);  // 27, touching the top border
    pixels[10 * W + 3] = 40;
    fill(9, 10, 3, 1);  // 3: its size read as a slot would be the 18 pixels' one
    const GrayImage small = {W, H, pixels.data()};
    const struct {
        uint64_t minCount;
        uint32_t capacity;
        std::vector<std::array<uint32_t, 5>> want;  // count, x0, y0, x1, y1
    } cases[] = {
        {1,
         8,
         {{18, 2, 2, 4, 7},
          {16, 8, 2, 11, 5},
          {7, 14, 2, 16, 4},
          {3, 9, 10, 11, 10},
          {1, 3, 10, 3, 10}}},
        {10, 8, {{18, 2, 2, 4, 7}, {16, 8, 2, 11, 5}}},
        {1, 2, {{18, 2, 2, 4, 7}}},  // the border blob took the first slot
        {17, 8, {{18, 2, 2, 4, 7}}},
        {28, 8, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("min " + std::to_string(c.minCount) + " capacity " +
                     std::to_string(c.capacity));
        iq_find::Blob blobs[8];
        uint32_t count = 99;
        ChartFind found = {};
        ASSERT_EQ(iq_find::FindBlobs(small, c.minCount, blobs, c.capacity, &count, &found), IQ_OK);
        ASSERT_EQ(count, c.want.size());
        for (uint32_t k = 0; k < count; ++k) {
            const iq_find::Blob& b = blobs[k];
            EXPECT_EQ(b.count, c.want[k][0]) << k;
            EXPECT_EQ(b.x0, c.want[k][1]) << k;
            EXPECT_EQ(b.y0, c.want[k][2]) << k;
            EXPECT_EQ(b.x1, c.want[k][3]) << k;
            EXPECT_EQ(b.y1, c.want[k][4]) << k;
            uint64_t sx = 0, sy = 0;
            for (uint32_t y = b.y0; y <= b.y1; ++y) {
                for (uint32_t x = b.x0; x <= b.x1; ++x) {
                    if (pixels[y * W + x] <= 100) sx += x, sy += y;
                }
            }
            EXPECT_EQ(b.sx, sx) << k;
            EXPECT_EQ(b.sy, sy) << k;
        }
    }
}

// Labelled a few rows at a time as the rows are made (none, one, chunks of every size, all
// at once before), the blobs are those FindBlobs finds: the same order among blobs of equal
// size, the same moments, the same work.
TEST(FindBlobs, LabelledRowsAtATimeAsAtOnce) {
    std::mt19937 rng(21);
    for (int picture = 0; picture < 12; ++picture) {
        const uint32_t W = 5 + static_cast<uint32_t>(rng() % 40u);
        const uint32_t H = 3 + static_cast<uint32_t>(rng() % 40u);
        std::vector<uint8_t> pixels(size_t{W} * H);
        // Runs of dark and bright, so that blobs of every shape and many of equal size form.
        for (uint8_t& v : pixels) v = rng() % 3u == 0 ? 200 : 40;
        const GrayImage small = {W, H, pixels.data()};
        iq_find::Blob want[8];
        uint32_t wantCount = 0;
        ChartFind wantFound = {};
        ASSERT_EQ(iq_find::FindBlobs(small, 1, want, 8, &wantCount, &wantFound), IQ_OK);
        for (const uint32_t chunk : {0u, 1u, 2u, 3u, 7u, H}) {
            SCOPED_TRACE(std::to_string(W) + "x" + std::to_string(H) + " by " +
                         std::to_string(chunk));
            iq_find::BlobLabels labels;
            ASSERT_EQ(iq_find::OpenBlobLabels(W, H, &labels), IQ_OK);
            for (uint32_t rows = chunk; chunk != 0 && rows <= H; rows += chunk) {
                iq_find::LabelBlobRows(small, rows, &labels);
                EXPECT_EQ(labels.rows, rows);
            }
            iq_find::Blob got[8];
            uint32_t count = 0;
            ChartFind found = {};
            ASSERT_EQ(iq_find::FindBlobsLabelled(small, &labels, 1, got, 8, &count, &found), IQ_OK);
            EXPECT_EQ(labels.parent, nullptr);  // taken over
            ASSERT_EQ(count, wantCount);
            EXPECT_EQ(found.work, wantFound.work);
            EXPECT_EQ(memcmp(got, want, sizeof(iq_find::Blob) * count), 0);
        }
    }
}

TEST(TurnedSize, OddTurnsSwapTheSides) {
    for (uint32_t t = 0; t < 4; ++t) {
        uint32_t w = 0, h = 0;
        IQ_TurnedSize(7, 3, t, &w, &h);
        EXPECT_EQ(w, t % 2 ? 3u : 7u) << t;
        EXPECT_EQ(h, t % 2 ? 7u : 3u) << t;
    }
}

// Re-framing the whole photograph at each turn gives exactly the turned photograph, and
// IQ_UnturnPoint names the pixel shown at every place; padding bytes are never copied.
TEST(ReframeChart, WholeFrameEqualsTheTurnedPhotograph) {
    const Pic in = Labelled(5, 3, 4);
    for (uint32_t t = 0; t < 4; ++t) {
        SCOPED_TRACE(t);
        const Pic want = Turned(in, t);
        ChartFrame frame = {};
        frame.turn = t;
        frame.rect = {0, 0, want.width, want.height};
        ColorImage out = {};
        ASSERT_EQ(IQ_ReframeChart(in.bgr.data(), in.width, in.height, in.stride, &frame, &out),
                  IQ_OK);
        ASSERT_EQ(out.width, want.width);
        ASSERT_EQ(out.height, want.height);
        EXPECT_EQ(out.dataSize, want.width * want.height * 3);
        EXPECT_EQ(0, memcmp(out.pixels, want.bgr.data(), want.bgr.size()));
        for (uint32_t ty = 0; ty < want.height; ++ty) {
            for (uint32_t tx = 0; tx < want.width; ++tx) {
                uint32_t x = 99, y = 99;
                IQ_UnturnPoint(in.width, in.height, t, tx, ty, &x, &y);
                EXPECT_EQ(want.At(tx, ty)[0], x);
                EXPECT_EQ(want.At(tx, ty)[1], y);
            }
        }
        IQ_Free(out.pixels);
    }
}

TEST(ReframeChart, CropOfTheTurnedPhotograph) {
    const Pic in = Labelled(6, 4, 1);
    const Rect rect = {1, 1, 2, 3};  // fits every turn of a 6 x 4 picture
    for (uint32_t t = 0; t < 4; ++t) {
        SCOPED_TRACE(t);
        const Pic turned = Turned(in, t);
        ChartFrame frame = {};
        frame.turn = t;
        frame.rect = rect;
        ColorImage out = {};
        ASSERT_EQ(IQ_ReframeChart(in.bgr.data(), in.width, in.height, in.stride, &frame, &out),
                  IQ_OK);
        for (uint32_t r = 0; r < rect.height; ++r) {
            for (uint32_t c = 0; c < rect.width; ++c) {
                EXPECT_EQ(0, memcmp(out.pixels + (r * rect.width + c) * 3,
                                    turned.At(rect.x + c, rect.y + r), 3));
            }
        }
        IQ_Free(out.pixels);
    }
}

TEST(ReframeChart, RefusesFramesOutsideTheTurnedPhotograph) {
    const Pic in = Labelled(6, 4, 0);
    struct Case {
        uint32_t turn;
        Rect rect;
        IqStatus want;
    };
    const Case cases[] = {
        {0, {0, 0, 6, 4}, IQ_OK},
        {1, {0, 0, 4, 6}, IQ_OK},
        {1, {0, 0, 6, 4}, IQ_FAIL},  // the turned photograph is 4 x 6
        {0, {5, 0, 2, 1}, IQ_FAIL},
        {0, {0, 3, 1, 2}, IQ_FAIL},
        {0, {0, 0, 0, 1}, IQ_FAIL},
        {4, {0, 0, 1, 1}, IQ_FAIL},
        {0, {0xFFFFFFFFu, 0, 2, 1}, IQ_FAIL},  // x + width wraps
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.turn * 100 + c.rect.x);
        ChartFrame frame = {};
        frame.turn = c.turn;
        frame.rect = c.rect;
        ColorImage out = {};
        const long live = iqtest::LiveBlocks();
        EXPECT_EQ(IQ_ReframeChart(in.bgr.data(), in.width, in.height, in.stride, &frame, &out),
                  c.want);
        if (c.want != IQ_OK) {
            EXPECT_EQ(out.pixels, nullptr);
        }
        IQ_Free(out.pixels);
        EXPECT_EQ(iqtest::LiveBlocks(), live);
    }
    ChartFrame frame = {};
    frame.rect = {0, 0, 1, 1};
    ColorImage out = {};
    EXPECT_EQ(IQ_ReframeChart(nullptr, 6, 4, 18, &frame, &out), IQ_BAD_PARAM);
    EXPECT_EQ(IQ_ReframeChart(in.bgr.data(), 6, 4, 17, &frame, &out), IQ_BAD_PARAM);
    EXPECT_EQ(IQ_ReframeChart(in.bgr.data(), 6, 4, 18, nullptr, &out), IQ_BAD_PARAM);
    EXPECT_EQ(IQ_ReframeChart(in.bgr.data(), 6, 4, 18, &frame, nullptr), IQ_BAD_PARAM);
}

// The frame's rectangle seen in the photograph as it stands holds exactly the pixels the
// re-framing copies, and the chart's top faces the side the turn brings up.
TEST(FrameInPhotograph, HoldsThePixelsOfTheReframing) {
    const Pic in = Labelled(6, 4, 0);
    const uint32_t wantTop[4] = {0, 3, 2, 1};  // top, left, bottom, right
    for (uint32_t t = 0; t < 4; ++t) {
        SCOPED_TRACE(t);
        ChartFrame frame = {};
        frame.turn = t;
        frame.rect = {1, 1, 2, 3};
        Rect r = {};
        uint32_t top = 9;
        IQ_FrameInPhotograph(in.width, in.height, &frame, &r, &top);
        EXPECT_EQ(top, wantTop[t]);
        EXPECT_EQ(r.width * r.height, 6u);
        ColorImage out = {};
        ASSERT_EQ(IQ_ReframeChart(in.bgr.data(), in.width, in.height, in.stride, &frame, &out),
                  IQ_OK);
        for (uint32_t i = 0; i < 6; ++i) {
            const uint32_t x = out.pixels[3 * i], y = out.pixels[3 * i + 1];
            EXPECT_TRUE(x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height)
                << x << "," << y;
        }
        IQ_Free(out.pixels);
    }
}

TEST(ScaleToPicture, LinesPerRectangleHeightToLinesPerPictureHeight) {
    struct Case {
        uint32_t value, turnedHeight, rectHeight, want;
    };
    const Case cases[] = {
        {1083, 1080, 1080, 1083},               // the whole photograph: unchanged
        {1083, 1739, 1080, 1743},               // 1883457 / 1080 = 1743.9, truncated
        {0, 3000, 1080, 0},                     // no reading stays none
        {10000, 4000, 480, 83333},              // beyond the readout's own cap: kept
        {0xFFFFFFFFu, 4000, 480, 0xFFFFFFFFu},  // saturates instead of wrapping
    };
    for (const Case& c : cases) {
        ChartFrame frame = {};
        frame.turnedHeight = c.turnedHeight;
        frame.rect.height = c.rectHeight;
        EXPECT_EQ(IQ_ScaleToPicture(c.value, &frame), c.want) << c.value << " " << c.turnedHeight;
    }
}

// ---- The search on drawn scenes ----

// The bar drawn where a 1920 x 1080 frame holds it, that frame pasted into a larger
// photograph and turned: the finder stands it upright and gives back that frame's rows and
// middle column, whichever way the photograph was turned.
TEST(FindChart, RecoversTheFrameOfADrawnBarAtEveryTurn) {
    const uint32_t fx = 410, fy = 530, fw = 1920, fh = 1080;
    const Pic upright = Scene(3000, 2000, fx, fy, fw, fh);
    for (uint32_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const ChartFind f = Find(Turned(upright, k));
        // A bar alone looks the same after a half turn: the frame standing it upside down
        // may be proposed too (the analysis of the chart around it tells them apart).
        const ChartFrame* found = nullptr;
        for (uint32_t j = 0; j < f.count; ++j) {
            if (f.frames[j].turn == (4 - k) % 4) found = &f.frames[j];
            EXPECT_EQ(f.frames[j].turn % 2, ((4 - k) % 4) % 2);
        }
        ASSERT_NE(found, nullptr);
        const ChartFrame& fr = *found;
        EXPECT_FALSE(fr.asIs);
        EXPECT_EQ(fr.turnedWidth, 3000u);
        EXPECT_EQ(fr.turnedHeight, 2000u);
        EXPECT_EQ(fr.rect.y, fy);
        EXPECT_EQ(fr.rect.height, fh);
        EXPECT_EQ(fr.rect.x + fr.rect.width / 2, fx + fw / 2);
        EXPECT_EQ(fr.barHeight, 324u);
        // The drawn bar leans 29 in 323 rows.
        EXPECT_NEAR(fr.leanDegrees, 5.13, 0.05);
        EXPECT_NEAR(fr.tiltDegrees, fr.leanDegrees - IQ_BAR_LEAN_DEGREES, 1e-12);
    }
}

// The same bar filling its own photograph is read as it stands; turned, the whole turned
// photograph is the frame.
TEST(FindChart, AFrameFillingBarIsReadAsItStandsOrAsTheWholeTurnedPhotograph) {
    const Pic upright = Scene(1920, 1080, 0, 0, 1920, 1080);
    for (uint32_t k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const ChartFind f = Find(Turned(upright, k));
        ASSERT_GE(f.count, 1u);
        const ChartFrame& fr = f.frames[0];
        EXPECT_EQ(fr.asIs, k == 0);
        if (k == 0) {
            EXPECT_EQ(f.count, 1u);
        }
        EXPECT_EQ(fr.turn, (4 - k) % 4);
        EXPECT_EQ(fr.rect.x, 0u);
        EXPECT_EQ(fr.rect.y, 0u);
        EXPECT_EQ(fr.rect.width, 1920u);
        EXPECT_EQ(fr.rect.height, 1080u);
        EXPECT_EQ(fr.barHeight, 324u);
    }
}

// A bar leaning the other way is the chart seen in a mirror, not at any turn; a bar too
// small for a frame of 480 rows cannot be read; a bar cut by the photograph's edge is not
// taken for a whole one.
TEST(FindChart, ShapesThatAreNotTheBarGiveNoFrame) {
    {
        SCOPED_TRACE("mirrored");
        const Pic p = Scene(3000, 2000, 410, 530, 1920, 1080, -1);
        // Its shape drops it before any measuring: the search costs what a blank
        // photograph of the same size costs.
        const uint64_t blank = Find(Pic(3000, 2000, 220)).work;
        const uint64_t blankTurned = Find(Pic(2000, 3000, 220)).work;
        for (uint32_t k = 0; k < 4; ++k) {
            const ChartFind f = Find(Turned(p, k));
            EXPECT_EQ(f.count, 0u) << k;
            EXPECT_EQ(f.work, k % 2 ? blankTurned : blank) << k;
        }
    }
    {
        SCOPED_TRACE("small");
        const Pic p = Scene(1600, 1200, 300, 300, 600, 440);
        EXPECT_EQ(Find(p).count, 0u);
    }
    {
        SCOPED_TRACE("cut");
        Pic p(2400, 1600, 220);
        DrawnBar b = BarFor(200, 0, 1920, 1080);
        b.top = 0;
        Draw(&p, b);
        EXPECT_EQ(Find(p).count, 0u);
    }
}

// No chart: noise, dark blocks, a blank page. Nothing is found, and the search reads a
// bounded number of pixels: the gray copy, the reduction, two labelling passes.
TEST(FindChart, NoChartIsFoundInBoundedWork) {
    std::mt19937 gen(7);
    auto rng = [&] { return static_cast<uint32_t>(gen()); };
    Pic noise(1600, 1200, 0);
    for (uint8_t& v : noise.bgr) v = static_cast<uint8_t>(rng() & 0xFF);
    Pic blocks(1600, 1200, 128);
    for (int k = 0; k < 40; ++k) {
        const uint32_t x0 = rng() % 1500, y0 = rng() % 1000;
        const uint32_t w = 10 + rng() % 90, h = 10 + rng() % 190;
        for (uint32_t y = y0; y < y0 + h && y < 1200; ++y) {
            for (uint32_t x = x0; x < x0 + w && x < 1600; ++x) blocks.Set(x, y, 20, 20, 20);
        }
    }
    const Pic blank(4000, 3000, 230);
    const Pic* pics[] = {&noise, &blocks, &blank};
    for (const Pic* p : pics) {
        const ChartFind f = Find(*p);
        EXPECT_EQ(f.count, 0u);
        const uint64_t pixels = uint64_t{p->width} * p->height;
        EXPECT_GT(f.work, pixels);
        EXPECT_LE(f.work, 5 * pixels);
    }
}

TEST(FindChart, RefusesBadArguments) {
    const Pic p(8, 8, 200);
    ChartFind f;
    EXPECT_EQ(IQ_FindChart(nullptr, 8, 8, 24, &f), IQ_BAD_PARAM);
    EXPECT_EQ(IQ_FindChart(p.bgr.data(), 8, 8, 24, nullptr), IQ_BAD_PARAM);
    EXPECT_EQ(IQ_FindChart(p.bgr.data(), 8, 8, 23, &f), IQ_BAD_PARAM);
    EXPECT_EQ(IQ_FindChart(p.bgr.data(), 0, 8, 24, &f), IQ_FAIL);
    EXPECT_EQ(IQ_FindChart(p.bgr.data(), 65536, 65536, 0xFFFFFFFFu, &f), IQ_FAIL);
    EXPECT_EQ(f.count, 0u);
    EXPECT_EQ(IQ_FindChart(p.bgr.data(), 8, 8, 24, &f), IQ_OK);
    EXPECT_EQ(f.count, 0u);
}

// Every allocation of a search that finds a turned, smaller chart can fail: each gives
// IQ_NO_MEMORY, no frame and nothing left allocated.
TEST(FindChart, EveryAllocationFailureIsReported) {
    const Pic p = Turned(Scene(2400, 1600, 200, 300, 1920, 1080), 1);
    const long live = iqtest::LiveBlocks();
    const long failures = iqtest::SweepAllocationFailures(
        [&] {
            ChartFind f;
            const IqStatus st = IQ_FindChart(p.bgr.data(), p.width, p.height, p.stride, &f);
            if (iqtest::AllocationFailureFired()) {
                EXPECT_EQ(st, IQ_NO_MEMORY);
                EXPECT_EQ(f.count, 0u);
            } else {
                EXPECT_EQ(st, IQ_OK);
                EXPECT_GE(f.count, 1u);
            }
        },
        [&](long n) { EXPECT_EQ(iqtest::LiveBlocks(), live) << "failing call " << n; });
    EXPECT_GT(failures, 5);
}

}  // namespace
