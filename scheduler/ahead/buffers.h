#pragma once
// The frame buffers of the look-ahead: a frame in work holds two (its work
// and spare images), a finished frame one. The lock-step batch's slot
// buffers are the first of them, so that either schedule commits those at
// its first call.
#include <cstdint>

#include "builds/build_parameters.h"
#include "scheduler/frames/page_buffer.h"

namespace tandrel {

// Per copy: two for the frame in work, one for the frame queued behind it
// (which takes as its spare the one its predecessor leaves free) and one for
// a finished frame waiting to be served; with none queued, two finished ones.
constexpr int kAheadBuffersPerCopy = 4;
constexpr int kAheadBufferCount = kAheadBuffersPerCopy * MAX_SLOTS;

// Host thread only. A taken buffer belongs to whoever took it until Give.
class AheadBuffers {
public:
    static constexpr int kNoneFree = -1;
    static constexpr int kNoMemory = -2;
    // A free buffer of at least bytes, or kNoneFree, or kNoMemory when a free
    // one could not be made that large.
    int Take(uint32_t bytes);
    void Give(int index);
    int FreeCount() const;
    // Gives the memory of every buffer not taken back to the system.
    void ReleaseFree();
    // At most this many are committed at once (the memory budget's share for
    // them); those beyond it are released as they are given back.
    void SetLimit(int most);
    PageBuffer& operator[](int index);

private:
    int Committed();

    bool taken_[kAheadBufferCount] = {};
    int limit_ = kAheadBufferCount;
};

}  // namespace tandrel
