/*
 * Walks the address space region by region and adds up what new allocations could still get,
 * counted in whole granules. The same walk can note the largest ranges it meets, and FreeStill
 * later queries only those to see how much of them remains. Every figure holds for the moment it
 * was read, since any thread may allocate during the walk or after it.
 */
#include "scheduler/memory/address_room.h"

#include <windows.h>

namespace tandrel {

namespace {

// Falls back to 64 KB, the usual granularity on Windows, so that the divisions below never meet a
// zero.
uint64_t Granule() {
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    return system.dwAllocationGranularity != 0 ? system.dwAllocationGranularity : 64 * 1024;
}

uintptr_t Address(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

// A reserved range that no allocation of anyone's is known to own: Wine's way
// of showing room outside its reserved areas. The reservation tells: where
// something is, it is refused.
bool ReservedButFree(const MEMORY_BASIC_INFORMATION& region, uint64_t region_end, uint64_t start,
                     uint64_t granule) {
    if (region.State != MEM_RESERVE || region.Type != MEM_PRIVATE || region.AllocationProtect != PAGE_NOACCESS ||
        region.AllocationBase != region.BaseAddress)
        return false;
    // The allocation is this range alone: nothing of it was ever committed.
    MEMORY_BASIC_INFORMATION next;
    if (VirtualQuery(reinterpret_cast<void*>(static_cast<uintptr_t>(region_end)), &next, sizeof next) != 0 &&
        next.AllocationBase == region.AllocationBase)
        return false;
    // Asks for one granule at exactly start. It is released at once, so the probe takes no room
    // from the walk that is measuring it.
    void* probe = VirtualAlloc(reinterpret_cast<void*>(static_cast<uintptr_t>(start)), static_cast<SIZE_T>(granule),
                               MEM_RESERVE, PAGE_NOACCESS);
    if (probe == nullptr) return false;
    VirtualFree(probe, 0, MEM_RELEASE);
    return Address(probe) == start;
}

}  // namespace

// Rounds up: with granules of 64 KB, 65537 bytes take 131072, while 0 bytes take none.
uint64_t AllocationFootprint(uint64_t bytes) {
    const uint64_t granule = Granule();
    return (bytes + granule - 1) / granule * granule;
}

namespace {

// Keeps the largest kMost ranges.
void Remember(FreeRanges& ranges, const MEMORY_BASIC_INFORMATION& region, uint64_t bytes) {
    const FreeRanges::Range range{Address(region.BaseAddress), bytes, region.State};
    if (ranges.count < FreeRanges::kMost) {
        ranges.ranges[ranges.count++] = range;
        ranges.bytes += bytes;
        return;
    }
    int smallest = 0;
    for (int i = 1; i < ranges.count; ++i)
        if (ranges.ranges[i].bytes < ranges.ranges[smallest].bytes) smallest = i;
    // In a full list a range must be larger than the smallest to replace it, and the total moves
    // by the difference: 10 MB in place of 4 MB adds 6 MB.
    if (ranges.ranges[smallest].bytes >= bytes) return;
    ranges.bytes += bytes - ranges.ranges[smallest].bytes;
    ranges.ranges[smallest] = range;
}

}  // namespace

uint64_t FreeStill(const FreeRanges& ranges) {
    uint64_t still = 0;
    for (int i = 0; i < ranges.count; ++i) {
        const FreeRanges::Range& range = ranges.ranges[i];
        MEMORY_BASIC_INFORMATION region;
        if (VirtualQuery(reinterpret_cast<void*>(static_cast<uintptr_t>(range.base)), &region, sizeof region) == 0)
            continue;
        // Taken from its start (a bottom-up allocation), it counts as gone
        // whole; taken from its end, what is left.
        if (region.State != range.state || Address(region.BaseAddress) != range.base) continue;
        const uint64_t left = static_cast<uint64_t>(region.RegionSize);
        // Capped at the size noted, because a range may have grown as its neighbour was freed: 8
        // MB noted and 12 MB found count as 8, 3 MB found as 3.
        still += left < range.bytes ? left : range.bytes;
    }
    return still;
}

AddressRoom MeasureAddressRoom(uint32_t unit) { return MeasureAddressRoom(unit, nullptr); }

AddressRoom MeasureAddressRoom(uint32_t unit, FreeRanges* ranges) {
    if (ranges != nullptr) {
        ranges->count = 0;
        ranges->bytes = 0;
    }
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    const uint64_t granule = Granule();
    const uint64_t lowest = Address(system.lpMinimumApplicationAddress);
    // The highest application address is itself usable, hence the 1; in 64 bits the sum cannot
    // wrap even where pointers have 32.
    const uint64_t end = static_cast<uint64_t>(Address(system.lpMaximumApplicationAddress)) + 1;
    const uint64_t footprint = unit == 0 ? 0 : AllocationFootprint(unit);
    AddressRoom room;
    for (uint64_t address = lowest; address < end;) {
        MEMORY_BASIC_INFORMATION region;
        if (VirtualQuery(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), &region, sizeof region) == 0)
            break;
        const uint64_t region_end = Address(region.BaseAddress) + static_cast<uint64_t>(region.RegionSize);
        const uint64_t stop = region_end < end ? region_end : end;
        if (stop <= address) break;
        // Allocations begin on a granule.
        const uint64_t start = (address + granule - 1) / granule * granule;
        // The start is rounded up and the end down: with 64 KB granules, a range from 0x11000 to
        // 0x45000 offers 0x20000 to 0x40000, 128 KB.
        const uint64_t usable_end = stop / granule * granule;
        if (usable_end > start &&
            (region.State == MEM_FREE || ReservedButFree(region, region_end, start, granule))) {
            const uint64_t bytes = usable_end - start;
            room.free += bytes;
            if (bytes > room.largest) room.largest = bytes;
            // Divided range by range, as no block can span two: two ranges of 60 MB hold two
            // blocks of 40 MB, not three.
            if (footprint != 0) room.units += static_cast<int64_t>(bytes / footprint);
            // Noted with its unrounded base and length, since FreeStill compares them with what
            // VirtualQuery reports.
            if (ranges != nullptr && Address(region.BaseAddress) >= address)
                Remember(*ranges, region, stop - Address(region.BaseAddress));
        }
        address = stop;
    }
    return room;
}

}  // namespace tandrel
