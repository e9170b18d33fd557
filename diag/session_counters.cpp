/*
 * Adds up what happens in a session in one plain global, without locks, so calls must stay on the
 * host thread. CountFrameAsked returns the time that CountFrameAnswered needs back, and a
 * HostTimer adds its lifetime to one part and, with tracing on, records the same interval as a
 * span. BlameStaleDrops must come before the stale drops it explains, because they are booked
 * under the reason last set.
 */
#include "diag/session_counters.h"

#include "diag/run_trace.h"

namespace tandrel {

SessionCounters session_counters;

// HostTimer turns a part into a trace kind by adding it to kFetch: kHostSerial is 5 and kFetch 1,
// giving 6, kSerial. Only this last pair is checked, so the order between must be kept by hand.
static_assert(static_cast<int>(TraceWhat::kSerial) - static_cast<int>(TraceWhat::kFetch) == kHostSerial,
              "the trace's host parts follow HostPart");

HostTimer::HostTimer(HostPart part) : part_(part), start_(Ticks()) {}

HostTimer::~HostTimer() {
    const int64_t now = Ticks();
    session_counters.host_ticks[part_] += now - start_;
    // The parts in the trace are the report's, in the order of HostPart.
    if (TraceOn())
        TraceSpan(kHostLane, static_cast<TraceWhat>(static_cast<int>(TraceWhat::kFetch) + part_), TraceCallFrameNow(),
                  start_, now);
}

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
    // An index outside the array is ignored altogether, its ticks too, so filter_ticks matches the
    // frames counted.
    if (k < 0 || k >= MAX_WORKERS) return;
    ++session_counters.computed_by[k];
    session_counters.filter_ticks += ticks;
}

void CountDropped(DropReason reason, int64_t frames) { session_counters.dropped[reason] += frames; }

void BlameStaleDrops(DropReason reason) { session_counters.stale_reason = reason; }

void CountDroppedStale(int64_t frames) { CountDropped(session_counters.stale_reason, frames); }

void CountUnkept(bool stale) { CountDropped(stale ? session_counters.stale_reason : kDropOther); }

void CountBudget(uint64_t bytes, uint64_t room, bool set) {
    session_counters.memory_measured = true;
    session_counters.memory_set = set;
    session_counters.memory_budget_bytes = bytes;
    session_counters.memory_room_bytes = room;
}

void CountCuts(uint32_t cuts, int copies, int buffers, int served) {
    SessionCounters& c = session_counters;
    c.memory_cuts |= cuts;
    // A least is lowered only under its own bit, as without it the number is no result of a cut.
    // Copies cut to 3, then 2, then 3 leave 2.
    if ((cuts & kCutCopies) != 0 && copies < c.copies_at_work_least) c.copies_at_work_least = copies;
    if ((cuts & kCutBuffers) != 0 && buffers < c.buffers_least) c.buffers_least = buffers;
    if ((cuts & kCutServed) != 0 && served < c.served_kept_least) c.served_kept_least = served;
}

void CountOneRoundForHost(int32_t kept, int32_t needed) {
    SessionCounters& c = session_counters;
    if (c.host_kept_least == 0 || kept < c.host_kept_least) {
        c.host_kept_least = kept;
        c.host_kept_needed = needed;
    }
}

void CountTooFewKept(int32_t kept, int32_t reads) {
    SessionCounters& c = session_counters;
    if (c.filter_reads_more == 0 || kept < c.host_kept_too_few) {
        c.host_kept_too_few = kept;
        c.filter_reads_more = reads;
    }
}

void CountHeld(uint64_t own_bytes, int32_t host_asked, uint64_t frame_bytes) {
    SessionCounters& c = session_counters;
    if (own_bytes > c.memory_held_most) c.memory_held_most = own_bytes;
    // A negative count would become huge as unsigned, so it gives 0. Count and bytes peak apart:
    // 10 frames of 3 MB, then 12 of 2 MB, leave 12 frames and 30 MB.
    const uint64_t asked_bytes = host_asked > 0 ? static_cast<uint64_t>(host_asked) * frame_bytes : 0;
    if (asked_bytes > c.host_asked_most_bytes) c.host_asked_most_bytes = asked_bytes;
    if (host_asked > c.host_asked_most) c.host_asked_most = host_asked;
}

}  // namespace tandrel
