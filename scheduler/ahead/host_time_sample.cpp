/*
 * Turns the ticks between two returns that move the run on, less waits and settling, into the
 * host's own microseconds a stride for worker 0's share.
 */
#include "scheduler/ahead/host_time_sample.h"

#include "diag/session_counters.h"
#include "diag/ticks.h"

namespace tandrel {

void HostTimeSample::EndCall(PlayRun::Step step, double strides, MainShare& share) {
    const int64_t left_at = Ticks();
    waited_ += waited_in_call_;
    const bool moves_on = step == PlayRun::Step::kAhead || step == PlayRun::Step::kBegun;
    const int64_t check_now = session_counters.host_ticks[kHostCheck];
    if (moves_on && sampled_from_ != 0) {
        const double frames = step == PlayRun::Step::kAhead ? strides : 1;
        const int64_t own = left_at - sampled_from_ - settled_ - waited_;
        share.HostTime(Microseconds(own) / frames);
        share.HostTimeLessCheck(Microseconds(own - (check_now - check_from_)) / frames);
    }
    // A seek starts a new sample without reporting one; after any other step the sample stays
    // open, and its waits keep adding up in waited_.
    if (moves_on || step == PlayRun::Step::kSeek) {
        sampled_from_ = left_at;
        check_from_ = check_now;
        waited_ = 0;
        settled_ = 0;
    }
}

}  // namespace tandrel
