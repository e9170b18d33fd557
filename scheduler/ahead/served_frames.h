#pragma once
// The frames served most recently, each with what it was computed from. A
// request for one of them again, whose inputs prove the same (the check), is
// answered from here rather than computed again: a host rendering a chain of
// two plug-ins asks for every frame twice, first nested, when the downstream
// look-ahead fetches its source, then for its own render of it, behind.
#include <cstdint>

#include "builds/build_parameters.h"
#include "scheduler/frames/input_digests.h"
#include "scheduler/frames/page_buffer.h"

namespace tandrel {

// How far behind the head of the run the host may ask again for a frame.
// The second request of a chain comes as many frames behind the first as the
// downstream look-ahead reaches: 2M frames for a build of M workers, and one
// more for a neighbour after its own. Enough for a downstream build as wide
// as this one, and at least as wide as x4, the widest build shipped:
// 2 max(N, 4) + 2, 10 frames up to x4.
constexpr int kSecondRequestReach = 2 * (WORKER_COUNT > 4 ? WORKER_COUNT : 4) + 2;
// The most frames kept in any build.
constexpr int kMostServedKept = 2 * MAX_WORKERS + 2;


struct ServedFrame {
    bool used = false;
    int32_t frame = 0;
    uint64_t epoch = 0;
    int32_t width = 0;
    int32_t height = 0;
    uint64_t kept_at = 0;  // the older, the sooner it makes room
    FrameInputs inputs;
    PageBuffer image;  // the result, from ImageStart on
};

// Host thread only.
class ServedFrames {
public:
    // How many are kept, one frame buffer each: as many as a second request
    // reaches back, or fewer, down to none, as the memory budget affords.
    // Entries past a lower count give their memory back.
    void SetLimit(int count);
    int limit() const { return limit_; }
    int Find(int32_t frame, uint64_t epoch) const;
    ServedFrame& operator[](int i) { return entries_[i]; }
    // Keeps frame's result from buffer and takes over inputs; buffer gets the
    // memory of the entry that made room, so that nothing is copied.
    void KeepBuffer(int32_t frame, uint64_t epoch, int32_t width, int32_t height, FrameInputs& inputs,
                    PageBuffer& buffer);
    // Keeps a copy of image's bytes, laid out as in a buffer of buffer_bytes;
    // false, and nothing kept, without memory for it.
    bool KeepCopy(int32_t frame, uint64_t epoch, int32_t width, int32_t height, FrameInputs& inputs,
                  const void* image, uint32_t bytes, uint32_t buffer_bytes, int32_t row_bytes);
    // Frames of an older epoch can never be served.
    void DropAll();
    // Gives every entry's memory back to the system.
    void ReleaseMemory();

private:
    // The entry for frame: its own, a free one, or the one kept longest ago;
    // null if none is kept.
    ServedFrame* Room(int32_t frame, uint64_t epoch);
    // The entry now holds frame's result, kept most recently, and takes over inputs.
    void Mark(ServedFrame& entry, int32_t frame, uint64_t epoch, int32_t width, int32_t height, FrameInputs& inputs);

    ServedFrame entries_[kMostServedKept];
    uint64_t kept_count_ = 0;
    int limit_ = kSecondRequestReach;
};

}  // namespace tandrel
