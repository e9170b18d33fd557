#pragma once
// What each worker's target last asked the host to keep in its frame cache.
// A copy cannot call the host from its own thread, so its request is kept
// here and the host thread passes it on before it next fetches a frame.
#include <cstdint>

#include "host/host_records.h"

namespace tandrel {

// Any thread, for its own worker k (the main module's requests count as
// worker 0's, on whichever thread it runs).
void RecordReserveRequest(int k, int32_t count);

// Host thread: how many frames the schedule will fetch again soon, for the
// host to keep; 0 (the default) for a schedule whose workers read the host's
// own images within the call.
void SetScheduleKeeps(int32_t frames);

// Host thread. The count the host is told to keep. A schedule that copies
// every image it reads asks for what it will fetch again, and never less
// than the target alone asks for. Otherwise every image live at once must
// survive: each worker holds what its target asked for, and the host thread
// fetches up to one source per worker besides; never below WORKER_COUNT + 1.
int32_t HostReserveCount();

// Host thread: the most any worker's target asked the host to keep, as the
// target alone would.
int32_t LargestTargetRequest();

// Host thread: how many frames a lock-step batch may compute at once when
// the host keeps `kept` frames: each holds what its target asked for, and
// the host thread fetches a source besides. At least 1, at most what the
// memory budget affords (SetBatchWorkers).
int WorkersWithin(int32_t kept);

// Host thread: a target asked for `frames` frames in one frame of its own,
// as a lock-step batch's worker, or alone on the host thread. One that never
// asks the host to keep them relies on what the host keeps unasked; a batch
// counts each of its workers as holding the most of either.
void RecordFramesRead(int32_t frames);

// Host thread: the workers a lock-step batch may run at once, as the memory
// budget affords them; WORKER_COUNT until told. The count the host is told
// to keep is for that many.
void SetBatchWorkers(int workers);

// Host thread: what the host must keep for a lock-step batch of `workers`:
// each holds what its target asked to keep or read in a frame, and the host
// thread fetches a source besides; never below workers + 1.
int32_t BatchKeeps(int workers);

// Host thread: true once for each change of any worker's request, or of the
// schedule's, since the last call, when the host must hear HostReserveCount()
// again.
bool TakeReserveChange();

}  // namespace tandrel
