/*
 * Keeps a stack of calls in progress, each listing the ring slots it handed out, and returns those
 * slots when the call closes. Open and Close must pair up, since hand-outs go to the innermost
 * open call.
 */
#include "call_images.h"

#include <algorithm>
#include <cstring>

namespace refhost {

void CallImages::Open() {
    if (++depth_ == calls_.size()) calls_.emplace_back();
}

void CallImages::Close() {
    if (depth_ == 0) return;
    GiveBack(calls_[depth_--]);
    if (depth_ == 0) GiveBack(calls_[0]);
}

void CallImages::GiveBack(Call& call) {
    // Starts at oldest because a dropped slot may have been reused and listed again; starting at 0
    // would give it back twice.
    for (std::size_t i = call.oldest; i < call.handed.size(); ++i) ring_.Give(call.handed[i]);
    for (int slot : call.dropped) ring_.Give(slot);
    call.handed.clear();
    call.dropped.clear();
    call.oldest = 0;
}

void CallImages::Prepare(uint32_t capacity) {
    if (capacity == capacity_) return;
    // A new geometry comes between calls: nothing is still handed out.
    for (Call& call : calls_) GiveBack(call);
    ring_.SetSlotBytes(capacity);
    capacity_ = capacity;
}

uint8_t* CallImages::HandOut(const uint8_t* image, uint32_t bytes, uint32_t capacity, int32_t kept) {
    Prepare(capacity);
    Call& call = calls_[depth_];
    // With kept 2 and slots a, b handed out, the third image drops a and takes it again below:
    // handed is a, b, a and oldest is 1.
    if (kept > 0)
        while (call.handed.size() - call.oldest >= static_cast<std::size_t>(kept))
            call.dropped.push_back(call.handed[call.oldest++]);
    int slot = -1;
    if (!call.dropped.empty()) {
        slot = call.dropped.back();
        call.dropped.pop_back();
    } else {
        slot = ring_.Take();
        if (slot < 0) return nullptr;
    }
    call.handed.push_back(slot);
    uint8_t* copy = ring_.Address(slot);
    std::memcpy(copy, image, std::min(bytes, capacity));
    return copy;
}

}  // namespace refhost
