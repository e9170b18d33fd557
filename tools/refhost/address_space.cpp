/*
 * Walks the process's address space with VirtualQuery to total it by state, and takes memory from
 * it with VirtualAlloc in two independent ways. HoldMemory keeps its blocks in file-wide state and
 * replaces them at each call; a Growth object keeps its own list and adds one block per Next.
 * Sizes taken are whole granules of 64 KiB, so a request is rounded up before anything is
 * allocated.
 */
#include "address_space.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace refhost {

namespace {

// The system's granularity of reservations.
constexpr uint64_t kGranule = 64 * 1024;

std::vector<void*> held_blocks;
uint64_t held_bytes = 0;

void FreeHeld() {
    // MEM_RELEASE demands a size of 0 and the reservation's base address, so the pointers alone
    // are enough to keep.
    for (void* block : held_blocks) VirtualFree(block, 0, MEM_RELEASE);
    held_blocks.clear();
    held_bytes = 0;
}

// By halving: a reservation of the size tried, released at once.
uint64_t LargestBlock(uint64_t at_most) {
    uint64_t low = 0, high = at_most / kGranule;
    while (low < high) {
        // Rounded up so that low = middle always advances: with low 3 and high 4, rounding down
        // would try 3 forever.
        const uint64_t middle = low + (high - low + 1) / 2;
        void* block = VirtualAlloc(nullptr, static_cast<SIZE_T>(middle * kGranule), MEM_RESERVE, PAGE_NOACCESS);
        if (block != nullptr) {
            VirtualFree(block, 0, MEM_RELEASE);
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return low * kGranule;
}

}  // namespace

AddressSpace MeasureAddressSpace() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const uint64_t lowest = reinterpret_cast<uintptr_t>(system.lpMinimumApplicationAddress);
    // One past the last usable byte, added in 64 bits so that it cannot wrap in a 32-bit process.
    const uint64_t end = reinterpret_cast<uintptr_t>(system.lpMaximumApplicationAddress) + uint64_t{1};
    AddressSpace space;
    for (uint64_t address = lowest; address < end;) {
        MEMORY_BASIC_INFORMATION region;
        const auto at = reinterpret_cast<const void*>(static_cast<uintptr_t>(address));
        if (VirtualQuery(at, &region, sizeof region) == 0) break;
        const uint64_t base = reinterpret_cast<uintptr_t>(region.BaseAddress);
        const uint64_t bytes = std::min<uint64_t>(base + region.RegionSize, end) - address;
        if (region.State == MEM_COMMIT) space.committed += bytes;
        else if (region.State == MEM_RESERVE) space.reserved += bytes;
        else if (region.State == MEM_FREE) {
            space.free += bytes;
            space.largest_free = std::max(space.largest_free, bytes);
        }
        address += bytes;
    }
    // Reserved bytes count towards the upper bound, or the search could stop short where free room
    // shows as reserved.
    space.largest_block = LargestBlock(space.free + space.reserved);
    return space;
}

Held HoldMemory(uint64_t bytes) {
    FreeHeld();
    bytes = (bytes + kGranule - 1) / kGranule * kGranule;
    // No larger than one call can ask for; halved whenever no free range is
    // as large, down to one granule.
    uint64_t block = std::min<uint64_t>(bytes, static_cast<SIZE_T>(-1) / kGranule * kGranule);
    while (held_bytes < bytes && block >= kGranule) {
        const uint64_t size = std::min(block, bytes - held_bytes);
        void* address = VirtualAlloc(nullptr, static_cast<SIZE_T>(size), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (address == nullptr) {
            // From 320 KiB this tries 128, then 64, then 0, which ends the loop with whatever is
            // held.
            block = block / 2 / kGranule * kGranule;
            continue;
        }
        held_blocks.push_back(address);
        held_bytes += size;
    }
    return Held{held_bytes == bytes, held_bytes, static_cast<int>(held_blocks.size())};
}

}  // namespace refhost

namespace refhost {

void Growth::Free() {
    for (void* block : blocks_) VirtualFree(block, 0, MEM_RELEASE);
    blocks_.clear();
    held_ = 0;
}

void Growth::Start(uint64_t step, uint64_t total) {
    // A nonzero step keeps the blocks already grown, and they count towards the new total.
    if (step == 0) Free();
    step_ = (step + kGranule - 1) / kGranule * kGranule;
    total_ = (total + kGranule - 1) / kGranule * kGranule;
}

Growth::Step Growth::Next() {
    // Call only while active(), so that the subtraction cannot wrap; steps of 3 granules towards 7
    // take 3, 3 and 1.
    const uint64_t bytes = std::min(step_, total_ - held_);
    void* block = VirtualAlloc(nullptr, static_cast<SIZE_T>(bytes), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (block == nullptr) return Step{false, bytes, held_};
    blocks_.push_back(block);
    held_ += bytes;
    return Step{true, bytes, held_};
}

}  // namespace refhost
