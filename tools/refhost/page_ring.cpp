/*
 * Reserves large regions of address space, cuts them into equal slots and hands these out in ring
 * order. SetSlotBytes must come before Take, which commits or unprotects the next free slot; Give
 * takes its access away again. Both keep taken_ in step with the slots' flags, and Take relies on
 * that count to know when to call AddRegion.
 */
#include "page_ring.h"

#include <windows.h>

#include <algorithm>

namespace refhost {

namespace {
constexpr uint32_t kPage = 4096;
}  // namespace

void PageRing::SetSlotBytes(uint32_t bytes) {
    // Rounds up to whole pages, at least one: 5000 becomes 8192, and 0 becomes 4096.
    bytes = std::max(kPage, (bytes + kPage - 1) / kPage * kPage);
    if (bytes == slot_bytes_) return;
    Release();
    slot_bytes_ = bytes;
    AddRegion();
}

bool PageRing::AddRegion() {
    // A picture too large for the budget still gets a few slots, if there is room.
    for (uint32_t slots = std::max(kFewestSlots, kBudgetBytes / slot_bytes_); slots > 0; slots /= 2) {
        void* region = VirtualAlloc(nullptr, static_cast<SIZE_T>(slots) * slot_bytes_, MEM_RESERVE, PAGE_NOACCESS);
        if (region == nullptr) continue;
        regions_.push_back(region);
        auto* base = static_cast<uint8_t*>(region);
        // The new slots come next; those taken keep their numbers.
        next_ = slots_.size();
        for (uint32_t i = 0; i < slots; ++i)
            slots_.push_back({base + static_cast<std::size_t>(i) * slot_bytes_, false, false});
        return true;
    }
    return false;
}

int PageRing::Take() {
    // Past this check at least one slot is free, so the search below ends.
    if (slot_bytes_ == 0 || (taken_ == slots_.size() && !AddRegion())) return -1;
    while (slots_[next_].taken) next_ = (next_ + 1) % slots_.size();
    Slot& slot = slots_[next_];
    const int number = static_cast<int>(next_);
    next_ = (next_ + 1) % slots_.size();
    DWORD old = 0;
    const bool readable = slot.committed
                              ? VirtualProtect(slot.address, slot_bytes_, PAGE_READWRITE, &old) != 0
                              : VirtualAlloc(slot.address, slot_bytes_, MEM_COMMIT, PAGE_READWRITE) != nullptr;
    // next_ has already moved on, so the next call tries another slot.
    if (!readable) return -1;
    slot.committed = slot.taken = true;
    ++taken_;
    return number;
}

void PageRing::Give(int slot) {
    DWORD old = 0;
    VirtualProtect(slots_[slot].address, slot_bytes_, PAGE_NOACCESS, &old);
    slots_[slot].taken = false;
    --taken_;
}

void PageRing::Release() {
    for (void* region : regions_) VirtualFree(region, 0, MEM_RELEASE);
    regions_.clear();
    slots_.clear();
    next_ = 0;
    taken_ = 0;
    slot_bytes_ = 0;
}

}  // namespace refhost
