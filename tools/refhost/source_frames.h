#pragma once
// Deterministic source frames: every frame number has its own image, the same
// in every run, built once per geometry so that fetching costs nothing. The
// user may edit frames upstream of the filter, and an input may be noisy.
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace refhost {

// Who fetches: the host itself and get_frame_sized see every edit; get_frame
// (the frames a filter asks for) also sees the edits made for it alone.
enum class Fetch { kSource, kAsked };

// Frame numbers outside the clip are clamped into it, as hosts do.
int32_t ClampFrame(int32_t frame, int32_t frame_count);

class SourceFrames {
public:
    void SetGeometry(int32_t width, int32_t height, int32_t row_bytes);
    // Frame f is then max(1, height - f % 3) rows tall.
    void SetVaryHeight(bool on) { vary_height_ = on; }
    // Frames from..to get the bytes of seed (0: their own); a later edit wins.
    void Edit(uint32_t seed, int32_t from, int32_t to, bool asked_only);
    // While on, every fetch gives bytes no fetch gave before.
    void SetNoisy(bool on) { noisy_ = on; }

    // The frame clamped into the clip. The image always has height() rows;
    // the frame's own are its first Height().
    const uint8_t* Image(int32_t frame, int32_t frame_count, Fetch fetch = Fetch::kSource);
    int32_t Height(int32_t frame, int32_t frame_count) const;
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    uint32_t image_bytes() const;

private:
    uint32_t SeedOf(int32_t frame, Fetch fetch) const;
    const uint8_t* Edited(int32_t frame, uint32_t seed);
    const uint8_t* Noisy(int32_t frame, const uint8_t* image);

    struct EditRange {
        int32_t from, to;
        uint32_t seed;
        bool asked_only;
    };
    int32_t width_ = 0, height_ = 0, row_bytes_ = 0;
    std::vector<uint8_t> pattern_;
    bool vary_height_ = false;
    std::vector<EditRange> edits_;
    std::map<std::pair<int32_t, uint32_t>, std::vector<uint8_t>> edited_;  // by frame and seed
    bool noisy_ = false;
    uint32_t noisy_fetches_ = 0;
    // A noisy image stays readable for this many later noisy fetches.
    std::vector<std::vector<uint8_t>> noisy_images_ = std::vector<std::vector<uint8_t>>(16);
};

}  // namespace refhost
