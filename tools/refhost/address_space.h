#pragma once
// The process's address space, as VirtualQuery walks it over the user's
// part, and memory the host holds of its own: what its own use and other
// filters in the same process would take.
//
// Host thread only.
#include <cstdint>

namespace refhost {

struct AddressSpace {
    uint64_t committed = 0, reserved = 0, free = 0;  // bytes in each state (reserved: not committed)
    uint64_t largest_free = 0;                       // the largest free range
};

AddressSpace MeasureAddressSpace();

struct Held {
    bool whole = false;  // all that was asked for
    uint64_t bytes = 0;
    int blocks = 0;
};

// Frees what was held, then reserves and commits bytes: in one block, or in
// several where no free range is that large; as much as there is room for.
// Kept until the next call; 0 frees it all.
Held HoldMemory(uint64_t bytes);

}  // namespace refhost
