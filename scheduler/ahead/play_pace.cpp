#include "scheduler/ahead/play_pace.h"

#include <cmath>

#include "scheduler/ahead/play_run.h"

namespace tandrel {

void PlayPace::Restart(int32_t frame, double at_us) {
    direction_ = 0;
    step_ = 0;
    paced_ = false;
    frames_[0] = frame;
    at_us_[0] = at_us;
    count_ = 1;
    next_ = 1;
}

void PlayPace::Heard(int32_t frame, double at_us) {
    host_us_ = count_ > 0 && at_us > answered_us_ ? at_us - answered_us_ : 0;
    if (count_ == 0) return Restart(frame, at_us);
    const int64_t moved = static_cast<int64_t>(frame) - frames_[Newest()];
    // The same frame again (a host's second render of it) neither moves nor breaks the play.
    if (moved == 0) return;
    const int32_t direction = moved > 0 ? 1 : -1;
    const int64_t step = moved * direction;
    if (direction_ != 0 && direction != direction_ && step <= kSecondReach) after_behind_ = kKept;
    else if (after_behind_ > 0) --after_behind_;
    if (step > PlayRun::kMaxStride || (direction_ != 0 && direction != direction_)) return Restart(frame, at_us);
    if (step_ >= 2 && step >= 2 && (step == step_ + 1 || step + 1 == step_) && after_behind_ == 0) paced_ = true;
    direction_ = direction;
    step_ = step;
    frames_[next_] = frame;
    at_us_[next_] = at_us;
    next_ = (next_ + 1) % kKept;
    if (count_ < kKept) ++count_;
}

double PlayPace::FramesPerSecond() const {
    if (count_ < 2) return 0;
    const int newest = Newest();
    const int oldest = (next_ + kKept - count_) % kKept;
    const double span = at_us_[newest] - at_us_[oldest];
    if (!(span > 0)) return 0;
    return (static_cast<double>(frames_[newest]) - frames_[oldest]) * direction_ * 1e6 / span;
}

int64_t PlayPace::Due(double at_us) const {
    const int newest = Newest();
    const double later = at_us - at_us_[newest];
    if (!(later > 0)) return frames_[newest];
    // Bounded: a pause of the user's before a request is no pace.
    const double ahead = std::floor(FramesPerSecond() * later / 1e6);
    const double bound = static_cast<double>(PlayRun::kMaxStride);
    return frames_[newest] + static_cast<int64_t>(ahead < bound ? ahead : bound) * direction_;
}

}  // namespace tandrel
