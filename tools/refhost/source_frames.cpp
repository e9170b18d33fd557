/*
 * Makes up source images that can be repeated from run to run. SetGeometry must come first: it
 * fills one pattern buffer, and an unedited frame is just a window into it at an offset set by its
 * number. Image clamps the frame, asks SeedOf for an edit, takes the pattern or the Edited copy,
 * and passes that through Noisy if noise is on.
 */
#include "source_frames.h"

#include <algorithm>
#include <cstring>

namespace refhost {

namespace {
constexpr uint32_t kDistinctFrames = 997;
constexpr uint32_t kFrameStep = 4;
constexpr uint32_t kEditStream = 0xED17u;
constexpr uint32_t kNoisyStream = 0x7015eu;

uint32_t Mix(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t h = a * 0x9E3779B1u ^ b * 0x85EBCA77u ^ c * 0xC2B2AE3Du;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h != 0 ? h : 1;  // xorshift never leaves zero
}

// into = from xor a stream of (frame, seed, stream): new bytes nearly everywhere.
void Derive(const uint8_t* from, uint32_t bytes, int32_t frame, uint32_t seed, uint32_t stream,
            std::vector<uint8_t>& into) {
    into.resize(bytes);
    uint32_t state = Mix(static_cast<uint32_t>(frame), seed, stream);
    // Each state yields four bytes, lowest first; the inner bound cuts the last group short, so 6
    // bytes take 4 and then 2.
    for (uint32_t i = 0; i < bytes; i += 4) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        for (uint32_t k = 0; k < 4 && i + k < bytes; ++k)
            into[i + k] = static_cast<uint8_t>(from[i + k] ^ (state >> (8 * k)));
    }
}

}  // namespace

int32_t ClampFrame(int32_t frame, int32_t frame_count) {
    if (frame < 0) frame = 0;
    // With a frame_count of 0 this gives -1, which callers must allow for.
    if (frame >= frame_count) frame = frame_count - 1;
    return frame;
}

void SourceFrames::SetGeometry(int32_t width, int32_t height, int32_t row_bytes) {
    if (width == width_ && height == height_ && row_bytes == row_bytes_) return;
    width_ = width;
    height_ = height;
    row_bytes_ = row_bytes;
    // Cached edits have the old geometry's size and content; the edits themselves stay in force.
    edited_.clear();
    // The extra bytes let a whole image fit at every offset, the largest being 996 * 4 = 3984.
    pattern_.resize(static_cast<std::size_t>(height) * row_bytes + kDistinctFrames * kFrameStep);
    // A fixed start value gives the same pattern on every run.
    uint32_t state = 0x12345678u;
    for (uint8_t& byte : pattern_) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<uint8_t>(state >> 24);
    }
}

uint32_t SourceFrames::image_bytes() const {
    return height_ > 0 && row_bytes_ > 0 ? static_cast<uint32_t>(height_) * row_bytes_ : 0;
}

void SourceFrames::Edit(uint32_t seed, int32_t from, int32_t to, bool asked_only) {
    edits_.push_back({from, to, seed, asked_only});
}

int32_t SourceFrames::Height(int32_t frame, int32_t frame_count) const {
    if (!vary_height_) return height_;
    // At height 480, frames 0 to 3 are 480, 479, 478 and 480 rows high. The inner max turns the -1
    // of an empty clip into 0.
    return std::max(1, height_ - std::max(0, ClampFrame(frame, frame_count)) % 3);
}

uint32_t SourceFrames::SeedOf(int32_t frame, Fetch fetch) const {
    // Newest first, so a later edit hides earlier ones where they overlap. Seed 0 means unedited,
    // so an edit with seed 0 brings the plain pattern back over its range.
    for (auto edit = edits_.rbegin(); edit != edits_.rend(); ++edit)
        if (frame >= edit->from && frame <= edit->to && (fetch == Fetch::kAsked || !edit->asked_only))
            return edit->seed;
    return 0;
}

const uint8_t* SourceFrames::Edited(int32_t frame, uint32_t seed) {
    std::vector<uint8_t>& image = edited_[{frame, seed}];
    // Derived on the first request for this frame and seed, then served from the cache.
    if (image.empty())
        Derive(pattern_.data() + (static_cast<uint32_t>(frame) % kDistinctFrames) * kFrameStep,
               image_bytes(), frame, seed, kEditStream, image);
    return image.data();
}

const uint8_t* SourceFrames::Noisy(int32_t frame, const uint8_t* image) {
    // The running count acts as the seed, so fetching the same frame twice gives different bytes.
    const uint32_t fetch = noisy_fetches_++;
    // The buffers are used in turn, so a returned image is overwritten after as many further noisy
    // fetches as there are buffers.
    std::vector<uint8_t>& into = noisy_images_[fetch % noisy_images_.size()];
    Derive(image, image_bytes(), frame, fetch, kNoisyStream, into);
    return into.data();
}

const uint8_t* SourceFrames::Image(int32_t frame, int32_t frame_count, Fetch fetch) {
    frame = ClampFrame(frame, frame_count);
    const uint32_t seed = edits_.empty() ? 0 : SeedOf(frame, fetch);
    const uint8_t* image =
        seed != 0 ? Edited(frame, seed)
                  : pattern_.data() + (static_cast<uint32_t>(frame) % kDistinctFrames) * kFrameStep;
    return noisy_ ? Noisy(frame, image) : image;
}

}  // namespace refhost
