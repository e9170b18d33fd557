#include "diag/session_counters.h"

namespace tandrel {

SessionCounters session_counters;

HostTimer::HostTimer(HostPart part) : part_(part), start_(Ticks()) {}

HostTimer::~HostTimer() { session_counters.host_ticks[part_] += Ticks() - start_; }

int64_t CountFrameAsked() {
    const int64_t now = Ticks();
    if (session_counters.frames_asked++ == 0) {
        session_counters.first_asked_at = now;
        session_counters.host_thread = GetCurrentThreadId();
    }
    return now;
}

void CountFrameAnswered(int64_t asked_at) {
    const int64_t now = Ticks();
    session_counters.ticks_in_proc += now - asked_at;
    session_counters.last_answered_at = now;
}

void CountAnswer(int32_t answer) {
    if (answer != 0) ++session_counters.computed_on_call;
    else ++session_counters.failed;
}

void CountComputed(int k, int64_t ticks) {
    if (k < 0 || k >= MAX_WORKERS) return;
    ++session_counters.computed_by[k];
    session_counters.filter_ticks += ticks;
}

void CountDropped(DropReason reason, int64_t frames) { session_counters.dropped[reason] += frames; }

void BlameStaleDrops(DropReason reason) { session_counters.stale_reason = reason; }

void CountDroppedStale(int64_t frames) { CountDropped(session_counters.stale_reason, frames); }

void CountUnkept(bool stale) { CountDropped(stale ? session_counters.stale_reason : kDropOther); }

}  // namespace tandrel
