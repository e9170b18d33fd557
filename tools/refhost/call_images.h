#pragma once
// Images that last as long as a host promises and no longer: each one a copy
// in pages of the ring, made unreadable as soon as the call into the filter
// during which it was handed out returns, so that a read after that faults on
// any thread instead of finding bytes a real host may long have reused.
// Nothing is allocated per image once a call's lists have grown.
//
// With a kept count (the reserved cache), within one call the image that
// drops out of the count is overwritten by the next one at once.
//
// Host thread only, like the services that use it.
#include <cstdint>
#include <vector>

#include "page_ring.h"

namespace refhost {

class CallImages {
public:
    CallImages() : calls_(1) {}

    // Room for images of capacity bytes, made now rather than during a call.
    void Prepare(uint32_t capacity);

    void Open();   // the host calls into the filter
    void Close();  // that call returned: what it was given becomes unreadable

    // A copy of bytes of image in a slot of capacity bytes, or null if there
    // is no address room left. kept: 0 for no limit within the call.
    uint8_t* HandOut(const uint8_t* image, uint32_t bytes, uint32_t capacity, int32_t kept);

private:
    struct Call {
        std::vector<int> handed;   // in order; those before oldest have dropped out
        std::size_t oldest = 0;
        std::vector<int> dropped;  // still committed, overwritten next
    };
    void GiveBack(Call& call);

    PageRing ring_;
    uint32_t capacity_ = 0;
    // [0]: images handed out outside any call (a misuse from another thread),
    // given back when the next call returns; then one per call in progress.
    std::vector<Call> calls_;
    std::size_t depth_ = 0;
};

}  // namespace refhost
