#pragma once
// Asking the host to keep frames. A host may refuse a count (it keeps fewer,
// and says so): it is then asked for fewer until it agrees, so that it keeps
// as many as it can, and what it keeps is known to the schedules.
#include <cstdint>

#include "host/host_records.h"

namespace tandrel {

// What a host keeps before anyone asks it to keep frames. The filter alone,
// never asking, has that many kept; a host asked for fewer would keep fewer,
// and let go of frames the filter alone still finds. A host that refuses as
// many keeps fewer unasked too, and is then asked for the most it keeps.
constexpr int32_t kKeptUnasked = 4;

// Host thread. Asks host to keep want frames (never fewer than kKeptUnasked,
// nor than floor), or if it refuses, the most it agrees to, never asking below floor (what the target alone asks for) but
// to hear its answer. TRUE if the host keeps at least floor. A refused want
// is not asked again until it changes: the host is then asked for what it
// agreed to last.
Bool32 NegotiateReserve(ReserveFramesService host, FilterTable* record, int32_t width, int32_t height,
                        int32_t want, int32_t floor, Word flags);

// The count the host last agreed to keep; 0 if it refused even the floor.
// Before any request, as many as anyone could ask. Any thread: a worker's
// target hears from it what the host would answer its own request.
int32_t HostKeeps();

// Any thread: whether the host is known to refuse keeping count frames. A
// worker's target hears TRUE for any other count, as it would alone; the
// host hears the count at the host thread's next call.
bool HostRefuses(int32_t count);

}  // namespace tandrel
