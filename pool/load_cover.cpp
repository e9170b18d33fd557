#include "pool/load_cover.h"

#include "builds/build_parameters.h"
#include "pool/load_hold.h"
#include "pool/worker.h"

namespace tandrel {

namespace {

// Host thread.
bool left_held = false;

}  // namespace

void CoverWorkersFromNowOn() { HostCallBegins(); }

void CoverWorkersLeftBusy() {
    // Before the looks: a worker that ends after it gives its own back.
    HostCallEnds();
    bool held = false;
    for (int k = 0; k < WORKER_COUNT; ++k) {
        Worker* worker = workers[k];
        if (worker != nullptr && worker->channel.Started() && worker->channel.hold.Cover()) held = true;
    }
    left_held = held;
}

bool TakeSurvivingLoad() {
    // Both are taken, so that a further table call is the host's own again.
    const bool given = TakeGivenToPool();
    const bool surviving = left_held || given;
    left_held = false;
    return surviving;
}

}  // namespace tandrel
