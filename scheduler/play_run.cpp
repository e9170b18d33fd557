/*
 * Sorts each request by its signed distance from the run's head, then updates the run to match.
 * Classify only reads; Follow acts on its answer, moving the head, starting a run or seeking.
 * Distances are multiplied by the direction, so positive means further along whichever way the
 * play goes.
 */
#include "scheduler/play_run.h"

namespace tandrel {

PlayRun::Step PlayRun::Classify(int32_t frame) const {
    if (!has_head_) return Step::kSeek;
    if (frame == head_) return Step::kSame;
    const int64_t steps = FromHead(frame);
    // After a lone request the direction is not settled yet, so a neighbour on either side begins
    // a run.
    if (run_length_ < 2) return steps == 1 || steps == -1 ? Step::kBegun : Step::kSeek;
    // The next frame always continues, also without a look-ahead.
    if (steps >= 1 && (steps == 1 || steps <= ahead_)) return Step::kAhead;
    if (steps < 0 && steps >= -behind_) return Step::kBehind;
    return Step::kSeek;
}

PlayRun::Step PlayRun::Follow(int32_t frame) {
    const Step step = Classify(frame);
    switch (step) {
        case Step::kSame:
        case Step::kBehind:
            break;
        case Step::kAhead:
            // Measured before the head moves. Skipped frames count too: from head 10 to 13 adds 3.
            run_length_ += FromHead(frame);
            head_ = frame;
            break;
        case Step::kBegun: {
            // From the lone request on; in its own direction, the run it began.
            const int32_t direction = frame > head_ ? 1 : -1;
            // The seek before already counted a run; only a turn, which changes the sign of
            // positions, counts another.
            if (direction != direction_) ++runs_begun_;
            direction_ = direction;
            anchor_ = head_;
            run_length_ = 2;
            head_ = frame;
            break;
        }
        case Step::kSeek:
            // Read before Seek resets the length to 1; a second seek in a row therefore clears it.
            last_run_played_ = run_length_ >= 2;
            Seek(frame);
            break;
    }
    return step;
}

void PlayRun::Seek(int32_t frame) {
    has_head_ = true;
    head_ = anchor_ = frame;
    run_length_ = 1;
    ++runs_begun_;
}

int64_t PlayRun::Position(int32_t frame) const {
    // Widened before subtracting, so frames far apart cannot overflow 32 bits.
    return (static_cast<int64_t>(frame) - anchor_) * direction_;
}

int64_t PlayRun::FromHead(int32_t frame) const {
    return (static_cast<int64_t>(frame) - head_) * direction_;
}

bool PlayRun::InWindow(int32_t frame, int32_t from, int window) const {
    const int64_t position = (static_cast<int64_t>(frame) - from) * direction_;
    return position >= 1 && position <= window;
}

bool PlayRun::AroundHead(int32_t frame, int behind, int ahead) const {
    const int64_t steps = FromHead(frame);
    return steps >= -behind && steps <= ahead;
}

int64_t PlayRun::Ahead(int32_t from, int steps) const {
    return static_cast<int64_t>(from) + static_cast<int64_t>(steps) * direction_;
}

}  // namespace tandrel
