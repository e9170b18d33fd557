#include "scheduler/ahead_buffers.h"

#include "scheduler/frame_slots.h"

namespace tandrel {

namespace {

constexpr int kCount = kAheadBuffersPerCopy * (WORKER_COUNT - 1);
// Beyond the slot buffers; released by the runtime at unload, like those.
PageBuffer extra_buffers[kAheadBufferCount - 2 * MAX_SLOTS];

}  // namespace

// With WORKER_COUNT 5, copies is 4: index 3 is work_buffers[3], 4 is spare_buffers[0] and 8 is
// extra_buffers[0].
PageBuffer& AheadBuffers::operator[](int index) {
    const int copies = WORKER_COUNT - 1;
    if (index < copies) return work_buffers[index];
    if (index < 2 * copies) return spare_buffers[index - copies];
    return extra_buffers[index - 2 * copies];
}

int AheadBuffers::Take(uint32_t bytes) {
    if (bytes == 0) return kNoneFree;
    for (int i = 0; i < kCount; ++i) {
        if (taken_[i]) continue;
        PageBuffer& buffer = (*this)[i];
        if (buffer.address == nullptr || buffer.size < bytes) buffer.EnsureSize(bytes);
        if (buffer.address == nullptr || buffer.size < bytes) return kNoMemory;
        taken_[i] = true;
        return i;
    }
    return kNoneFree;
}

void AheadBuffers::Give(int index) {
    if (index >= 0 && index < kCount) taken_[index] = false;
}

void AheadBuffers::ReleaseFree() {
    for (int i = 0; i < kCount; ++i)
        if (!taken_[i]) (*this)[i].Release();
}

// Includes buffers without memory, even those the limit would keep Take from committing.
int AheadBuffers::FreeCount() const {
    int free = 0;
    for (int i = 0; i < kCount; ++i) free += taken_[i] ? 0 : 1;
    return free;
}

}  // namespace tandrel
