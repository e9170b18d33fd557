// The look-ahead's answers to the host: a frame computed ahead, one served
// before and asked for again, or one worker 0 computes while the host waits.
#include <cstring>

#include "diag/ticks.h"
#include "host/forwarding.h"
#include "pool/worker.h"
#include "scheduler/ahead/schedule.h"

namespace tandrel {

// Whether a frame kept with its inputs may answer this request: its source
// of the size asked, and, with the check, its inputs fetched again and
// unchanged. If not, nothing kept may: a new epoch begins.
bool AheadSchedule::InputsHold(const FrameInputs& inputs, Word host_handle) {
    // The picture may change size with nothing else, and the check may be off.
    if (!inputs.SourceIs(call_.asked_width, call_.asked_height)) {
        NewEpoch(kDropSettingsChanged);
        return false;
    }
    if (!verify_inputs_) return true;
    bool unchanged;
    {
        HostTimer timer(kHostCheck);
        unchanged = inputs.Unchanged(call_.record, host_handle);
    }
    if (!unchanged) {
        // Whatever changed upstream may have reached every frame computed ahead.
        NewEpoch(kDropInputsChanged);
        if (rests_.Failed()) speculating_ = false;  // from this very request on
        return false;
    }
    rests_.Passed();
    return true;
}

// Frames computed ahead are being served in this run, or were in the play a
// seek ended, and pass their checks: more of them will be. A seek after a
// short run, or a failed check, would throw them away, and their sources
// cost the host renders.
bool AheadSchedule::PlayPaysAhead() const {
    return rests_.Passing() && (served_in_run_ || (paid_before_ && run_.Playing()));
}

void AheadSchedule::CopyResult(FrameRequest* request, const PageBuffer& buffer, int32_t width, int32_t height) {
    {
        HostTimer timer(kHostCopy);
        std::memcpy(request->work_image, ImageStart(buffer, request->row_bytes), ImageBytes(height, request->row_bytes));
    }
    request->width = width;
    request->height = height;
}

// Both answer once the result is copied into the host's image, which waits
// for the copies the call hands out (CopyResultNow).
bool AheadSchedule::ServeReady(int32_t frame, FrameRequest* request) {
    const int i = ready_.Find(frame, epoch_);
    if (i == -1) return false;
    const int64_t start = Ticks();
    if (!InputsHold(ready_[i].inputs, request->host_handle)) return false;
    session_counters.served_ahead_ticks += Ticks() - start;
    pending_result_ = PendingResult{PendingResult::From::kReady, i};
    return true;
}

// A frame served before, asked for again.
bool AheadSchedule::ServeAgain(int32_t frame, FrameRequest* request) {
    const int i = served_.Find(frame, epoch_);
    if (i == -1) return false;
    if (!InputsHold(served_[i].inputs, request->host_handle)) return false;
    pending_result_ = PendingResult{PendingResult::From::kServed, i};
    return true;
}

// Worker 0's good result, in the host's image, is copied for a second request.
void AheadSchedule::KeepMainResult(const FrameRequest& request, const void* host_work, const void* host_spare) {
    if (!main_inputs_ready_) return;
    main_inputs_ready_ = false;
    const bool in_host_image = request.work_image == host_work || request.work_image == host_spare;
    if (in_host_image && !(verify_inputs_ && !main_inputs_.complete)) {
        HostTimer timer(kHostCopy);
        served_.KeepCopy(request.frame, epoch_, request.width, request.height, main_inputs_, request.work_image,
                         ImageBytes(request.height, request.row_bytes),
                         SlotBytesFor(jobs_[0].rows, request.row_bytes), request.row_bytes);
    }
    main_inputs_.Clear();
}

// Worker 0 computes the frame the host waits for, on the host's request.
Bool32 AheadSchedule::ComputeOnMain(FilterTable* host_record, FrameRequest* request) {
    const void* source = nullptr;
    {
        HostTimer timer(kHostFetch);
        source = ForwardedGetFrameSized(host_record, request->host_handle, request->frame, &request->width,
                                        &request->height);
    }
    if (source == nullptr) {
        TopUp(run_.head());
        CountAnswer(kFalse);
        return kFalse;
    }
    call_.Seen(request->height, request->row_bytes);
    void* const host_work = request->work_image;
    void* const host_spare = request->spare_image;
    if (!PostMainFrame(request, source)) {
        // The filter on this thread, as alone.
        ++session_counters.fell_back_for_memory;
        return RunSerialTimed(host_record, request);
    }
    AheadJob& zero = jobs_[0];
    main_posted_ = Ticks();
    TopUp(run_.head());
    ServeUntil([&zero]() { return !zero.Busy(); }, run_.head());
    KeepMainResult(*request, host_work, host_spare);
    CountAnswer(zero.result);
    return zero.result;
}

// Worker 0 is handed the host's frame, its source in the host's work image;
// false, with nothing held, if it could not be posted.
bool AheadSchedule::PostMainFrame(FrameRequest* request, const void* source) {
    uint64_t source_digest;
    {
        HostTimer timer(kHostCopy);
        source_digest = CopyWithDigest(request->work_image, source, ImageBytes(request->height, request->row_bytes));
    }
    AheadJob& zero = jobs_[0];
    Hand(zero, *request);
    zero.inputs.Clear();
    zero.inputs.AddSource(request->frame, request->width, request->height, zero.source_bytes, source_digest);
    main_inputs_ready_ = false;
    FetchNeighbours(zero, *request);
    zero.args = ProcArgs{};
    zero.args.request = request;
    zero.args.handed = &zero.handed;
    bool posted;
    {
        HostTimer timer(kHostHandOver);
        posted = workers[0]->PostRunProc(conditions_.settings, &zero.args);
    }
    if (!posted) {
        zero.ReleaseImages(images_);
        zero.inputs.Clear();
        return false;
    }
    zero.state = JobState::Running;
    return true;
}

}  // namespace tandrel
