#include "scheduler/ahead/main_frames.h"

#include <algorithm>

namespace tandrel {

void MainFrames::Restart() { *this = MainFrames(); }

bool MainFrames::Mine(int64_t position, double every, bool measured) {
    if (position < 0 || position < decided_ - kKept) return false;
    for (; decided_ <= position; ++decided_) {
        if (!measured) {
            ++unmeasured_;
        } else if (unmeasured_ > 0) {
            // At most one frame owed at once: worker 0 computes only in the
            // host's call, one frame a call.
            if (every > 0) credit_ = std::max(credit_, std::min(1.0, credit_ + unmeasured_ / every));
            unmeasured_ = 0;
        }
        // The run's first frame is worker 0's: no copy can have it yet.
        bool mine = false;
        // A hair below 1 is 1: sixths do not add up to exactly one.
        if (credit_ >= 1 - 1e-9) {
            mine = true;
            credit_ -= 1;
        }
        if (measured && every > 0) credit_ += 1.0 / every;
        mine_[decided_ % kKept] = mine;
    }
    return mine_[position % kKept];
}

}  // namespace tandrel
