#include "scheduler/ahead/served_frames.h"

#include <cstring>
#include <utility>

#include "scheduler/frames/frame_slots.h"

namespace tandrel {

static_assert(kSecondRequestReach <= kMostServedKept, "room for the widest build");

int ServedFrames::Find(int32_t frame, uint64_t epoch) const {
    for (int i = 0; i < kMostServedKept; ++i)
        if (entries_[i].used && entries_[i].epoch == epoch && entries_[i].frame == frame) return i;
    return -1;
}

void ServedFrames::SetLimit(int count) {
    limit_ = count < 0 ? 0 : (count > kMostServedKept ? kMostServedKept : count);
    for (int i = limit_; i < kMostServedKept; ++i) {
        entries_[i].used = false;
        entries_[i].inputs.Clear();
        entries_[i].image.Release();
    }
}

ServedFrame* ServedFrames::Room(int32_t frame, uint64_t epoch) {
    ServedFrame* room = nullptr;
    for (int i = 0; i < limit_; ++i) {
        ServedFrame& entry = entries_[i];
        if (entry.used && entry.epoch == epoch && entry.frame == frame) return &entry;
        if (room != nullptr && !room->used) continue;
        if (!entry.used || room == nullptr || entry.kept_at < room->kept_at) room = &entry;
    }
    return room;
}

void ServedFrames::Mark(ServedFrame& entry, int32_t frame, uint64_t epoch, int32_t width, int32_t height,
                        FrameInputs& inputs) {
    entry.used = true;
    entry.frame = frame;
    entry.epoch = epoch;
    entry.width = width;
    entry.height = height;
    entry.kept_at = ++kept_count_;
    entry.inputs.TakeFrom(inputs);
}

void ServedFrames::KeepBuffer(int32_t frame, uint64_t epoch, int32_t width, int32_t height, FrameInputs& inputs,
                              PageBuffer& buffer) {
    ServedFrame* room = Room(frame, epoch);
    if (room == nullptr) return;
    ServedFrame& entry = *room;
    std::swap(entry.image.address, buffer.address);
    std::swap(entry.image.size, buffer.size);
    Mark(entry, frame, epoch, width, height, inputs);
}

bool ServedFrames::KeepCopy(int32_t frame, uint64_t epoch, int32_t width, int32_t height, FrameInputs& inputs,
                            const void* image, uint32_t bytes, uint32_t buffer_bytes, int32_t row_bytes) {
    ServedFrame* room = Room(frame, epoch);
    if (room == nullptr) return false;
    ServedFrame& entry = *room;
    entry.used = false;
    entry.inputs.Clear();
    if (buffer_bytes == 0 || bytes + MARGIN_LINES * static_cast<uint64_t>(row_bytes) > buffer_bytes) return false;
    if (entry.image.size < buffer_bytes) entry.image.EnsureSize(buffer_bytes);
    if (entry.image.size < buffer_bytes) return false;
    std::memcpy(ImageStart(entry.image, row_bytes), image, bytes);
    Mark(entry, frame, epoch, width, height, inputs);
    return true;
}

void ServedFrames::DropAll() {
    for (ServedFrame& entry : entries_) {
        entry.used = false;
        entry.inputs.Clear();
    }
}

void ServedFrames::ReleaseMemory() {
    DropAll();
    for (ServedFrame& entry : entries_) entry.image.Release();
}

}  // namespace tandrel
