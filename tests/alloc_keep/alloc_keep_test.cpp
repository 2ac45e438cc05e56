// The allocator zriq links behind the library's allocation seam: large blocks a thread frees
// are handed back for its next requests that fit, never to another thread, never twice.
#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <thread>
#include <vector>

#include "iq_alloc.h"

namespace {

constexpr size_t kMiB = size_t{1} << 20;

// Each case on a thread of its own, which starts with no kept blocks.
void OnFreshThread(const std::function<void()>& body) {
    std::thread t(body);
    t.join();
}

// True when [a, a + na) and [b, b + nb) share a byte.
bool Overlap(const void* a, size_t na, const void* b, size_t nb) {
    const char* pa = static_cast<const char*>(a);
    const char* pb = static_cast<const char*>(b);
    return pa < pb + nb && pb < pa + na;
}

TEST(AllocKeep, EveryBlockHoldsItsSizeAndLiveBlocksNeverOverlap) {
    OnFreshThread([] {
        const size_t sizes[] = {0, 1, 17, 4 * kMiB - 1, 4 * kMiB, 4 * kMiB, 9 * kMiB, 72 * kMiB};
        // Twice over: the second round is served from the blocks the first one freed.
        for (int round = 0; round < 2; ++round) {
            std::vector<void*> live;
            for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
                void* p = IQ_Alloc(sizes[i]);
                ASSERT_NE(p, nullptr) << sizes[i];
                EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
                memset(p, static_cast<int>(i + 1), sizes[i]);
                for (size_t j = 0; j < live.size(); ++j) {
                    EXPECT_FALSE(Overlap(p, sizes[i] + 1, live[j], sizes[j] + 1)) << i << " " << j;
                }
                live.push_back(p);
            }
            // Each still holds what was written into it.
            for (size_t i = 0; i < live.size(); ++i) {
                const unsigned char* b = static_cast<const unsigned char*>(live[i]);
                if (sizes[i] != 0) {
                    EXPECT_EQ(b[0], i + 1);
                    EXPECT_EQ(b[sizes[i] - 1], i + 1);
                }
            }
            for (void* p : live) IQ_Free(p);
        }
        IQ_Free(nullptr);
    });
}

TEST(AllocKeep, AFreedLargeBlockServesTheNextRequestThatFitsIt) {
    OnFreshThread([] {
        void* a = IQ_Alloc(24 * kMiB);
        void* b = IQ_Alloc(72 * kMiB);
        IQ_Free(a);
        IQ_Free(b);
        // The same sizes again: the same blocks, the smaller for the smaller request.
        void* b2 = IQ_Alloc(72 * kMiB);
        void* a2 = IQ_Alloc(20 * kMiB);
        EXPECT_EQ(b2, b);
        EXPECT_EQ(a2, a);
        // Less than half of a kept block does not take it.
        IQ_Free(b2);
        void* small = IQ_Alloc(30 * kMiB);
        EXPECT_NE(small, b);
        IQ_Free(small);
        // Nothing kept fits a larger request: a new block.
        IQ_Free(a2);
        void* larger = IQ_Alloc(80 * kMiB);
        EXPECT_NE(larger, a);
        memset(larger, 3, 80 * kMiB);
        IQ_Free(larger);
    });
}

TEST(AllocKeep, ABlockKeptByOneThreadIsNeverHandedToAnother) {
    OnFreshThread([] {
        void* mine = IQ_Alloc(16 * kMiB);
        IQ_Free(mine);
        void* theirs = nullptr;
        std::thread other([&theirs] {
            theirs = IQ_Alloc(16 * kMiB);
            memset(theirs, 1, 16 * kMiB);
            IQ_Free(theirs);  // kept by the other thread, freed when it ends
        });
        other.join();
        EXPECT_NE(theirs, mine);
        EXPECT_EQ(IQ_Alloc(16 * kMiB), mine);
        IQ_Free(mine);
    });
}

TEST(AllocKeep, WhenFullTheSmallestKeptBlockMakesRoom) {
    OnFreshThread([] {
        // Nine blocks of 5 to 13 MiB freed in turn: the kept ones are 6 to 13 MiB.
        std::vector<void*> blocks;
        for (size_t mb = 5; mb <= 13; ++mb) blocks.push_back(IQ_Alloc(mb * kMiB));
        for (void* p : blocks) IQ_Free(p);
        std::vector<void*> again;
        for (size_t mb = 13; mb >= 6; --mb) {
            again.push_back(IQ_Alloc(mb * kMiB));
            EXPECT_EQ(again.back(), blocks[mb - 5]) << mb;
        }
        // The 5 MiB block was given back to malloc; all the others are in use again.
        void* five = IQ_Alloc(5 * kMiB);
        for (size_t i = 1; i < blocks.size(); ++i) EXPECT_NE(five, blocks[i]);
        IQ_Free(five);
        for (void* p : again) IQ_Free(p);
    });
}

}  // namespace
