// The look-ahead's call for a frame: follow the run, serve what is ready,
// compute what is not, top up the copies.
#include "scheduler/ahead/schedule.h"

#include "diag/ticks.h"
#include "host/forwarding.h"
#include "host/reserve_requests.h"
#include "pool/lifecycle.h"
#include "scheduler/frames/serial_path.h"

namespace tandrel {

AheadSchedule::AheadSchedule(bool verify, int64_t memory_mb) : verify_inputs_(verify) {
    memory_.Choose(memory_mb, verify);
}

void AheadSchedule::Select() { TellKeptFrames(); }

Bool32 AheadSchedule::Serve(FilterTable* host_record, FrameRequest* request) {
    pace_.Heard(request->frame, Microseconds(Ticks()));
    run_.Pace(pace_.Paced());
    const PlayRun::Step step = run_.Classify(request->frame);
    const double strides = run_.StridesFromHead(request->frame);
    if (step == PlayRun::Step::kBegun) memory_.RunBegins();
    BeginCall(host_record, request);
    const int32_t frame = request->frame;
    Bool32 result = kFalse;
    if (!PoolReady() || frame < 0 || frame >= request->frame_count) {
        result = RunSerialTimed(host_record, request);
    } else {
        FollowRun(frame);
        result = ServeInRun(host_record, request);
        TopUpAfterCall();
        CopyResultNow();
        TakeResultCopyReply();
    }
    call_.End();
    pace_.Answered(Microseconds(Ticks()));
    memory_.CountHeldNow(HostReserveCount());
    host_time_.EndCall(step, strides, main_share_);
    return result;
}

void AheadSchedule::BeginCall(FilterTable* host_record, FrameRequest* request) {
    host_time_.BeginCall();
    if (memory_.Follow(*request, offsets_)) ApplyPlan();
    if (memory_.HostShort()) GiveBackForHost();
    AllocateSlots(request->max_height, request->row_bytes, Plan().buffers / 2);
    call_.Begin(host_record, request);
    // Hazard 4 before hazard 2: a copy that asked under other settings or
    // geometry is answered black, not from this request.
    if (PoolReady()) CheckConditions(*host_record, *request);
    CollectReplies();
}

void AheadSchedule::FollowRun(int32_t frame) {
    const int64_t behind = -run_.FromHead(frame);
    const PlayRun::Step step = run_.Follow(frame);
    // The stride follows the run's steps, also within it: the plan with it.
    if (memory_.Strided(offsets_, run_.stride())) ApplyPlan();
    if (step == PlayRun::Step::kBehind && second_stream_.Heard(behind) &&
        memory_.HeardAgain(offsets_, second_stream_.lag()))
        ApplyPlan();
    if (run_.runs_begun() != main_frames_run_) {
        main_frames_.Restart();
        main_frames_run_ = run_.runs_begun();
        paid_before_ = served_in_run_;
        served_in_run_ = false;
        WithdrawLeftBehind();
    }
    // Followed within a run too: what a frame costs changes as the play goes.
    main_every_ = main_share_.Every();
    main_share_measured_ = main_share_.Measured();
    // A run's first frames cost the host thread more than the rest (its new
    // buffers fault page by page): whether it is the limit is judged only on
    // samples from after them, or a heavy filter's plan would change at
    // every start.
    if (run_.Position(frame) >= 2 * WORKER_COUNT + MainShare::kSamples &&
        memory_.HostBound(offsets_, main_share_.HostBoundWithoutCheck(memory_.host_bound())))
        ApplyPlan();
    if (step != PlayRun::Step::kBehind) rests_.CountPlay();
    speculating_ = run_.Playing() && !rests_.Resting() && Plan().copies > 0;
}

// The frame asked for: served if it was computed ahead or served before,
// waited for if a copy computes it, else computed now.
Bool32 AheadSchedule::ServeInRun(FilterTable* host_record, FrameRequest* request) {
    const int32_t frame = request->frame;
    bool served = ServeReady(frame, request) || ServeAgain(frame, request);
    if (!served) ComputeQueuedHere(frame);
    if (!served && InFlight(frame)) {
        // The one wait for a copy: for the frame this call returns.
        ServeUntil([this, frame]() { return !InFlight(frame); }, run_.head());
        served = ServeReady(frame, request);
    }
    served_in_run_ = served_in_run_ || served;
    if (served) return kTrue;
    // Nothing to serve meanwhile: the target runs here, as without us.
    if (!speculating_ && !AnyCopyBusy()) return RunSerialTimed(host_record, request);
    return ComputeOnMain(host_record, request);
}

void AheadSchedule::TopUpAfterCall() {
    TopUp(run_.head());
    // The replies may change what is kept where.
    CopyResultNow();
    // A copy that ended during this call, while the fetches for the others
    // took their time, gets its next frame now, not in the next call. Once
    // only: a frame the filter fails is offered again, and each round of
    // renders would give a failing copy time to end again. Not once an
    // update or exit waits: whatever a copy asks for is thrown away then.
    if (!CallsDeferred() && PlayPaysAhead() && CollectReplies()) TopUp(run_.head());
}

// The target on the host thread, as without us; its time is not the host's.
// The frames it asks for are the host's own images: the host must keep them.
Bool32 AheadSchedule::RunSerialTimed(FilterTable* host_record, FrameRequest* request) {
    const uint32_t calls = ForwardedGetFrameCalls();
    Bool32 result;
    {
        HostTimer timer(kHostSerial);
        const int64_t start = Ticks();
        result = RunSerial(host_record, request);
        host_time_.Waited(Ticks() - start);
    }
    if (memory_.ReadAlone(offsets_, static_cast<int>(ForwardedGetFrameCalls() - calls))) ApplyPlan();
    return result;
}

void AheadSchedule::ApplyPlan() {
    buffers_.SetLimit(Plan().buffers);
    images_.SetLimit(memory_.ImageLimit());
    served_.SetLimit(Plan().served);
    TellKeptFrames();
}

// What the host must keep for the check's second fetches to find: the
// window's sources and the neighbours its filter asks for, and those served
// meanwhile, which the check's fetches make recent again, and for the check
// of a frame asked for again, those fetched until then; fewer if the budget
// cannot afford them.
void AheadSchedule::TellKeptFrames() { SetScheduleKeeps(Plan().host_keeps); }

void AheadSchedule::CheckConditions(const FilterTable& host_record, const FrameRequest& request) {
    if (conditions_valid_ && conditions_.Match(host_record, request)) return;
    NewEpoch(kDropSettingsChanged);
    SettingsSnapshot settings;
    settings.Capture(host_record);
    conditions_.Capture(settings, request);
    conditions_valid_ = true;
}

void AheadSchedule::Settle(DropReason reason) {
    const int64_t start = Ticks();
    // Outside proc: no host call may be made, so a frame asked for is black.
    NewEpoch(reason);
    for (int k = 1; k < WORKER_COUNT; ++k) {
        while (jobs_[k].Busy()) {
            TakeReply(k);
        }
    }
    conditions_valid_ = false;
    host_time_.Settled(Ticks() - start);
}

// The host took room since the last walk and has less than its reserve
// left: the frames computed ahead and those in work are dropped, each copy's
// end waited for (a worker writes its buffers until then), and what the plan
// no longer affords goes back before the host's next frame. A frame a copy
// asks for meanwhile is black: it is dropped. Frames are computed again on
// the host's call, as by the filter alone.
void AheadSchedule::GiveBackForHost() {
    NewEpoch(kDropOther);
    for (int k = 1; k < WORKER_COUNT; ++k)
        while (jobs_[k].Busy()) TakeReply(k);
    ApplyPlan();
    ++session_counters.given_back_for_host;
}

void AheadSchedule::SettleForUpdate() { Settle(kDropSettingsChanged); }

// Slower but safe: the frames in work are waited for and dropped with those
// computed ahead; a frame a copy asks for meanwhile is black (no host call
// may be made now), and a job left waiting for one would never end.
void AheadSchedule::SettleUncovered() {
    NewEpoch(kDropOther);
    for (int k = 1; k < WORKER_COUNT; ++k)
        while (jobs_[k].Busy()) TakeReply(k);
}

// The session ends before they are asked for. A host may keep the plug-in
// loaded after the exit: the memory goes back now, not at unload.
void AheadSchedule::SettleForExit() {
    Settle(kDropLeftBehind);
    buffers_.ReleaseFree();
    images_.ReleaseFree();
    served_.ReleaseMemory();
    second_stream_.Forget();
    const bool forgot = memory_.ForgetHost(offsets_);
    const bool heard = memory_.HeardAgain(offsets_, second_stream_.lag());
    if (forgot || heard) ApplyPlan();
    else TellKeptFrames();
}

}  // namespace tandrel
