#pragma once
// How much of the look-ahead a memory budget affords. What costs memory, from
// the cheapest loss of speed to the dearest:
//  1. the frames the host is asked to keep for the check: without them the
//     check's second fetch has the host make each input again (decode or
//     render it), on its own thread;
//  2. the window: one round of every worker ahead of the request rather than
//     two, so that a copy no longer has a frame queued behind the one it
//     computes;
//  3. buffers: a copy that holds only the frame it computes starts its next
//     one once its last is served, not while that waits to be;
//  4. the copies that are handed frames at all.
// The frames served kept for a second request give way before all of these
// while no frame was asked for again: they then serve only play back over
// what was just served. Once the host asks again for frames (a chain's second
// stream) they are dearer than all of them: without them each such frame is
// computed twice. They are then kept first, unless that leaves no copy at work.
// The frames the host is asked to keep get what the rest leaves at every
// step. A host known to keep fewer frames than the filter reads in one of
// its own gets no look-ahead at all: the filter alone then reads images the
// host has overwritten with later ones, which a copy, reading copies of
// them, would not; only the filter on the host's call, with the host's own
// images, gives its frames. What does not fit is computed on the host's call, as by the filter
// alone.
//
// A host that keeps fewer frames than two rounds' check needs, but those of
// one, gets one round where its thread is the limit: with two, every check
// would have the host make its frame again, on its own thread, a render a
// frame; a round fewer costs the copies only frames queued that they would
// wait for the host to serve anyway. Where the copies are the limit the
// render is hidden in the host's wait and the second round is worth more
// (measured on the reference host: 0.86 to 0.88 of two rounds for a heavy
// filter, 1.04 to 1.06 for a light one at x4).
#include <cstdint>

#include "diag/session_counters.h"

namespace tandrel {

struct AheadCosts {
    int workers = 2;       // N
    int images_a_job = 0;  // other frames fetched with a job's source
    // The most distinct ones the jobs of a window of two rounds and of one can
    // be handed at once: jobs share a copy of the same frame.
    int32_t images_two_rounds = 0;
    int32_t images_one_round = 0;
    int32_t filter_keeps = 1;
    // Frames the check needs the host to keep with a window of two rounds and of one.
    int32_t keeps_two_rounds = 1;
    int32_t keeps_one_round = 1;
    uint64_t frame_bytes = 0;       // a buffer's, or an image's of ours, address space
    uint64_t host_frame_bytes = 0;  // a frame in the host's cache
    int served = 0;                 // frames served to keep for a second request, one buffer each
    bool served_first = false;      // the host asks again for frames served
    // The most frames the host keeps, once it refused more; none heard: no limit.
    int32_t host_keeps_at_most = INT32_MAX;
    bool host_bound = false;  // the host thread is the limit even without the check
};

struct AheadPlan {
    int window = 0;   // frames ahead of the request a copy may be given
    int copies = 0;   // copies that may be handed frames; 0: none
    int buffers = 0;  // frame buffers the copies may hold at once
    int images = 0;   // images of other frames every job together may hold
    int served = 0;   // frames served kept for a second request
    int32_t host_keeps = 1;
    uint32_t cuts = 0;  // MemoryCut bits
    // One round for the host's cache: it keeps what the check needs for one
    // round, not for two, and the budget affords one round whole with those.
    bool one_round_for_host = false;
    // The host keeps fewer frames than a job reads: nothing is computed ahead.
    bool host_keeps_too_few = false;
    uint64_t own_bytes = 0;   // Tandrel's at most
    uint64_t host_bytes = 0;  // the host's frames asked for beyond the filter's own
};

// The fastest look-ahead within bytes, of which Tandrel's own takes at most
// units blocks of frame_bytes.
AheadPlan PlanAhead(const AheadCosts& costs, uint64_t bytes, int64_t units);

}  // namespace tandrel
