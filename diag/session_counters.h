#pragma once
// What one session did, for the session report (diag/session_report.h).
//
// Threads: host thread only. Every field is written and read on the thread
// that calls the filter: the schedules count inside proc, the pool's exit and
// the unload read. A worker's time for a frame reaches it through the
// ProcDone reply that ends the frame (ProcArgs::proc_ticks), taken on the host
// thread.
#include <windows.h>

#include <cstdint>

#include "builds/build_parameters.h"
#include "diag/ticks.h"

namespace tandrel {

// Why frames computed ahead were thrown away unserved.
enum DropReason : int {
    kDropSettingsChanged,  // the filter's settings, the picture's geometry or the clip's length
    kDropInputsChanged,    // the check found an input changed
    kDropLeftBehind,       // the run went elsewhere, or the session ended, before they were asked for
    kDropOther,            // a result outside or beyond its buffers, or no room to keep it
    kDropReasons
};

// Where the host thread's time inside its calls goes (and, in this order,
// the trace's parts: diag/run_trace.h).
enum HostPart : int {
    kHostFetch,     // fetching sources and neighbours, and frames the workers asked for
    kHostCheck,     // fetching a frame's inputs again and comparing their digests
    kHostCopy,      // copying images into the proxy's buffers, and results into the host's
    kHostHandOver,  // posting to a worker and taking its reply
    kHostWait,      // waiting for the frame the host asked for
    kHostSerial,    // the filter computing on the host thread
    kHostParts
};

// What the memory budget cut, from the cheapest loss of speed to the dearest.
enum MemoryCut : uint32_t {
    kCutKeeps = 1,    // the host keeps only what the filter alone asks
    kCutWindow = 2,   // the look-ahead is one round
    kCutBuffers = 4,  // fewer buffers than the window could use
    kCutCopies = 8,   // fewer copies are handed frames than there are
    kCutServed = 16,  // fewer frames served are kept for a second request
};

struct SessionCounters {
    DWORD host_thread = 0;  // the thread of the first frame asked for
    // Every proc call the host made: each ends as exactly one of the four after it.
    int64_t frames_asked = 0;
    int64_t served_ahead = 0;      // from work done before it was asked for
    int64_t served_again = 0;      // asked for before, and served from what was kept of it
    int64_t computed_on_call = 0;  // computed while the host waited, answered TRUE
    int64_t failed = 0;            // answered FALSE (by the target, or no source from the host)
    // Frames whose proc ran to its end, by module: 0 the filter's own, k its copy k + 1.
    int64_t computed_by[MAX_WORKERS] = {};
    int64_t filter_ticks = 0;  // the target's own time in those frames, waits for the host's frames left out
    // Good frames computed ahead that were never served.
    int64_t dropped[kDropReasons] = {};
    // Why the latest epoch ended: frames still computing for an older one are dropped for it.
    DropReason stale_reason = kDropSettingsChanged;
    int64_t checks_failed = 0;
    int64_t rests = 0;  // the copies began to rest after failed checks
    // Times memory was refused and a frame took a slower way for it:
    // computed on the host's call, by a copy with the host thread waiting for
    // it, or not computed ahead at all. One frame may count more than once.
    int64_t fell_back_for_memory = 0;
    // Workers whose thread the system could not give at init: with any, the
    // filter alone computes every frame, on the host thread.
    int workers_not_started = 0;
    // Times the host was short of room and the work done ahead was dropped
    // and waited for, to give its memory back at once.
    int64_t given_back_for_host = 0;
    // QueryPerformanceCounter ticks.
    int64_t first_asked_at = 0;
    int64_t last_answered_at = 0;
    int64_t ticks_in_proc = 0;  // the host's time inside proc calls, waiting for its frames
    int64_t host_ticks[kHostParts] = {};
    // From a copy's reply (a finished frame, or a frame it asks for) until
    // the host thread took it: the copy's time lost to the host thread.
    int64_t copies_waiting_ticks = 0;
    // Serving the frames done ahead: their checks and their copies into the host's image.
    int64_t served_ahead_ticks = 0;
    // Answers whose copy into the host's image went to worker 0 for a fetch,
    // and those worker 0 made while the host thread fetched (pool/copy_claim.h).
    int64_t results_handed_over = 0;
    int64_t results_copied_by_worker = 0;
    // The memory budget (scheduler/memory/budget.h) as last measured, and the room it is a share of.
    bool memory_measured = false;
    bool memory_set = false;  // by the settings file
    uint64_t memory_budget_bytes = 0;
    uint64_t memory_room_bytes = 0;
    // At most at once: Tandrel's buffers, and the frames the host was asked to keep.
    uint64_t memory_held_most = 0;
    int32_t host_asked_most = 0;
    uint64_t host_asked_most_bytes = 0;
    // What the budget cut at any time (MemoryCut bits), with the fewest copies
    // and buffers it left.
    uint32_t memory_cuts = 0;
    int copies_at_work_least = MAX_WORKERS;
    int buffers_least = 4 * MAX_WORKERS;
    int served_kept_least = 2 * MAX_WORKERS + 2;
    // The look-ahead went one round for the host's cache: the fewest frames
    // it kept, and what two rounds' check needed then; 0 if never.
    int32_t host_kept_least = 0;
    int32_t host_kept_needed = 0;
    // Nothing computed ahead for the host's cache: the fewest frames it kept
    // where the filter reads more in one frame, and those it reads; 0 if never.
    int32_t host_kept_too_few = 0;
    int32_t filter_reads_more = 0;
};

extern SessionCounters session_counters;

// Adds the time of its own life to one part of the host thread's time.
class HostTimer {
public:
    explicit HostTimer(HostPart part);
    ~HostTimer();
    HostTimer(const HostTimer&) = delete;
    HostTimer& operator=(const HostTimer&) = delete;

private:
    HostPart part_;
    int64_t start_;
};

// ProcHook: the host asks for a frame; returns when.
int64_t CountFrameAsked();
// ProcHook: the host gets its answer.
void CountFrameAnswered(int64_t asked_at);
// A frame computed on the host's call: its answer.
void CountAnswer(int32_t answer);
// Module k's proc for a frame ended; ticks of its own work.
void CountComputed(int k, int64_t ticks);
void CountDropped(DropReason reason, int64_t frames = 1);
// An epoch ends for reason: frames computed for it before now are dropped for it.
void BlameStaleDrops(DropReason reason);
// frames of the epoch that just ended, dropped for its reason.
void CountDroppedStale(int64_t frames);
// A copy's good result not kept: for why its epoch ended if it is of an
// older one, else for the host's cache or room.
void CountUnkept(bool stale);
// The memory budget as measured: its bytes, the room it is a share of, and
// whether the settings file set it.
void CountBudget(uint64_t bytes, uint64_t room, bool set);
// A plan within the budget: what it cut (MemoryCut bits), the copies it
// hands frames to and the buffers it leaves them.
void CountCuts(uint32_t cuts, int copies, int buffers, int served = 0);
// A plan of one round because the host keeps only `kept` frames, where two
// rounds' check needs `needed`.
void CountOneRoundForHost(int32_t kept, int32_t needed);
// Nothing was computed ahead: the host kept `kept` frames, fewer than the
// `reads` the filter reads in one.
void CountTooFewKept(int32_t kept, int32_t reads);
// Held now: Tandrel's committed bytes, and the frames the host is asked to
// keep, of frame_bytes each.
void CountHeld(uint64_t own_bytes, int32_t host_asked, uint64_t frame_bytes);

}  // namespace tandrel
