#include "pool/unload.h"

#include <windows.h>

#include "builds/build_parameters.h"
#include "filter/module_state.h"
#include "pool/worker.h"

namespace tandrel {

bool EndLoadAtFreeLibrary() {
    // Every thread first, so that no filter code runs while any module goes.
    bool at_rest[MAX_WORKERS] = {};
    bool all = true;
    for (int k = 0; k < WORKER_COUNT; ++k) {
        Worker* worker = workers[k];
        if (worker == nullptr) continue;
        at_rest[k] = !worker->channel.Started() ||
                     worker->channel.EndUnderLoaderLock() == ThreadChannel::Ending::AtRest;
        all = all && at_rest[k];
    }
    for (int k = 0; k < WORKER_COUNT; ++k) {
        if (workers[k] == nullptr || !at_rest[k]) continue;
        workers[k]->instance.FreeWithoutExit();
        delete workers[k];
        workers[k] = nullptr;
    }
    if (target_module != nullptr) FreeLibrary(target_module);
    target_module = nullptr;
    return all;
}

}  // namespace tandrel
