#pragma once
// Deterministic source frames: every frame number has its own image, the same
// in every run, built once per geometry so that fetching costs nothing.
#include <cstdint>
#include <vector>

namespace refhost {

class SourceFrames {
public:
    void SetGeometry(int32_t width, int32_t height, int32_t row_bytes);
    // Frame numbers outside the clip are clamped into it, as hosts do.
    const uint8_t* Image(int32_t frame, int32_t frame_count) const;
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

private:
    int32_t width_ = 0, height_ = 0, row_bytes_ = 0;
    std::vector<uint8_t> pattern_;
};

}  // namespace refhost
