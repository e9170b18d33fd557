#include "source_frames.h"

namespace refhost {

namespace {
constexpr uint32_t kDistinctFrames = 997;
constexpr uint32_t kFrameStep = 4;
}  // namespace

void SourceFrames::SetGeometry(int32_t width, int32_t height, int32_t row_bytes) {
    if (width == width_ && height == height_ && row_bytes == row_bytes_) return;
    width_ = width;
    height_ = height;
    row_bytes_ = row_bytes;
    pattern_.resize(static_cast<std::size_t>(height) * row_bytes + kDistinctFrames * kFrameStep);
    uint32_t state = 0x12345678u;
    for (uint8_t& byte : pattern_) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<uint8_t>(state >> 24);
    }
}

const uint8_t* SourceFrames::Image(int32_t frame, int32_t frame_count) const {
    if (frame < 0) frame = 0;
    if (frame >= frame_count) frame = frame_count - 1;
    return pattern_.data() + (static_cast<uint32_t>(frame) % kDistinctFrames) * kFrameStep;
}

}  // namespace refhost
