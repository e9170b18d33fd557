#include "pool/unload.h"

#include <windows.h>

#include <algorithm>

#include "builds/build_parameters.h"
#include "diag/session_counters.h"
#include "filter/module_state.h"
#include "pool/worker.h"

namespace tandrel {

namespace {

// How long the frames in work may still take: a copy may have just started
// the one queued behind its own, and the machine may be busy. A few of the
// session's mean frames, and never less than a second, which no frame a
// host would play takes. The host waits that long only for a stalled filter.
int64_t Deadline() {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    int64_t frames = 0;
    for (int k = 0; k < WORKER_COUNT; ++k) frames += session_counters.computed_by[k];
    const int64_t mean = frames > 0 ? session_counters.filter_ticks / frames : 0;
    return Ticks() + std::max<int64_t>(frequency.QuadPart, 4 * mean);
}

}  // namespace

void EndLoadAtFreeLibrary() {
    const int64_t deadline = Deadline();
    // Every thread first, so that no filter code runs while any module goes.
    bool at_rest[MAX_WORKERS] = {};
    for (int k = 0; k < WORKER_COUNT; ++k) {
        Worker* worker = workers[k];
        if (worker == nullptr) continue;
        at_rest[k] = !worker->channel.Started() ||
                     worker->channel.EndUnderLoaderLock(deadline) == ThreadChannel::Ending::AtRest;
    }
    for (int k = 0; k < WORKER_COUNT; ++k) {
        // A stalled worker stays as it was left; WorkersAtRest sees it running.
        if (workers[k] == nullptr || !at_rest[k]) continue;
        workers[k]->instance.Unload();
        delete workers[k];
        workers[k] = nullptr;
    }
    if (target_module != nullptr) FreeLibrary(target_module);
    target_module = nullptr;
}

}  // namespace tandrel
