// The budget measured anew when the picture's size changes counts what
// Tandrel holds then as room: its frames of the old size make way for those
// of the new, so the room, the default budget and the blocks that fit are
// those of a process that held nothing.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdint>

#include "scheduler/memory/budget.h"

namespace {

using namespace tandrel;

constexpr uint64_t kMegabyte = 1 << 20;

TEST(MemoryBudget, WhatTandrelHoldsAtASizeChangeIsRoomForTheNewFrames) {
    constexpr uint32_t kOldUnit = 2 * kMegabyte;
    constexpr uint32_t kNewUnit = 3 * kMegabyte;
    for (uint64_t held_mb : {64, 256}) {
        SCOPED_TRACE(std::to_string(held_mb) + " MB held");
        MemoryBudget budget;
        ASSERT_TRUE(budget.Follow(kOldUnit, 0));
        const uint64_t room = budget.room(), bytes = budget.bytes();
        const int64_t units = budget.units();
        // Tandrel's frames of the old size, committed, as its buffers are.
        const SIZE_T held_bytes = static_cast<SIZE_T>(held_mb * kMegabyte);
        void* held = VirtualAlloc(nullptr, held_bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        ASSERT_NE(held, nullptr);
        ASSERT_TRUE(budget.Follow(kNewUnit, held_bytes));
        VirtualFree(held, 0, MEM_RELEASE);
        // The test's own heap may grow a little between the walks.
        EXPECT_NEAR(static_cast<double>(budget.room()), static_cast<double>(room), 8.0 * kMegabyte)
            << budget.room() / kMegabyte << " MB of room, " << room / kMegabyte << " MB before";
        EXPECT_NEAR(static_cast<double>(budget.bytes()), static_cast<double>(bytes), 4.0 * kMegabyte)
            << budget.bytes() / kMegabyte << " MB budget, " << bytes / kMegabyte << " MB before";
        // Two fifths of the room, in blocks of the new size, as many as fit.
        const double new_units = static_cast<double>(units) * kOldUnit / kNewUnit;
        EXPECT_NEAR(static_cast<double>(budget.units()), new_units, 4.0)
            << budget.units() << " blocks of 3 MB, " << units << " of 2 MB before";
    }
}

}  // namespace
