#include "scheduler/serial_path.h"

#include <cstring>

#include "front/forwarding.h"
#include "front/module_state.h"

namespace tandrel {

Bool32 RunSerial(FilterTable* host_record, FrameRequest* request) {
    const void* source = ForwardedGetFrameSized(host_record, request->host_handle, request->frame,
                                                &request->width, &request->height);
    // The target is not run on memory nobody filled.
    if (source == nullptr) return kFalse;
    std::memcpy(request->work_image, source, ImageBytes(request->height, request->row_bytes));
    return saved_proc(host_record, request);
}

}  // namespace tandrel
