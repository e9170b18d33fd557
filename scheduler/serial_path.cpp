/*
 * Computes one frame on the calling thread: fetches the source, copies it into the work image and
 * runs the target's saved proc on the request, counting the answer whether or not there was a
 * source.
 */
#include "scheduler/serial_path.h"

#include <cstring>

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
    // Started after fetch and copy, so the time counted is the target's alone.
    const int64_t started_at = Ticks();
    const Bool32 result = saved_proc(host_record, request);
    CountComputed(0, Ticks() - started_at);
    CountAnswer(result);
    return result;
}

}  // namespace tandrel
