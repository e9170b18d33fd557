/*
 * Keeps a least-recently-used list of rendered frames. A caller tries Find first and, on null,
 * renders the frame and passes it to Keep; both move the entry to the back of held_. Trim takes
 * entries off the front into free_, from which Keep draws its next buffer.
 */
#include "rendered_frames.h"

#include <algorithm>

namespace refhost {

void RenderedFrames::Trim(std::size_t count) {
    while (held_.size() > count) {
        free_.push_back(std::move(held_.front()));
        held_.pop_front();
    }
}

const RenderedFrames::Frame* RenderedFrames::Find(int32_t frame, int32_t kept) {
    // Counted before the lookup, so fetches_ includes the misses.
    ++fetches_;
    // A reservation made smaller since holds only the newest of what it held.
    Trim(static_cast<std::size_t>(std::max<int32_t>(1, kept)));
    const auto found = std::find_if(held_.begin(), held_.end(), [frame](const auto& f) { return f->frame == frame; });
    if (found == held_.end()) {
        ++misses_;
        return nullptr;
    }
    std::unique_ptr<Frame> entry = std::move(*found);
    held_.erase(found);
    held_.push_back(std::move(entry));
    return held_.back().get();
}

const RenderedFrames::Frame& RenderedFrames::Keep(int32_t frame, const uint8_t* image, uint32_t bytes,
                                                  int32_t width, int32_t height, int32_t kept) {
    std::unique_ptr<Frame> entry;
    const auto found = std::find_if(held_.begin(), held_.end(), [frame](const auto& f) { return f->frame == frame; });
    if (found != held_.end()) {
        entry = std::move(*found);
        held_.erase(found);
    } else {
        // Leaves room for the entry about to be added: with kept 3, two stay. The floor of 1 keeps
        // the subtraction from wrapping below zero.
        Trim(static_cast<std::size_t>(std::max<int32_t>(1, kept)) - 1);
        if (!free_.empty()) {
            // The entry trimmed last is reused first, and its vector's capacity spares an
            // allocation when the new image fits.
            entry = std::move(free_.back());
            free_.pop_back();
        } else {
            entry.reset(new Frame);
        }
    }
    entry->frame = frame;
    entry->width = width;
    entry->height = height;
    entry->bytes.assign(image, image + bytes);
    held_.push_back(std::move(entry));
    return *held_.back();
}

// The buffers go to free_ for reuse, and the counters keep their values.
void RenderedFrames::Forget() { Trim(0); }

}  // namespace refhost
