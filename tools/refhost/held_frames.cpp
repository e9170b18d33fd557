#include "held_frames.h"

#include <algorithm>

namespace refhost {

bool HeldFrames::Fetch(int32_t frame, int32_t kept) {
    ++fetches_;
    // A reservation made smaller since holds only the newest of what it held.
    const std::size_t count = static_cast<std::size_t>(std::max<int32_t>(1, kept));
    if (held_.size() > count) held_.erase(held_.begin(), held_.end() - static_cast<std::ptrdiff_t>(count));
    const auto found = std::find(held_.begin(), held_.end(), frame);
    const bool rendered = found == held_.end();
    if (rendered) {
        ++renders_;
        if (held_.size() == count) held_.erase(held_.begin());
    } else {
        held_.erase(found);
    }
    held_.push_back(frame);
    return rendered;
}

}  // namespace refhost
