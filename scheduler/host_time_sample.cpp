/*
 * Turns the time between the ends of two calls into the host's own time per frame, leaving out
 * what was waited or settled in between.
 */
#include "scheduler/host_time_sample.h"

#include "diag/ticks.h"

namespace tandrel {

void HostTimeSample::EndCall(PlayRun::Step step, int64_t steps, MainShare& share) {
    const int64_t left_at = Ticks();
    waited_ += waited_in_call_;
    const bool moves_on = step == PlayRun::Step::kAhead || step == PlayRun::Step::kBegun;
    if (moves_on && sampled_from_ != 0)
        share.HostTime(Microseconds(left_at - sampled_from_ - settled_ - waited_) /
                       static_cast<double>(step == PlayRun::Step::kAhead ? steps : 1));
    // After any other step the sample stays open and its waits keep adding up.
    if (moves_on || step == PlayRun::Step::kSeek) {
        sampled_from_ = left_at;
        waited_ = 0;
        settled_ = 0;
    }
}

}  // namespace tandrel
