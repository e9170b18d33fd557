#include "scheduler/ahead_buffers.h"

#include "scheduler/frame_slots.h"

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
    // A committed one first: committing another is what the limit bounds.
    int fit = -1;
    for (int i = 0; i < kCount && fit == -1; ++i)
        if (!taken_[i] && (*this)[i].address != nullptr) fit = i;
    if (fit == -1 && Committed() < limit_)
        for (int i = 0; i < kCount && fit == -1; ++i)
            if (!taken_[i]) fit = i;
    if (fit == -1) return kNoneFree;
    PageBuffer& buffer = (*this)[fit];
    if (buffer.address == nullptr || buffer.size < bytes) buffer.EnsureSize(bytes);
    if (buffer.address == nullptr || buffer.size < bytes) return kNoMemory;
    taken_[fit] = true;
    return fit;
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
