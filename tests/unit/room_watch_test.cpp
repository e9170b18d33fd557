// When the room is measured again, and what a walk found that the next
// looks at: the host's allocations show, Tandrel's own do not.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "scheduler/memory/address_room.h"
#include "scheduler/memory/budget.h"
#include "scheduler/memory/room_watch.h"

namespace {

using namespace tandrel;

constexpr uint64_t kMegabyte = 1 << 20;

TEST(RoomWatch, WalksAtMostAHundredthOfTheTimeAndAtLeastOnceASecond) {
    struct Case {
        int64_t cost, per_second, interval;
    };
    const Case cases[] = {{10, 1000000, 1000}, {500, 1000000, 50000}, {20000, 1000000, 1000000},
                          {0, 1000000, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(WalkInterval(c.cost, c.per_second), c.interval) << "a walk of " << c.cost << " ticks";
}

TEST(RoomWatch, RoomLostBeyondWhatTandrelTookWasTakenByOthers) {
    struct Case {
        uint64_t lost_mb, held_then_mb, held_now_mb;
        bool others;
    };
    const Case cases[] = {
        {33, 100, 100, true},   // the host's frame
        {33, 100, 133, false},  // a buffer of ours
        {33, 133, 100, true},   // ours released, the host's taken
        {2, 100, 100, false},   // the heap's step: the next timed walk sees it
        {40, 100, 132, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TakenByOthers(c.lost_mb * kMegabyte, c.held_then_mb * kMegabyte, c.held_now_mb * kMegabyte),
                  c.others)
            << c.lost_mb << " MB lost, ours " << c.held_then_mb << " to " << c.held_now_mb << " MB";
}

// The block a host takes, bottom-up or top-down, is seen by looking at the
// ranges the walk found alone; released, the ranges are whole again.
TEST(FreeRanges, ShowWhatIsTakenFromThemEitherWay) {
    for (const DWORD placement : {DWORD{0}, DWORD{MEM_TOP_DOWN}}) {
        FreeRanges ranges;
        MeasureAddressRoom(0, &ranges);
        ASSERT_GT(ranges.count, 0);
        const uint64_t before = FreeStill(ranges);
        EXPECT_EQ(before, ranges.bytes);
        void* block = VirtualAlloc(nullptr, 64 * kMegabyte, MEM_RESERVE | MEM_COMMIT | placement, PAGE_READWRITE);
        ASSERT_NE(block, nullptr);
        const uint64_t during = FreeStill(ranges);
        VirtualFree(block, 0, MEM_RELEASE);
        EXPECT_GE(before - during, 64 * kMegabyte)
            << (placement ? "top-down" : "bottom-up") << ": " << (before - during) / kMegabyte << " MB seen taken";
        EXPECT_EQ(FreeStill(ranges), before) << (placement ? "top-down" : "bottom-up");
    }
}

TEST(MemoryBudgets, LeaveTheHostItsReserveWhateverTheShareOrTheSetting) {
    struct Case {
        int64_t setting_mb;
        uint64_t room_mb;
        int64_t fitting;
        uint64_t bytes_mb;
        int64_t units;
    };
    // Blocks of 5 MB, a reserve of 100 MB (20 blocks).
    const Case cases[] = {
        {-1, 1000, 200, 400, 80},   // the share leaves more than the reserve
        {-1, 150, 30, 50, 10},      // the reserve leaves less than the share
        {-1, 90, 18, 0, 0},         // less room than the reserve
        {5000, 1000, 200, 900, 180},
        {5000, 1000, 100, 900, 80},  // the blocks that fit, less the reserve's
        {50, 1000, 200, 50, 10},
    };
    for (const Case& c : cases) {
        const Budget budget =
            BudgetFor(c.setting_mb, c.room_mb * kMegabyte, c.fitting, 5 * kMegabyte, 100 * kMegabyte);
        EXPECT_EQ(budget.bytes, c.bytes_mb * kMegabyte) << c.setting_mb << " MB set, " << c.room_mb << " MB room";
        EXPECT_EQ(budget.units, c.units) << c.setting_mb << " MB set, " << c.room_mb << " MB room";
    }
}

TEST(MemoryBudgets, MeasuredAgainGoDownAtOnceAndUpOnlyByAStep) {
    const uint64_t block = 32 * kMegabyte;
    const Budget held{640 * kMegabyte, 20};
    struct Case {
        uint64_t bytes_mb;
        int64_t units;
        bool taken;
    };
    const Case cases[] = {
        {639, 20, true}, {640, 19, true},  // anything less
        {640, 20, false}, {660, 20, false}, {719, 21, false},  // less than an eighth more
        {720, 20, true}, {700, 22, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TakesBudget(held, Budget{c.bytes_mb * kMegabyte, c.units}, block), c.taken)
            << c.bytes_mb << " MB, " << c.units << " blocks";
}

}  // namespace
