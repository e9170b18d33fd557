// The per-frame hook: a hit from the cache, the target run here, or a batch.
#include <cstring>

#include "builds/build_parameters.h"
#include "front/forwarding.h"
#include "front/hooks.h"
#include "front/module_state.h"
#include "pool/lifecycle.h"
#include "scheduler/batch.h"
#include "scheduler/frame_slots.h"

namespace tandrel {

namespace {

int FindServableFrame(const FilterTable& host_record, const FrameRequest& request) {
    const int j = FindCachedFrame(request.frame);
    if (j == -1 || !cache_conditions.Match(host_record, request)) return -1;
    return j;
}

void ServeHit(int j, FrameRequest* request) {
    std::memcpy(request->work_image, ImageStart(work_buffers[j - 1], request->row_bytes),
                ImageBytes(frame_heights[j], request->row_bytes));
    request->width = frame_widths[j];
    request->height = frame_heights[j];
}

bool BatchFits(const FrameRequest& request) {
    // Wide arithmetic: a frame number near the top must not wrap into a batch.
    return PoolReady() &&
           static_cast<int64_t>(request.frame) + (WORKER_COUNT - 1) < request.frame_count;
}

Bool32 RunSerial(FilterTable* host_record, FrameRequest* request) {
    InvalidateCache();
    const void* source = ForwardedGetFrameSized(host_record, request->host_handle, request->frame,
                                                &request->width, &request->height);
    // The target is not run on memory nobody filled.
    if (source == nullptr) return kFalse;
    std::memcpy(request->work_image, source, ImageBytes(request->height, request->row_bytes));
    return saved_proc(host_record, request);
}

}  // namespace

Bool32 __cdecl ProcHook(FilterTable* host_record, FrameRequest* request) {
    auto reserve = reinterpret_cast<ReserveFramesService>(
        host_record->services->slot[SLOT_RESERVE_FRAMES]);
    reserve(host_record, request->max_width, request->max_height, WORKER_COUNT + 1, 0);
    AllocateSlots(request->max_height, request->row_bytes);

    saved_record = host_record;
    saved_services = host_record->services;
    host_record->services = &ForwardingServices;
    in_proc = true;

    Bool32 result = kFalse;
    const int j = FindServableFrame(*host_record, *request);
    if (j != -1) {
        ServeHit(j, request);
        result = kTrue;
    } else if (BatchFits(*request)) {
        result = RunBatch(host_record, request);
    } else {
        result = RunSerial(host_record, request);
    }

    host_record->services = saved_services;
    in_proc = false;
    RunDeferredUpdate();
    return result;
}

}  // namespace tandrel
