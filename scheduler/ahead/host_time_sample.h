#pragma once
// The host thread's own time a frame of a run, for worker 0's share: outside
// proc, and inside it but for its waits, from one call that moves the run on
// to the next. The calls behind the head between them (a chain's second
// stream) are the host's too. The filter computing on the host thread (the
// serial path) and settling the copies at an update are not the host's own.
//
// Host thread only.
#include <cstdint>

#include "scheduler/ahead/main_share.h"
#include "scheduler/ahead/play_run.h"

namespace tandrel {

class HostTimeSample {
public:
    void BeginCall() { waited_in_call_ = 0; }
    // Time inside the call that was not the host's own.
    void Waited(int64_t ticks) { waited_in_call_ += ticks; }
    // Copies settled outside any call.
    void Settled(int64_t ticks) { settled_ += ticks; }
    // The call that classified as step, strides from the head, returns: the
    // time is the host's a stride of the run.
    void EndCall(PlayRun::Step step, double strides, MainShare& share);

private:
    int64_t sampled_from_ = 0;  // when the last call that moved the run on, or sought, returned
    int64_t waited_in_call_ = 0;
    int64_t waited_ = 0;
    int64_t settled_ = 0;
    int64_t check_from_ = 0;  // the check's ticks in the session until sampled_from_
};

}  // namespace tandrel
