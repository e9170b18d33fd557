#pragma once
#include "host/host_records.h"

namespace tandrel {

// Frames f .. f + WORKER_COUNT - 1 at once; returns the target's answer for
// frame f (FALSE if its source could not be had).
Bool32 RunBatch(FilterTable* host_record, FrameRequest* request);

}  // namespace tandrel
