#include "scheduler/image_pool.h"

namespace tandrel {

int ImagePool::Take(uint32_t bytes) {
    if (bytes == 0) return -1;
    int fit = -1;
    for (int i = 0; i < static_cast<int>(buffers_.size()); ++i) {
        if (taken_[i]) continue;
        if (buffers_[i].size >= bytes) {
            fit = i;
            break;
        }
        if (fit == -1) fit = i;
    }
    if (fit == -1) {
        buffers_.emplace_back();
        taken_.push_back(false);
        fit = static_cast<int>(buffers_.size()) - 1;
    }
    PageBuffer& buffer = buffers_[fit];
    if (buffer.size < bytes) buffer.EnsureSize(bytes);
    if (buffer.address == nullptr || buffer.size < bytes) return -1;
    taken_[fit] = true;
    return fit;
}

void ImagePool::Give(int index) {
    if (index >= 0 && index < static_cast<int>(taken_.size())) taken_[index] = false;
}

void ImagePool::ReleaseFree() {
    for (std::size_t i = 0; i < buffers_.size(); ++i)
        if (!taken_[i]) buffers_[i].Release();
}

int ImagePool::TakenCount() const {
    int taken = 0;
    for (bool t : taken_) taken += t ? 1 : 0;
    return taken;
}

}  // namespace tandrel
