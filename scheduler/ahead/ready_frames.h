#pragma once
// What is kept: frames the copies finished ahead of the host's requests, each
// in a buffer of its own, with what it was computed from.
#include <cstdint>

#include "diag/session_counters.h"
#include "scheduler/ahead/buffers.h"
#include "scheduler/frames/input_digests.h"

namespace tandrel {

struct ReadyFrame {
    bool used = false;
    int32_t frame = 0;
    uint64_t epoch = 0;
    int buffer = -1;
    int32_t width = 0;
    int32_t height = 0;
    FrameInputs inputs;
};

// Host thread only. A kept frame owns its buffer until it is served or dropped.
class ReadyFrames {
public:
    explicit ReadyFrames(AheadBuffers& buffers) : buffers_(buffers) {}

    int Find(int32_t frame, uint64_t epoch) const;
    ReadyFrame& operator[](int i) { return entries_[i]; }
    // Takes over buffer and inputs; false, and nothing taken, if no entry is free.
    bool Keep(int32_t frame, uint64_t epoch, int buffer, int32_t width, int32_t height, FrameInputs& inputs);
    // Gives the entry's buffer back: served if reason is null, else counted
    // as dropped for it.
    void Release(int i, const DropReason* reason);
    void DropAll(DropReason reason);
    // Drops one frame for which stays(frame, epoch) is false; false if none.
    template <typename Stays>
    bool DropOne(Stays stays) {
        for (int i = 0; i < kAheadBufferCount; ++i) {
            if (!entries_[i].used || stays(entries_[i].frame, entries_[i].epoch)) continue;
            const DropReason reason = kDropLeftBehind;
            Release(i, &reason);
            return true;
        }
        return false;
    }

private:
    AheadBuffers& buffers_;
    ReadyFrame entries_[kAheadBufferCount];
};

}  // namespace tandrel
