// The lock-step batch: a miss computes frames f .. f + WORKER_COUNT - 1 at
// once and waits for all of them; the next requests are hits.
#include "scheduler/batch/schedule.h"

#include <cstring>

#include "builds/build_parameters.h"
#include "diag/session_counters.h"
#include "host/forwarding.h"
#include "host/reserve_negotiation.h"
#include "host/reserve_requests.h"
#include "pool/lifecycle.h"
#include "scheduler/batch/batch.h"
#include "scheduler/frames/frame_slots.h"
#include "scheduler/frames/serial_path.h"

namespace tandrel {

namespace {

// The picture may change size with nothing else: the host's request gives
// the frame's size as its source has it now.
bool PictureResized(const FrameRequest& request) {
    const int j = FindCachedFrame(request.frame);
    return j != -1 && !slot_inputs[j - 1].SourceIs(request.width, request.height);
}

int FindServableFrame(const FilterTable& host_record, const FrameRequest& request) {
    const int j = FindCachedFrame(request.frame);
    if (j == -1 || !cache_conditions.Match(host_record, request) || PictureResized(request)) return -1;
    return j;
}

void ServeHit(int j, FrameRequest* request) {
    std::memcpy(request->work_image, ImageStart(work_buffers[j - 1], request->row_bytes),
                ImageBytes(frame_heights[j], request->row_bytes));
    request->width = frame_widths[j];
    request->height = frame_heights[j];
    cache_served[j - 1] = true;
    ++session_counters.served_ahead;
}

// The frames cached and never served are dropped for reason.
void DropCache(DropReason reason) {
    CountDropped(reason, UnservedCachedFrames());
    InvalidateCache();
}

}  // namespace

bool BatchFits(const FrameRequest& request) {
    // Wide arithmetic: a frame number near the top must not wrap into a batch.
    // A negative frame is the host's to ask for, the target's to answer.
    return PoolReady() && request.frame >= 0 &&
           static_cast<int64_t>(request.frame) + (WORKER_COUNT - 1) < request.frame_count;
}

Bool32 BatchSchedule::Serve(FilterTable* host_record, FrameRequest* request) {
    // Slots beyond the copies the budget affords hold nothing from now on.
    if (memory_.Follow(*request)) ReleaseSlotsFrom(memory_.copies() + 1);
    const Bool32 result = ServeFrame(host_record, request);
    // What the filter read in this frame counts before the host next hears
    // what to keep, at the start of the next call.
    if (memory_.Follow(*request)) ReleaseSlotsFrom(memory_.copies() + 1);
    memory_.CountHeldNow(HostReserveCount());
    return result;
}

Bool32 BatchSchedule::ServeFrame(FilterTable* host_record, FrameRequest* request) {
    // The session's first frame is the filter's alone; the copies a batch
    // affords are known once it has shown what it reads.
    if (target_has_run_) AllocateSlots(request->max_height, request->row_bytes, memory_.copies());
    const int j = FindServableFrame(*host_record, *request);
    if (j != -1) {
        const int64_t start = Ticks();
        if (!verify_ || slot_inputs[j - 1].Unchanged(host_record, request->host_handle)) {
            ServeHit(j, request);
            session_counters.served_ahead_ticks += Ticks() - start;
            return kTrue;
        }
        ++session_counters.checks_failed;
        // An edit upstream may have reached every frame of the batch.
        DropCache(kDropInputsChanged);
    }
    // Whatever is still cached is not what the host asks for: stale, or left
    // behind by the run.
    DropCache(cache_conditions.Match(*host_record, *request) && !PictureResized(*request) ? kDropLeftBehind
                                                                                         : kDropSettingsChanged);
    // The session's first frame runs alone: until the target has asked the
    // host to keep frames, nobody knows how many N workers at once need.
    if (BatchFits(*request) && target_has_run_ && WorkersWithin(HostKeeps()) > 1) {
        const Bool32 result = RunBatch(host_record, request);
        CountAnswer(result);
        return result;
    }
    target_has_run_ = true;
    const uint32_t calls = ForwardedGetFrameCalls();
    const Bool32 result = RunSerial(host_record, request);
    // What the target asked for alone: each worker of a batch holds as much.
    RecordFramesRead(static_cast<int32_t>(ForwardedGetFrameCalls() - calls));
    return result;
}

void BatchSchedule::SettleForUpdate() { DropCache(kDropSettingsChanged); }

void BatchSchedule::SettleForExit() { DropCache(kDropLeftBehind); }

// A batch's workers end within the call that hands them out.
void BatchSchedule::SettleUncovered() {}

}  // namespace tandrel
