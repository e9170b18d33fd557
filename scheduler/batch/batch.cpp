#include "scheduler/batch/batch.h"

#include <cstring>

#include "builds/build_parameters.h"
#include "diag/run_trace.h"
#include "diag/session_counters.h"
#include "filter/module_state.h"
#include "host/forwarding.h"
#include "host/reserve_negotiation.h"
#include "host/reserve_requests.h"
#include "pool/settings_snapshot.h"
#include "pool/worker.h"
#include "scheduler/frames/frame_slots.h"

namespace tandrel {

namespace {

// Host thread only: the values every worker of the current batch computes with.
SettingsSnapshot settings;

// Fetches frame f + j's source into slot j; false leaves the slot out of the batch.
bool PrepareSlot(int j, FilterTable* host_record, const FrameRequest& request,
                 FrameRequest& slot_request) {
    const int32_t row_bytes = request.row_bytes;
    if (!EnsureSlotRoom(j, SlotBytesFor(request.max_height, row_bytes))) return false;

    slot_request = request;
    slot_request.frame = request.frame + j;
    const void* source = ForwardedGetFrameSized(host_record, slot_request.host_handle,
                                                slot_request.frame, &frame_widths[j],
                                                &frame_heights[j]);
    if (source == nullptr) return false;
    // A source taller than the slot: grow it before anything is written.
    if (!EnsureSlotRoom(j, SlotBytesFor(frame_heights[j], row_bytes))) return false;

    slot_request.work_image = ImageStart(work_buffers[j - 1], row_bytes);
    slot_request.spare_image = ImageStart(spare_buffers[j - 1], row_bytes);
    slot_request.width = frame_widths[j];
    slot_request.height = frame_heights[j];
    std::memcpy(slot_request.work_image, source, ImageBytes(slot_request.height, row_bytes));
    slot_inputs[j - 1].Clear();
    slot_inputs[j - 1].AddSource(slot_request.frame, slot_request.width, slot_request.height, source,
                                 ImageBytes(slot_request.height, row_bytes));
    // Without its source's record a result could never be matched to a request.
    if (!slot_inputs[j - 1].complete) {
        ++session_counters.fell_back_for_memory;
        return false;
    }
    return true;
}

}  // namespace

Bool32 RunBatch(FilterTable* host_record, FrameRequest* request) {
    const int32_t f = request->frame;
    InvalidateCache();
    // Taken before the first host call: serving one worker may let the host
    // change its record while another is about to start.
    settings.Capture(*host_record);

    const void* own_source = ForwardedGetFrameSized(host_record, request->host_handle, f,
                                                    &frame_widths[0], &frame_heights[0]);
    if (own_source != nullptr) {
        request->width = frame_widths[0];
        request->height = frame_heights[0];
        std::memcpy(request->work_image, own_source,
                    ImageBytes(frame_heights[0], request->row_bytes));
    }

    FrameRequest batch_requests[MAX_SLOTS];
    FrameRequest* batch[MAX_SLOTS];
    bool posted[MAX_WORKERS] = {};
    posted[0] = own_source != nullptr;
    // The workers read the host's own images until the batch ends: no more
    // frames at once than the host keeps images for.
    const int width = WorkersWithin(HostKeeps());
    for (int j = 1; j < WORKER_COUNT; ++j) {
        batch[j - 1] = &batch_requests[j - 1];
        posted[j] = j < width && PrepareSlot(j, host_record, *request, batch_requests[j - 1]);
    }
    cache_conditions.Capture(settings, *request);

    int outstanding = 0;
    for (int k = 0; k < WORKER_COUNT; ++k) {
        if (!posted[k]) continue;
        posted[k] = workers[k]->PostRunProc(settings, k == 0 ? request : batch[k - 1]);
        if (posted[k]) ++outstanding;
        else ++session_counters.fell_back_for_memory;
    }
    // Without memory for worker 0's settings the frame asked for is the
    // filter's on this thread, once the others no longer need it.
    const bool zero_refused = own_source != nullptr && !posted[0];

    ThreadChannel* channels[MAX_WORKERS];
    for (int k = 0; k < WORKER_COUNT; ++k) channels[k] = &workers[k]->channel;
    Bool32 results[MAX_WORKERS] = {};
    int32_t asked[MAX_WORKERS] = {};
    while (outstanding > 0) {
        const int i = WaitAnyReply(channels, WORKER_COUNT, INFINITE);
        ThreadChannel& channel = workers[i]->channel;
        channel.WaitReply();
        if (channel.reply_code == ProcDone) {
            results[i] = static_cast<Bool32>(channel.reply_value);
            CountComputed(static_cast<int>(i), workers[i]->proc_args.proc_ticks);
            --outstanding;
        } else if (channel.reply_code == NeedFrame) {
            const int32_t frame = static_cast<int32_t>(channel.reply_value);
            void* image = ForwardedGetFrame(host_record, request->host_handle, frame);
            if (i > 0) slot_inputs[i - 1].AddAsked(frame, image, ImageBytes(frame_heights[i], request->row_bytes));
            ++asked[i];
            channel.Post(FrameReady, image);
        }
    }
    for (int k = 0; k < WORKER_COUNT; ++k) RecordFramesRead(asked[k]);

    // A frame whose proc failed is not cached: the host gets the target's own
    // answer when it asks for it.
    bool keep[MAX_SLOTS] = {};
    // Nor is one whose inputs could not all be listed: none would prove it.
    for (int j = 1; j < WORKER_COUNT; ++j) {
        keep[j - 1] = posted[j] && results[j] != kFalse && slot_inputs[j - 1].complete;
        if (posted[j] && results[j] != kFalse && !slot_inputs[j - 1].complete) ++session_counters.fell_back_for_memory;
    }
    HarvestBatch(batch, keep, *request);

    if (zero_refused) {
        const int64_t started_at = Ticks();
        results[0] = saved_proc(host_record, request);
        const int64_t ended_at = Ticks();
        CountComputed(0, ended_at - started_at);
        TraceSpan(0, TraceWhat::kCompute, request->frame, started_at, ended_at);
    }
    return own_source != nullptr ? results[0] : kFalse;
}

}  // namespace tandrel
