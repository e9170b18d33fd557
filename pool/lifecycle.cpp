// InitHook, UpdateHook and ExitHook: build, refresh and tear down the pool.
#include "pool/lifecycle.h"

#include <new>

#include "builds/build_parameters.h"
#include "diag/session_counters.h"
#include "diag/session_report.h"
#include "filter/module_state.h"
#include "host/forwarding.h"
#include "pool/main_module_turn.h"
#include "pool/result_keeper.h"
#include "pool/settings_snapshot.h"
#include "pool/worker.h"

namespace tandrel {

namespace {

enum class PoolState { Created, Running, TornDown };
PoolState pool_state = PoolState::Created;
bool pool_complete = false;

ResultKeeper* result_keeper = nullptr;

// Update and exit called by the host from inside a service during proc, kept
// in order for when the call ends: workers may be busy until then.
struct DeferredCall {
    enum Kind { Update, Exit } kind;
    FilterTable* host_record;
    Word status;
};
// A host that calls update this often within one proc call is not expected;
// should it happen, the oldest updates are dropped and the order of what is
// kept holds. An exit is never dropped.
constexpr int kDeferredCapacity = 64;
DeferredCall deferred_calls[kDeferredCapacity];
int deferred_count = 0;

void Defer(DeferredCall call) {
    if (deferred_count == kDeferredCapacity) {
        int oldest_update = 0;
        while (oldest_update < deferred_count && deferred_calls[oldest_update].kind != DeferredCall::Update)
            ++oldest_update;
        if (oldest_update == deferred_count) return;  // only exits: a second one adds nothing
        for (int i = oldest_update + 1; i < deferred_count; ++i) deferred_calls[i - 1] = deferred_calls[i];
        --deferred_count;
    }
    deferred_calls[deferred_count++] = call;
}

Bool32 CarryOutUpdate(FilterTable* host_record, Word status) {
    const Bool32 result = saved_update(host_record, status);
    BlameStaleDrops(kDropSettingsChanged);  // what the schedule drops as it settles
    if (result_keeper != nullptr) result_keeper->SettleForUpdate();
    SettingsSnapshot settings;
    settings.Capture(*host_record);
    for (int k = 1; k < WORKER_COUNT; ++k) {
        Worker* worker = workers[k];
        // A copy that missed an update may compute from state the filter
        // alone no longer has: from now on the filter alone computes.
        if (worker != nullptr && worker->channel.Started() && !worker->SendRunUpdate(settings, status)) {
            pool_complete = false;
            ++session_counters.fell_back_for_memory;
        }
    }
    return result;
}

// on_frame_path: inside the host's call for a frame, which must not wait for
// the report's file; it is then written at unload.
Bool32 CarryOutExit(FilterTable* host_record, bool on_frame_path) {
    const Bool32 result = saved_exit != nullptr ? saved_exit(host_record) : kTrue;
    BlameStaleDrops(kDropLeftBehind);  // the session ends before they are asked for
    if (result_keeper != nullptr && pool_state == PoolState::Running) result_keeper->SettleForExit();
    for (int k = 0; k < WORKER_COUNT; ++k) {
        Worker* worker = workers[k];
        if (worker == nullptr) continue;
        // An exit without an init finds channels that never started.
        if (worker->channel.Started()) worker->channel.StopThread();
        // One left to this thread by a worker that ended within this call.
        worker->channel.hold.GiveBackAtRest();
        worker->instance.Unload();
        delete worker;
        workers[k] = nullptr;
    }
    pool_state = PoolState::TornDown;
    if (!on_frame_path) WriteSessionReport();
    return result;
}

}  // namespace

void SetResultKeeper(ResultKeeper* keeper) { result_keeper = keeper; }

void CreateWorkers() {
    for (int k = 0; k < WORKER_COUNT; ++k) {
        workers[k] = new (std::nothrow) Worker;
        if (workers[k] != nullptr) workers[k]->lane = k;
    }
}

bool CallsDeferred() { return deferred_count > 0; }

bool PoolReady() { return pool_state == PoolState::Running && pool_complete; }

bool WorkersAtRest() {
    for (int k = 0; k < WORKER_COUNT; ++k) {
        const Worker* worker = workers[k];
        // Also a worker the unload had to end inside its frame: its channel is
        // closed, and its command never answered.
        if (worker != nullptr && worker->channel.Running()) return false;
    }
    return true;
}

Bool32 __cdecl InitHook(FilterTable* host_record) {
    // From inside a service, worker 0 may be computing in the main module.
    AwaitMainModuleTurn();
    const Bool32 result = saved_init != nullptr ? saved_init(host_record) : kTrue;
    // A second init finds the pool running (or gone): it is built once only.
    if (pool_state != PoolState::Created) return result;
    pool_state = PoolState::Running;

    pool_complete = true;
    for (int k = 0; k < WORKER_COUNT; ++k) {
        Worker* worker = workers[k];
        if (worker == nullptr) {
            // The heap could not make it as the plug-in loaded: as good as a
            // thread the system refused, and said so.
            if (pool_complete) session_counters.workers_not_started = WORKER_COUNT - k;
            pool_complete = false;
            continue;
        }
        // A system with no room for another thread leaves the session to the
        // filter alone, on the host thread: slower, never a box. The workers
        // after it are not started, so that their copies take no memory.
        if (!pool_complete) continue;
        if (!worker->channel.StartThread(worker)) {
            pool_complete = false;
            session_counters.workers_not_started = WORKER_COUNT - k;
            continue;
        }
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
        Defer({DeferredCall::Update, host_record, status});
        return kTrue;
    }
    return CarryOutUpdate(host_record, status);
}

Bool32 __cdecl ExitHook(FilterTable* host_record) {
    // Busy workers cannot be stopped under the proc call that uses them. The
    // host hears TRUE now; the target's own exit runs when the call ends.
    if (in_proc) {
        Defer({DeferredCall::Exit, host_record, 0});
        return kTrue;
    }
    return CarryOutExit(host_record, false);
}

void RunDeferredCalls() {
    if (in_proc) return;
    // Each call may be followed by more deferred calls only from a later proc.
    for (int i = 0; i < deferred_count; ++i) {
        const DeferredCall call = deferred_calls[i];
        if (call.kind == DeferredCall::Update) CarryOutUpdate(call.host_record, call.status);
        else CarryOutExit(call.host_record, true);
    }
    deferred_count = 0;
}

}  // namespace tandrel
