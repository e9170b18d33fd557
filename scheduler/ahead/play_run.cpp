#include "scheduler/ahead/play_run.h"

#include <algorithm>

namespace tandrel {

namespace {

int64_t Floor(int64_t a, int64_t b) { return a / b - (a % b != 0 && a < 0 ? 1 : 0); }

int64_t Divisor(int64_t a, int64_t b) { return b == 0 ? a : Divisor(b, a % b); }

}  // namespace

PlayRun::Step PlayRun::Classify(int32_t frame) const {
    if (!has_head_) return Step::kSeek;
    if (frame == head_) return Step::kSame;
    const int64_t moved = static_cast<int64_t>(frame) - head_;
    if (run_length_ < 2) {
        if (moved == 1 || moved == -1) return Step::kBegun;
        // The same step again from a lone request: a run of that stride.
        const bool alike = (moved == lone_step_ || paced_) && moved >= -kMaxStride && moved <= kMaxStride;
        return alike ? Step::kBegun : Step::kSeek;
    }
    const int64_t steps = FromHead(frame);
    // The next frame, and the next stride, always continue, also without a look-ahead.
    if (steps >= 1 && (steps == 1 || steps == stride_ || steps <= static_cast<int64_t>(ahead_) * stride_))
        return Step::kAhead;
    if (steps < 0 && steps >= -behind_) return Step::kBehind;
    return Step::kSeek;
}

PlayRun::Step PlayRun::Follow(int32_t frame) {
    const Step step = Classify(frame);
    switch (step) {
        case Step::kSame:
            break;
        case Step::kBehind:
            behind_divisor_ = Divisor(-FromHead(frame), behind_divisor_);
            break;
        case Step::kAhead: {
            const int64_t steps = FromHead(frame);
            run_length_ += steps;
            head_ = frame;
            Stepped(steps);
            break;
        }
        case Step::kBegun: {
            // From the lone request on; in its own direction and stride, the run it began.
            const int64_t moved = static_cast<int64_t>(frame) - head_;
            const int32_t direction = moved > 0 ? 1 : -1;
            if (direction != direction_) ++runs_begun_;
            direction_ = direction;
            stride_ = paced_ ? 1 : static_cast<int32_t>(moved > 0 ? moved : -moved);
            anchor_ = head_;
            run_length_ = 2;
            head_ = frame;
            recent_count_ = 0;
            behind_divisor_ = 0;
            break;
        }
        case Step::kSeek:
            last_run_played_ = run_length_ >= 2;
            lone_step_ = has_head_ && run_length_ < 2 ? static_cast<int64_t>(frame) - head_ : 0;
            Seek(frame);
            break;
    }
    return step;
}

void PlayRun::Stepped(int64_t frames) {
    recent_[recent_count_ % kRecent] = frames;
    recent_behind_[recent_count_ % kRecent] = behind_divisor_;
    behind_divisor_ = 0;
    ++recent_count_;
    int64_t stride = 1;
    if (!paced_) {
        if (recent_count_ < kRecent) return;
        stride = std::min<int64_t>(*std::min_element(recent_, recent_ + kRecent), kMaxStride);
        for (int64_t behind : recent_behind_)
            if (behind != 0) stride = Divisor(stride, behind);
    }
    if (stride == stride_) return;
    // Positions in the old stride mean nothing in the new one: a run begins
    // at the head, in the same direction.
    stride_ = static_cast<int32_t>(stride);
    anchor_ = head_;
    ++runs_begun_;
}

void PlayRun::Seek(int32_t frame) {
    has_head_ = true;
    head_ = anchor_ = frame;
    run_length_ = 1;
    recent_count_ = 0;
    behind_divisor_ = 0;
    ++runs_begun_;
}

int64_t PlayRun::Position(int32_t frame) const {
    return Floor((static_cast<int64_t>(frame) - anchor_) * direction_, stride_);
}

int64_t PlayRun::FromHead(int32_t frame) const {
    return (static_cast<int64_t>(frame) - head_) * direction_;
}

double PlayRun::StridesFromHead(int32_t frame) const {
    return static_cast<double>(FromHead(frame)) / stride_;
}

bool PlayRun::InWindow(int32_t frame, int32_t from, int window) const {
    const int64_t position = (static_cast<int64_t>(frame) - from) * direction_;
    return position >= 1 && OnStride(position) && position / stride_ <= window;
}

bool PlayRun::AroundHead(int32_t frame, int behind, int ahead) const {
    const int64_t steps = FromHead(frame);
    if (steps <= 0) return steps >= -behind;
    return OnStride(steps) && steps / stride_ <= ahead;
}

int64_t PlayRun::Ahead(int32_t from, int steps) const {
    return static_cast<int64_t>(from) + static_cast<int64_t>(steps) * stride_ * direction_;
}

}  // namespace tandrel
