// The room measured is what allocations can really get: under Wine too,
// where room outside its own areas shows as reserved.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "scheduler/memory/address_room.h"

namespace {

using namespace tandrel;

constexpr uint64_t kMegabyte = 1 << 20;

// The largest block one reservation gets now, to a MB.
uint64_t LargestReservable() {
    uint64_t low = 0, high = 4096 * kMegabyte;
    while (high - low > kMegabyte) {
        const uint64_t middle = low + (high - low) / 2;
        void* block = VirtualAlloc(nullptr, static_cast<SIZE_T>(middle), MEM_RESERVE, PAGE_NOACCESS);
        if (block != nullptr) {
            VirtualFree(block, 0, MEM_RELEASE);
            low = middle;
        } else {
            high = middle;
        }
    }
    return low;
}

TEST(AddressRoom, HoldsTheLargestBlockAReservationGets) {
    const uint64_t largest = LargestReservable();
    const AddressRoom room = MeasureAddressRoom(0);
    EXPECT_GE(room.largest + kMegabyte, largest) << room.largest / kMegabyte << " MB measured";
    EXPECT_GE(room.free, room.largest);
}

TEST(AddressRoom, CountsTheBlocksThatFit) {
    constexpr uint32_t kUnit = 32 * kMegabyte;
    // Every such block the address space has room for, reserved one by one.
    std::vector<void*> blocks;
    for (void* block; (block = VirtualAlloc(nullptr, kUnit, MEM_RESERVE, PAGE_NOACCESS)) != nullptr;)
        blocks.push_back(block);
    const AddressRoom full = MeasureAddressRoom(kUnit);
    for (void* block : blocks) VirtualFree(block, 0, MEM_RELEASE);
    const AddressRoom room = MeasureAddressRoom(kUnit);
    // The process's own threads may free a little between the walks.
    constexpr int64_t kSlack = 2;
    EXPECT_LE(full.units, kSlack) << "none fits once all are taken";
    EXPECT_GE(room.units, static_cast<int64_t>(blocks.size())) << "fewer measured than were reserved";
    EXPECT_LE(room.units, static_cast<int64_t>(blocks.size()) + kSlack) << "more measured than could be reserved";
}

TEST(AddressRoom, AReservationOfOursIsNoRoom) {
    constexpr uint64_t kHeld = 256 * kMegabyte;
    const AddressRoom before = MeasureAddressRoom(0);
    void* held = VirtualAlloc(nullptr, kHeld, MEM_RESERVE, PAGE_NOACCESS);
    ASSERT_NE(held, nullptr);
    const AddressRoom during = MeasureAddressRoom(0);
    VirtualFree(held, 0, MEM_RELEASE);
    // The test's own heap may grow a little between the walks.
    EXPECT_NEAR(static_cast<double>(before.free - during.free), static_cast<double>(kHeld), 8.0 * kMegabyte)
        << before.free / kMegabyte << " MB before, " << during.free / kMegabyte << " MB during";
}

}  // namespace
