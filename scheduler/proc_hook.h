#pragma once
// The hook GetFilterTable installs in the target's table for proc: each frame
// the host asks for, from the serial path or from the chosen schedule.
#include "host/host_records.h"

namespace tandrel {

Bool32 __cdecl ProcHook(FilterTable* host_record, FrameRequest* request);

}  // namespace tandrel
