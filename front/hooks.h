#pragma once
// The four hooks that GetFilterTable installs in the target's table.
#include "host/host_records.h"

namespace tandrel {

Bool32 __cdecl ProcHook(FilterTable* host_record, FrameRequest* request);
Bool32 __cdecl InitHook(FilterTable* host_record);
Bool32 __cdecl ExitHook(FilterTable* host_record);
Bool32 __cdecl UpdateHook(FilterTable* host_record, Word status);

// Process attach, after own_module is known: creates the workers.
void CreateWorkers();

}  // namespace tandrel
