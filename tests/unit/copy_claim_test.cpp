// A copy made by whichever of two threads claims it first: made once and
// whole, by either; the host thread's close never waits for a worker that
// has not looked, and the worker never waits for the host thread's copy.
#include <windows.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "pool/copy_claim.h"

namespace {

using tandrel::CopyClaim;

struct Buffers {
    std::vector<uint8_t> from, to;
    Buffers(uint32_t bytes, uint8_t seed) : from(bytes), to(bytes, 0) {
        for (uint32_t i = 0; i < bytes; ++i) from[i] = static_cast<uint8_t>(seed + i * 7 + 1);
    }
    bool Copied() const { return to == from; }
    bool Untouched() const { return to == std::vector<uint8_t>(to.size(), 0); }
};

TEST(CopyClaim, TheWorkerCopiesAndTheHostThreadClosesWithoutCopyingAgain) {
    Buffers buffers(4096, 3);
    CopyClaim claim;
    claim.Open(buffers.to.data(), buffers.from.data(), 4096, 12);
    bool made_by_worker = false;
    std::thread worker([&] { made_by_worker = claim.TryMake(); });
    worker.join();
    EXPECT_TRUE(made_by_worker);
    EXPECT_EQ(claim.frame(), 12);
    EXPECT_TRUE(buffers.Copied());
    buffers.to.assign(buffers.to.size(), 0);
    ASSERT_TRUE(claim.IsOpen());
    EXPECT_FALSE(claim.Close()) << "the host thread made it again";
    EXPECT_FALSE(claim.IsOpen());
    EXPECT_TRUE(buffers.Untouched());
}

// The host thread closes before the worker has woken: the worker, looking
// later, copies nothing and does not wait.
TEST(CopyClaim, AWorkerThatLooksAfterTheCloseFindsItMade) {
    Buffers buffers(4096, 5);
    CopyClaim claim;
    claim.Open(buffers.to.data(), buffers.from.data(), 4096, 0);
    EXPECT_TRUE(claim.Close());
    EXPECT_TRUE(buffers.Copied());
    buffers.to.assign(buffers.to.size(), 0);
    bool made_by_worker = true;
    std::thread worker([&] { made_by_worker = claim.TryMake(); });
    worker.join();
    EXPECT_FALSE(made_by_worker);
    EXPECT_TRUE(buffers.Untouched()) << "copied again after the close";
}

// Both claim at once, many times over: one copy each time, whole once the
// host thread's close returns, and once the worker's claim that made it does.
TEST(CopyClaim, RacingClaimsMakeOneWholeCopy) {
    constexpr uint32_t kBytes = 256 * 1024;
    constexpr int kRounds = 400;
    CopyClaim claim;
    std::atomic<int> round{-1};
    std::atomic<int> worker_done{-1};
    // Two in turn, each zeroed again before its round.
    std::vector<Buffers> buffers;
    buffers.emplace_back(kBytes, 1);
    buffers.emplace_back(kBytes, 2);
    int worker_made = 0, worker_saw_part = 0;
    std::thread worker([&] {
        for (int r = 0; r < kRounds; ++r) {
            while (round.load(std::memory_order_acquire) != r) YieldProcessor();
            if (claim.TryMake()) {
                ++worker_made;
                if (!buffers[r % 2].Copied()) ++worker_saw_part;
            }
            worker_done.store(r, std::memory_order_release);
        }
    });
    int host_made = 0, host_saw_part = 0;
    for (int r = 0; r < kRounds; ++r) {
        Buffers& now = buffers[r % 2];
        now.to.assign(kBytes, 0);
        claim.Open(now.to.data(), now.from.data(), kBytes, r);
        round.store(r, std::memory_order_release);
        // Spread the host thread's claims over the worker's start.
        for (int spin = 0; spin < (r % 8) * 200; ++spin) YieldProcessor();
        if (claim.Close()) ++host_made;
        if (!now.Copied()) ++host_saw_part;
        while (worker_done.load(std::memory_order_acquire) != r) YieldProcessor();
    }
    worker.join();
    EXPECT_EQ(worker_made + host_made, kRounds) << "worker " << worker_made << ", host thread " << host_made;
    EXPECT_EQ(host_saw_part, 0);
    EXPECT_EQ(worker_saw_part, 0);
    std::printf("of %d rounds the worker made %d copies, the host thread %d\n", kRounds, worker_made, host_made);
}

}  // namespace
