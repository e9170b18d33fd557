#include "pool/main_module_turn.h"

#include "diag/session_counters.h"
#include "pool/worker.h"

namespace tandrel {

void AwaitMainModuleTurn() {
    // Worker 0's own filter calling its callbacks through its record runs
    // them on its thread, as alone: it must not wait for itself. Before the
    // first frame nothing runs on worker 0.
    const DWORD host_thread = session_counters.host_thread;
    if (host_thread != 0 && GetCurrentThreadId() != host_thread) return;
    Worker* zero = workers[0];
    if (zero == nullptr || !zero->channel.Started() || !zero->channel.Running()) return;
    ThreadChannel* channel = &zero->channel;
    WaitAnyReply(&channel, 1, INFINITE);
}

}  // namespace tandrel
