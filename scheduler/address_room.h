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

// Host thread, whenever the budget is measured. unit: the bytes of one block
// the caller means to allocate many of; 0 counts none.
AddressRoom MeasureAddressRoom(uint32_t unit);

// The address space one allocation of bytes takes: whole granules.
uint64_t AllocationFootprint(uint64_t bytes);

}  // namespace tandrel
