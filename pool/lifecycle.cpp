// InitHook, UpdateHook and ExitHook: build, refresh and tear down the pool.
#include "pool/lifecycle.h"

#include <new>

#include "builds/build_parameters.h"
#include "front/forwarding.h"
#include "front/hooks.h"
#include "front/module_state.h"
#include "pool/worker.h"
#include "scheduler/frame_slots.h"

namespace tandrel {

namespace {

enum class PoolState { Created, Running, TornDown };
PoolState pool_state = PoolState::Created;
bool pool_complete = false;

struct DeferredUpdate {
    bool pending = false;
    FilterTable* host_record = nullptr;
    Word status = 0;
};
DeferredUpdate deferred_update;

Bool32 CarryOutUpdate(FilterTable* host_record, Word status) {
    const Bool32 result = saved_update(host_record, status);
    InvalidateCache();
    for (int k = 1; k < WORKER_COUNT; ++k) {
        Worker* worker = workers[k];
        if (worker != nullptr && worker->channel.Started())
            worker->SendRunUpdate(host_record, status);
    }
    return result;
}

}  // namespace

void CreateWorkers() {
    for (int k = 0; k < WORKER_COUNT; ++k) workers[k] = new (std::nothrow) Worker;
}

bool PoolReady() { return pool_state == PoolState::Running && pool_complete; }

Bool32 __cdecl InitHook(FilterTable* host_record) {
    const Bool32 result = saved_init != nullptr ? saved_init(host_record) : kTrue;
    // A second init finds the pool running (or gone): it is built once only.
    if (pool_state != PoolState::Created) return result;
    pool_state = PoolState::Running;

    pool_complete = true;
    for (int k = 0; k < WORKER_COUNT; ++k) {
        Worker* worker = workers[k];
        if (worker == nullptr) {
            pool_complete = false;
            continue;
        }
        worker->channel.StartThread(worker);
        if (k == 0) {
            worker->instance.SetupFromHost(host_record, worker);
        } else {
            worker->instance.SetupFromCopy(k, worker);
            worker->SendRunInit();
        }
    }
    return result;
}

Bool32 __cdecl UpdateHook(FilterTable* host_record, Word status) {
    if (in_proc) {
        // Workers may be busy: keep the latest update for when the call ends.
        deferred_update = DeferredUpdate{true, host_record, status};
        return kTrue;
    }
    return CarryOutUpdate(host_record, status);
}

void RunDeferredUpdate() {
    if (!deferred_update.pending || in_proc) return;
    const DeferredUpdate update = deferred_update;
    deferred_update = DeferredUpdate{};
    CarryOutUpdate(update.host_record, update.status);
}

Bool32 __cdecl ExitHook(FilterTable* host_record) {
    const Bool32 result = saved_exit != nullptr ? saved_exit(host_record) : kTrue;
    for (int k = 0; k < WORKER_COUNT; ++k) {
        Worker* worker = workers[k];
        if (worker == nullptr) continue;
        // An exit without an init finds channels that never started.
        if (worker->channel.Started()) worker->channel.StopThread();
        worker->instance.Unload();
        delete worker;
        workers[k] = nullptr;
    }
    pool_state = PoolState::TornDown;
    return result;
}

}  // namespace tandrel
