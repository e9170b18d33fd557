#include "scheduler/play_run.h"

namespace tandrel {

bool PlayRun::Continues(int32_t frame) const {
    return has_last_ && (static_cast<int64_t>(frame) - last_frame_ == 1 ||
                         static_cast<int64_t>(frame) - last_frame_ == -1);
}

void PlayRun::Follow(int32_t frame) {
    if (has_last_ && frame == last_frame_) return;
    if (Continues(frame)) {
        const int32_t step = frame > last_frame_ ? 1 : -1;
        if (step != direction_ || run_length_ == 0) {
            direction_ = step;
            anchor_ = last_frame_;
            run_length_ = 1;
            ++runs_begun_;
        }
        ++run_length_;
    } else {
        last_run_played_ = run_length_ >= 2;
        anchor_ = frame;
        run_length_ = 1;
        ++runs_begun_;
    }
    has_last_ = true;
    last_frame_ = frame;
}

int64_t PlayRun::Position(int32_t frame) const {
    return (static_cast<int64_t>(frame) - anchor_) * direction_;
}

bool PlayRun::InWindow(int32_t frame, int32_t from, int window) const {
    const int64_t position = (static_cast<int64_t>(frame) - from) * direction_;
    return position >= 1 && position <= window;
}

int64_t PlayRun::Ahead(int32_t from, int steps) const {
    return static_cast<int64_t>(from) + static_cast<int64_t>(steps) * direction_;
}

}  // namespace tandrel
