#include "scheduler/ahead/buffers.h"

#include "scheduler/frames/frame_slots.h"

namespace tandrel {

namespace {

constexpr int kCount = kAheadBuffersPerCopy * (WORKER_COUNT - 1);
// Beyond the slot buffers; released by the runtime at unload, like those.
PageBuffer extra_buffers[kAheadBufferCount - 2 * MAX_SLOTS];

}  // namespace

PageBuffer& AheadBuffers::operator[](int index) {
    const int copies = WORKER_COUNT - 1;
    if (index < copies) return work_buffers[index];
    if (index < 2 * copies) return spare_buffers[index - copies];
    return extra_buffers[index - 2 * copies];
}

int AheadBuffers::Take(uint32_t bytes) {
    if (bytes == 0) return kNoneFree;
    // One large enough already costs no memory; else one committed is grown,
    // and only within the limit is another committed.
    int small = -1, empty = -1;
    for (int i = 0; i < kCount; ++i) {
        if (taken_[i]) continue;
        const PageBuffer& buffer = (*this)[i];
        if (buffer.address != nullptr && buffer.size >= bytes) {
            taken_[i] = true;
            return i;
        }
        if (buffer.address != nullptr && small == -1) small = i;
        if (buffer.address == nullptr && empty == -1) empty = i;
    }
    const int grow = small != -1 ? small : Committed() < limit_ ? empty : -1;
    if (grow == -1) return kNoneFree;
    PageBuffer& buffer = (*this)[grow];
    buffer.EnsureSize(bytes);
    if (buffer.address == nullptr || buffer.size < bytes) return kNoMemory;
    taken_[grow] = true;
    return grow;
}

void AheadBuffers::Give(int index) {
    if (index < 0 || index >= kCount) return;
    taken_[index] = false;
    if (Committed() > limit_) (*this)[index].Release();
}

void AheadBuffers::SetLimit(int most) {
    limit_ = most < 0 ? 0 : most;
    for (int i = 0; i < kCount; ++i)
        if (!taken_[i] && Committed() > limit_) (*this)[i].Release();
}

int AheadBuffers::Committed() {
    int committed = 0;
    for (int i = 0; i < kCount; ++i) committed += (*this)[i].address != nullptr ? 1 : 0;
    return committed;
}

void AheadBuffers::ReleaseFree() {
    for (int i = 0; i < kCount; ++i)
        if (!taken_[i]) (*this)[i].Release();
}

int AheadBuffers::FreeCount() const {
    int free = 0;
    for (int i = 0; i < kCount; ++i) free += taken_[i] ? 0 : 1;
    return free;
}

}  // namespace tandrel
