#pragma once
// The process's address space, as VirtualQuery walks it over the user's
// part, and memory the host holds of its own: what its own use and other
// filters in the same process would take.
//
// Host thread only.
#include <cstdint>
#include <vector>

namespace refhost {

struct AddressSpace {
    uint64_t committed = 0, reserved = 0, free = 0;  // bytes in each state (reserved: not committed)
    uint64_t largest_free = 0;                       // the largest free range
    // The largest block one reservation gets now: under Wine, which shows
    // room outside its own areas as reserved, the figure that says what an
    // allocation of one block can still have.
    uint64_t largest_block = 0;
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

// A cache that grows as the host plays: each step reserves and commits step
// bytes more, in one block of its own (bottom-up, as the host's allocations
// are), until total bytes are held. Kept until a start with no step.
class Growth {
public:
    // From now on, step bytes a frame up to total held; a step of 0 frees
    // what was grown.
    void Start(uint64_t step, uint64_t total);
    bool active() const { return held_ < total_ && step_ > 0; }
    struct Step {
        bool whole;      // the step's block was had
        uint64_t bytes;  // its size
        uint64_t held;   // all grown, after it
    };
    // One step; a step that fails holds nothing of itself.
    Step Next();

private:
    void Free();
    uint64_t step_ = 0, total_ = 0, held_ = 0;
    std::vector<void*> blocks_;
};

}  // namespace refhost
