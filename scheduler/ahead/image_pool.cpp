#include "scheduler/ahead/image_pool.h"

#include <new>

namespace tandrel {

ImagePool::~ImagePool() {
    for (Slot& slot : slots_) delete slot.buffer;
}

int ImagePool::Take(uint32_t bytes) {
    if (bytes == 0) return -1;
    // A committed buffer large enough; else one committed too small, made
    // larger (as many stay committed); else, within the limit, one to commit.
    // Of those committed, one holding no frame, else the one given back
    // longest ago: the frames read lately are the likeliest read again.
    int roomy = -1, small = -1, empty = -1;
    for (int i = 0; i < slots_.size(); ++i) {
        if (slots_[i].holders > 0) continue;
        const PageBuffer& buffer = *slots_[i].buffer;
        if (buffer.address != nullptr && buffer.size >= bytes && GoesBefore(i, roomy)) roomy = i;
        if (buffer.address != nullptr && buffer.size < bytes && GoesBefore(i, small)) small = i;
        if (buffer.address == nullptr && empty == -1) empty = i;
    }
    int fit = roomy != -1 ? roomy : small != -1 ? small : empty;
    if ((fit == -1 || slots_[fit].buffer->address == nullptr) && Committed() >= limit_) return -1;
    if (fit == -1) {
        PageBuffer* buffer = new (std::nothrow) PageBuffer;
        if (buffer == nullptr) return -1;
        if (!slots_.PushBack(Slot{buffer, 0, false, ImageLabel{}, 0})) {
            delete buffer;
            return -1;
        }
        fit = slots_.size() - 1;
    }
    // Whatever comes of it, the buffer no longer holds its frame: a resize
    // that fails leaves it with no memory at all.
    slots_[fit].labelled = false;
    PageBuffer& buffer = *slots_[fit].buffer;
    if (buffer.size < bytes) buffer.EnsureSize(bytes);
    if (buffer.address == nullptr || buffer.size < bytes) return -1;
    slots_[fit].holders = 1;
    return fit;
}

bool ImagePool::GoesBefore(int candidate, int best) const {
    if (best == -1) return true;
    if (slots_[candidate].labelled != slots_[best].labelled) return !slots_[candidate].labelled;
    return gives_ - slots_[candidate].given_at > gives_ - slots_[best].given_at;
}

void ImagePool::Label(int index, const ImageLabel& label) {
    if (index < 0 || index >= slots_.size() || slots_[index].holders == 0) return;
    slots_[index].label = label;
    slots_[index].labelled = true;
}

bool ImagePool::HoldsFrame(const ImageLabel& label) const {
    for (const Slot& slot : slots_)
        if (slot.labelled && slot.label.SameFrame(label)) return true;
    return false;
}

int ImagePool::Find(const ImageLabel& label) const {
    for (int i = 0; i < slots_.size(); ++i) {
        const Slot& slot = slots_[i];
        if (slot.labelled && slot.label.SameFrame(label) && slot.label.digest == label.digest) return i;
    }
    return -1;
}

int ImagePool::FindGivenBack(const ImageLabel& label) const {
    for (int i = 0; i < slots_.size(); ++i) {
        const Slot& slot = slots_[i];
        if (slot.holders == 0 && slot.labelled && slot.label.SameFrame(label) && slot.label.digest == label.digest)
            return i;
    }
    return -1;
}

void ImagePool::Forget(int index) {
    if (index >= 0 && index < slots_.size() && slots_[index].holders == 0) slots_[index].labelled = false;
}

void ImagePool::Share(int index) {
    if (index < 0 || index >= slots_.size()) return;
    // Given back, it is taken again as it is: nobody wrote it since.
    if (slots_[index].holders > 0 || slots_[index].labelled) ++slots_[index].holders;
}

void ImagePool::Give(int index) {
    if (index < 0 || index >= slots_.size() || slots_[index].holders == 0) return;
    if (--slots_[index].holders > 0) return;
    slots_[index].given_at = ++gives_;
    if (Committed() > limit_) Release(slots_[index]);
}

void ImagePool::Release(Slot& slot) {
    slot.labelled = false;
    slot.buffer->Release();
}

void ImagePool::SetLimit(int most) {
    limit_ = most < 0 ? 0 : most;
    // The copies likeliest read again go last.
    while (Committed() > limit_) {
        int first = -1;
        for (int i = 0; i < slots_.size(); ++i)
            if (slots_[i].holders == 0 && slots_[i].buffer->address != nullptr && GoesBefore(i, first)) first = i;
        if (first == -1) return;
        const int committed = Committed();
        Release(slots_[first]);
        if (Committed() == committed) return;  // the system would not take it back
    }
}

int ImagePool::Committed() const {
    int committed = 0;
    for (const Slot& slot : slots_) committed += slot.buffer->address != nullptr ? 1 : 0;
    return committed;
}

void ImagePool::ReleaseFree() {
    for (Slot& slot : slots_)
        if (slot.holders == 0) Release(slot);
}

int ImagePool::TakenCount() const {
    int taken = 0;
    for (const Slot& slot : slots_) taken += slot.holders > 0 ? 1 : 0;
    return taken;
}

}  // namespace tandrel
