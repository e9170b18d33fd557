#pragma once
// How much of the process's address space a new allocation could still get,
// as VirtualQuery walks it. A 32-bit host shares about 2 GB between its own
// work, its frame cache, every filter and every copy of ours: what is left is
// the limit, whatever the machine's memory.
//
// Wine shows room outside its own reserved areas as reserved, although
// allocations land there; each such range is tried with a reservation of one
// granule at its start, released at once, which a range that is really
// someone's refuses.
#include <cstdint>

namespace tandrel {

struct AddressRoom {
    uint64_t free = 0;     // bytes in ranges no one holds
    uint64_t largest = 0;  // the largest of those ranges
    int64_t units = 0;     // how many blocks of the unit asked for fit in them, one a range or more
};

// The largest free ranges a walk found, as VirtualQuery showed them: where
// an allocation of a few MB or more lands, so that looking at these alone
// tells whether someone took room since, at a fraction of a walk's cost.
struct FreeRanges {
    static constexpr int kMost = 64;
    struct Range {
        uint64_t base;
        uint64_t bytes;
        uint32_t state;
    };
    Range ranges[kMost];
    int count = 0;
    uint64_t bytes = 0;  // all of them together
};

// Host thread, whenever the budget is measured. unit: the bytes of one block
// the caller means to allocate many of; 0 counts none. ranges, if given,
// receives the largest free ranges.
AddressRoom MeasureAddressRoom(uint32_t unit);
AddressRoom MeasureAddressRoom(uint32_t unit, FreeRanges* ranges);

// Host thread: the bytes of ranges still free from their start as they were,
// each no more than it was then. One VirtualQuery a range.
uint64_t FreeStill(const FreeRanges& ranges);

// The address space one allocation of bytes takes: whole granules.
uint64_t AllocationFootprint(uint64_t bytes);

}  // namespace tandrel
