/*
 * Lends buffers by index: the first free one that is large enough, else the first free one made
 * larger, else a new one. No slot is ever removed, so an index stays good while other buffers come
 * and go.
 */
#include "scheduler/image_pool.h"

#include <new>

namespace tandrel {

ImagePool::~ImagePool() {
    for (Slot& slot : slots_) delete slot.buffer;
}

int ImagePool::Take(uint32_t bytes) {
    if (bytes == 0) return -1;
    int fit = -1;
    for (int i = 0; i < slots_.size(); ++i) {
        if (slots_[i].taken) continue;
        if (slots_[i].buffer->size >= bytes) {
            fit = i;
            break;
        }
        if (fit == -1) fit = i;
    }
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
    // A slot whose buffer could not be made large enough is not marked taken, so a later Take may
    // try it again.
    if (buffer.address == nullptr || buffer.size < bytes) return -1;
    slots_[fit].taken = true;
    return fit;
}

void ImagePool::Give(int index) {
    if (index >= 0 && index < slots_.size()) slots_[index].taken = false;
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
