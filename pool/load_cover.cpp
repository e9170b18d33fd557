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

bool CoverWorkersLeftBusy() {
    // Before the looks: a worker that ends after it gives its own back.
    HostCallEnds();
    bool held = false;
    bool covered = true;
    for (int k = 0; k < WORKER_COUNT; ++k) {
        Worker* worker = workers[k];
        if (worker == nullptr || !worker->channel.Started()) continue;
        LoadHold& hold = worker->channel.hold;
        if (hold.Cover()) held = true;
        else if (hold.Busy()) covered = false;
    }
    left_held = held;
    return covered;
}

bool TakeSurvivingLoad() {
    // Both are taken, so that a further table call is the host's own again.
    const bool given = TakeGivenToPool();
    const bool surviving = left_held || given;
    left_held = false;
    return surviving;
}

}  // namespace tandrel
