/*
 * Totals the user address range by region state, and holds committed memory that outlasts the
 * call. The walk steps from one region's end to the next and changes nothing. Holding first
 * releases the earlier blocks, then asks for smaller and smaller ones until the total is met or a
 * single granule is refused.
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
    for (void* block : held_blocks) VirtualFree(block, 0, MEM_RELEASE);
    held_blocks.clear();
    held_bytes = 0;
}

}  // namespace

AddressSpace MeasureAddressSpace() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const uint64_t lowest = reinterpret_cast<uintptr_t>(system.lpMinimumApplicationAddress);
    // The system reports the last usable address, so one is added for an exclusive end, in 64 bits
    // so that it cannot wrap.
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
    return space;
}

Held HoldMemory(uint64_t bytes) {
    FreeHeld();
    // Whole granules: 100000 becomes 131072. Zero stays zero, so the loop is skipped and the
    // result counts as whole.
    bytes = (bytes + kGranule - 1) / kGranule * kGranule;
    // No larger than one call can ask for; halved whenever no free range is
    // as large, down to one granule.
    uint64_t block = std::min<uint64_t>(bytes, static_cast<SIZE_T>(-1) / kGranule * kGranule);
    while (held_bytes < bytes && block >= kGranule) {
        const uint64_t size = std::min(block, bytes - held_bytes);
        void* address = VirtualAlloc(nullptr, static_cast<SIZE_T>(size), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        if (address == nullptr) {
            // Rounded down to granules: three become one, and one becomes zero, which ends the
            // loop.
            block = block / 2 / kGranule * kGranule;
            continue;
        }
        held_blocks.push_back(address);
        held_bytes += size;
    }
    return Held{held_bytes == bytes, held_bytes, static_cast<int>(held_blocks.size())};
}

}  // namespace refhost
