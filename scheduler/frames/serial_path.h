#pragma once
#include "host/host_records.h"

namespace tandrel {

// The target's proc on the host thread with the host's own record, as if
// there were no proxy: for frames no worker may take.
Bool32 RunSerial(FilterTable* host_record, FrameRequest* request);

}  // namespace tandrel
