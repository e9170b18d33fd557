#include "scheduler/ahead/ready_frames.h"

namespace tandrel {

int ReadyFrames::Find(int32_t frame, uint64_t epoch) const {
    for (int i = 0; i < kAheadBufferCount; ++i)
        if (entries_[i].used && entries_[i].epoch == epoch && entries_[i].frame == frame) return i;
    return -1;
}

bool ReadyFrames::Keep(int32_t frame, uint64_t epoch, int buffer, int32_t width, int32_t height,
                       FrameInputs& inputs) {
    for (ReadyFrame& entry : entries_) {
        if (entry.used) continue;
        entry.used = true;
        entry.frame = frame;
        entry.epoch = epoch;
        entry.buffer = buffer;
        entry.width = width;
        entry.height = height;
        entry.inputs.TakeFrom(inputs);
        return true;
    }
    return false;
}

void ReadyFrames::Release(int i, const DropReason* reason) {
    ReadyFrame& entry = entries_[i];
    if (!entry.used) return;
    if (reason != nullptr) CountDropped(*reason);
    buffers_.Give(entry.buffer);
    entry.used = false;
    entry.buffer = -1;
    entry.inputs.Clear();
}

void ReadyFrames::DropAll(DropReason reason) {
    for (int i = 0; i < kAheadBufferCount; ++i) Release(i, &reason);
}

}  // namespace tandrel
