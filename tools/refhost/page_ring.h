#pragma once
// Address room for images that must stop being readable: slots of whole
// pages, readable while taken and PAGE_NOACCESS once given back. The ring
// hands the slots out in turn, so an address comes back only after every
// other slot has been used: a late read faults, instead of finding another
// image's bytes. A call that holds every slot at once gets more slots rather
// than one still in use.
//
// The room is reserved once per slot size, within a budget that a 32-bit
// address space can spare. A slot's pages are committed the first time it is
// taken and stay so: later hand-outs only change their protection, where
// fresh pages for every image would cost page faults several times the copy.
//
// Host thread only: a service called from another thread is a violation the
// host reports, not a use it serves safely.
#include <cstdint>
#include <vector>

namespace refhost {

class PageRing {
public:
    static constexpr uint32_t kBudgetBytes = 256u << 20;
    static constexpr uint32_t kFewestSlots = 8;

    ~PageRing() { Release(); }

    // Slots of at least bytes from now on; frees the old ones (none may be taken).
    void SetSlotBytes(uint32_t bytes);

    // A readable slot of at least the bytes asked for, or -1 if there is no room.
    int Take();
    uint8_t* Address(int slot) const { return slots_[slot].address; }
    // From now on a read of the slot faults.
    void Give(int slot);

private:
    struct Slot {
        uint8_t* address;
        bool committed, taken;
    };
    bool AddRegion();
    void Release();

    uint32_t slot_bytes_ = 0;
    std::vector<void*> regions_;
    std::vector<Slot> slots_;  // in ring order
    std::size_t next_ = 0;
    std::size_t taken_ = 0;
};

}  // namespace refhost
