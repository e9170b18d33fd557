/*
 * Fetches the frame's source through the host, copies it into the request's work image and runs
 * saved_proc on the calling thread. The fetch writes width and height into the request, so it must
 * come before the copy, whose length follows from that height.
 */
#include "scheduler/frames/serial_path.h"

#include <cstring>

#include "diag/run_trace.h"
#include "diag/session_counters.h"
#include "filter/module_state.h"
#include "host/forwarding.h"

namespace tandrel {

Bool32 RunSerial(FilterTable* host_record, FrameRequest* request) {
    const void* source = ForwardedGetFrameSized(host_record, request->host_handle, request->frame,
                                                &request->width, &request->height);
    // The target is not run on memory nobody filled.
    if (source == nullptr) {
        CountAnswer(kFalse);
        return kFalse;
    }
    std::memcpy(request->work_image, source, ImageBytes(request->height, request->row_bytes));
    const int64_t started_at = Ticks();
    const Bool32 result = saved_proc(host_record, request);
    const int64_t ended_at = Ticks();
    // A proc that returned false is timed and counted as computed as well; its result shows only
    // in the answer counted below.
    CountComputed(0, ended_at - started_at);
    TraceSpan(0, TraceWhat::kCompute, request->frame, started_at, ended_at);
    CountAnswer(result);
    return result;
}

}  // namespace tandrel
