#include "scheduler/image_pool.h"

#include <new>

namespace tandrel {

ImagePool::~ImagePool() {
    for (Slot& slot : slots_) delete slot.buffer;
}

int ImagePool::Take(uint32_t bytes) {
    if (bytes == 0) return -1;
    // A committed buffer large enough; else one committed too small, made
    // larger (as many stay committed); else, within the limit, one to commit.
    int roomy = -1, small = -1, empty = -1;
    for (int i = 0; i < slots_.size(); ++i) {
        if (slots_[i].taken) continue;
        const PageBuffer& buffer = *slots_[i].buffer;
        if (buffer.address != nullptr && buffer.size >= bytes) {
            roomy = i;
            break;
        }
        if (buffer.address != nullptr && small == -1) small = i;
        if (buffer.address == nullptr && empty == -1) empty = i;
    }
    int fit = roomy != -1 ? roomy : small != -1 ? small : empty;
    if ((fit == -1 || slots_[fit].buffer->address == nullptr) && Committed() >= limit_) return -1;
    if (fit == -1) {
        PageBuffer* buffer = new (std::nothrow) PageBuffer;
        if (buffer == nullptr) return -1;
        if (!slots_.PushBack(Slot{buffer, false})) {
            delete buffer;
            return -1;
        }
        fit = slots_.size() - 1;
    }
    PageBuffer& buffer = *slots_[fit].buffer;
    if (buffer.size < bytes) buffer.EnsureSize(bytes);
    if (buffer.address == nullptr || buffer.size < bytes) return -1;
    slots_[fit].taken = true;
    return fit;
}

void ImagePool::Give(int index) {
    if (index < 0 || index >= slots_.size()) return;
    slots_[index].taken = false;
    if (Committed() > limit_) slots_[index].buffer->Release();
}

void ImagePool::SetLimit(int most) {
    limit_ = most < 0 ? 0 : most;
    for (Slot& slot : slots_)
        if (Committed() > limit_ && !slot.taken) slot.buffer->Release();
}

int ImagePool::Committed() const {
    int committed = 0;
    for (const Slot& slot : slots_) committed += slot.buffer->address != nullptr ? 1 : 0;
    return committed;
}

void ImagePool::ReleaseFree() {
    for (Slot& slot : slots_)
        if (!slot.taken) slot.buffer->Release();
}

int ImagePool::TakenCount() const {
    int taken = 0;
    for (const Slot& slot : slots_) taken += slot.taken ? 1 : 0;
    return taken;
}

}  // namespace tandrel
