#pragma once
// The pool's life: the workers made at attach, and the target's init, exit
// and update as the host calls them, for every worker.
#include "host/host_records.h"

namespace tandrel {

// The hooks GetFilterTable installs in the target's table for init, exit and update.
Bool32 __cdecl InitHook(FilterTable* host_record);
Bool32 __cdecl ExitHook(FilterTable* host_record);
Bool32 __cdecl UpdateHook(FilterTable* host_record, Word status);

// Process attach, after own_module is known: creates the workers.
void CreateWorkers();

// True from a complete init to the exit: every worker exists and runs.
bool PoolReady();

// Host thread: an update or exit arrived during the proc call in progress
// and waits for its end.
bool CallsDeferred();

// Host thread: no worker is running; each is gone, or waits for a command or
// for a frame it asked for. A worker that an unload ended inside its frame
// counts as running.
bool WorkersAtRest();

// Carries out, in order, the updates and the exit that arrived while a proc
// call was in progress. Called by ProcHook once the host's table is back and
// in_proc is clear.
void RunDeferredCalls();

}  // namespace tandrel
