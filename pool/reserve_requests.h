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

// Host thread. The count the host must keep so that every image live at
// once survives: each worker holds what its target asked for, and the host
// thread fetches up to one source per worker besides. Never below what the
// target alone asks for, never below WORKER_COUNT + 1.
int32_t HostReserveCount();

// Host thread: true once for each change of any worker's request since the
// last call, when the host must hear HostReserveCount() again.
bool TakeReserveChange();

}  // namespace tandrel
