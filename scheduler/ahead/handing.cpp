// The look-ahead hands the copies the next frames of the run: each with its
// source and the neighbours its filter asks for copied into buffers of ours,
// posted to an idle copy or queued behind a busy one.
#include "diag/run_trace.h"
#include "diag/ticks.h"
#include "host/forwarding.h"
#include "pool/lifecycle.h"
#include "pool/worker.h"
#include "scheduler/ahead/schedule.h"

namespace tandrel {

void AheadSchedule::TopUp(int32_t from) {
    // An update or exit waits for the end of this call: anything handed out
    // now would be computed with settings about to change, and delay it.
    // Settings without memory for their values cannot be handed to anyone.
    if (!speculating_ || !conditions_.settings.complete) return;
    from = PacedFrom(from);
    for (int k = 1; k <= Plan().copies; ++k) {
        // Dispatch's own fetches may bring an update or exit too.
        if (CallsDeferred()) return;
        if (jobs_[k].Busy()) continue;
        const int32_t frame = NextFrameAhead(from, call_.request->frame_count);
        if (frame == -1 || !Dispatch(k, jobs_[k], HandOver::kPost, frame)) return;
    }
    // Then a job behind each busy one, so that a copy that ends while the
    // host thread is away goes on at once (hazard 7).
    if (!PlayPaysAhead()) return;
    // Each frame handed out takes a copy out of the choice, or a frame out of
    // the window: the loop ends.
    for (;;) {
        if (CallsDeferred()) return;
        // Before the choice, for every copy: one that has answered meanwhile
        // is idle, and goes before any that is still computing.
        for (int k = 1; k <= Plan().copies; ++k) TakeAnyReply(k);
        // An answer taken may have called the host, which may have sent an update or exit.
        if (CallsDeferred()) return;
        const int k = CopyFreeingFirst();
        if (k == 0) return;
        const HandOver how = jobs_[k].Busy() ? HandOver::kQueue : HandOver::kPost;
        const int32_t frame = NextFrameAhead(from, call_.request->frame_count);
        if (frame == -1 || !Dispatch(k, how == HandOver::kPost ? jobs_[k] : jobs_.Next(k), how, frame)) return;
    }
}

// An idle copy, else the busy one whose frame began first with room behind
// it; 0 if none.
int AheadSchedule::CopyFreeingFirst() {
    int order[MAX_WORKERS];
    const int count = freeing_.Order(Plan().copies, order);
    for (int i = 0; i < count; ++i)
        if (!jobs_[order[i]].Busy()) return order[i];
    for (int i = 0; i < count; ++i) {
        const int k = order[i];
        const AheadJob& now = jobs_[k];
        if (now.state == JobState::Running && now.epoch == epoch_ && !jobs_.Next(k).Busy() &&
            workers[k]->channel.Running())
            return k;
    }
    return 0;
}

// A copy that ended while the frames before it were fetched (each fetch may
// render): its reply is taken now, and it is posted the next frame rather
// than passed over for one still computing. Not while the answer's copy is
// pending: a reply may replan, and a smaller plan frees frames served, the
// one being copied among them; the replies wait for the copy then.
void AheadSchedule::TakeAnyReply(int k) {
    if (pending_result_.from != PendingResult::From::kNone) return;
    const AheadJob& job = jobs_[k];
    if (!job.Busy() || job.state == JobState::WaitingForFrame) return;
    const ThreadChannel& channel = workers[k]->channel;
    if (!(channel.HasReplied() || channel.TookNext())) return;
    TakeReply(k);
    AnswerWaitingJobs();
}

// A host keeping time waits for worker 0's frame a whole filter's time, and
// drops the frames due meanwhile; the copies' frames it waits for less. Once
// they alone keep its pace worker 0 takes none; short of it, its share keeps
// up the frames a second.
bool AheadSchedule::Mine(int32_t frame) {
    if (run_.paced()) {
        const double filter_us = main_share_.FilterMicroseconds();
        const double copies_fps = filter_us > 0 ? Plan().copies * 1e6 / filter_us : 0;
        if (copies_fps >= kPaceMargin * pace_.FramesPerSecond()) return false;
    }
    return main_frames_.Mine(run_.Position(frame), main_every_, main_share_measured_);
}

bool AheadSchedule::InFlight(int32_t frame) {
    for (int k = 1; k < WORKER_COUNT; ++k) {
        for (const AheadJob* job : {&jobs_[k], &jobs_.Next(k)})
            if (job->Busy() && job->state != JobState::Doomed && job->epoch == epoch_ && job->frame == frame)
                return true;
    }
    return false;
}

bool AheadSchedule::AnyCopyBusy() {
    for (int k = 1; k < WORKER_COUNT; ++k)
        if (jobs_[k].Busy()) return true;
    return false;
}

// A host keeping time asks next for the frame due once worker 0's frame of
// this call is done and its own work after it: it drops those before it, and
// a copy handed one would compute it for nothing. From the frame before the
// one due; a frame it asks for sooner is waited for less on a copy than
// computed anew, so none other is skipped.
int32_t AheadSchedule::PacedFrom(int32_t from) {
    if (!run_.paced() || !jobs_[0].Busy()) return from;
    const double ends =
        Microseconds(main_posted_) + main_share_.FilterMicroseconds() + pace_.HostMicroseconds();
    const int64_t before = pace_.Due(ends) - run_.direction();
    if ((before - from) * run_.direction() <= 0 || before < 0 || before >= call_.request->frame_count) return from;
    return static_cast<int32_t>(before);
}

// The next frame of the run a copy may take, or -1.
int32_t AheadSchedule::NextFrameAhead(int32_t from, int32_t frame_count) {
    for (int i = 1; i <= Plan().window; ++i) {
        const int64_t g = run_.Ahead(from, i);
        if (g < 0 || g >= frame_count) return -1;
        const int32_t frame = static_cast<int32_t>(g);
        if (Mine(frame) || InFlight(frame) || ready_.Find(frame, epoch_) != -1 || served_.Find(frame, epoch_) != -1)
            continue;
        if (sourceless_known_ && frame == sourceless_frame_) continue;
        return frame;
    }
    return -1;
}

// A buffer for new work; finished frames the run has left behind make room.
// Those just behind the head, as far back as a second request reaches, are
// not left behind: a chain's second stream asks for them, also those its
// first stream skipped, and it may do so before it has asked again for any
// frame. The cost, for a lone plug-in, is that a short seek forward within
// the window leaves the frames skipped holding buffers until play moves
// that far on. Nor is the frame asked for left behind: it may have just
// arrived while the host thread waited for it. A host keeping time goes
// back for none it dropped (a step back ends its pace): behind the head,
// they would hold the buffers its next frames need.
int AheadSchedule::TakeBuffer(uint32_t bytes) {
    const int32_t asked = call_.request->frame;
    const auto stays = [this, asked](int32_t frame, uint64_t of_epoch) {
        if (of_epoch != epoch_) return false;
        if (frame == asked || run_.InWindow(frame, asked, Plan().window)) return true;
        if (run_.paced()) return false;
        return run_.AroundHead(frame, kSecondRequestReach, Plan().window);
    };
    for (;;) {
        const int index = buffers_.Take(bytes);
        if (index != AheadBuffers::kNoneFree) return index;
        // The answer's buffer is free once its copy is made: before any frame
        // is dropped, though then seldom beside a render.
        if (pending_result_.from == PendingResult::From::kReady) {
            CopyResultNow();
            continue;
        }
        if (!ready_.DropOne(stays)) return index;
    }
}

// Fetched with the source: the frames the filter's latest frame asked for,
// relative to this one, within the clip. A copy's request for one of them is
// then answered on its own thread. Returns the ticks the host's fetches took.
int64_t AheadSchedule::FetchNeighbours(AheadJob& job, const FrameRequest& request) {
    int64_t fetching = 0;
    for (int i = 0; i < offsets_.count(); ++i) {
        const int64_t g = static_cast<int64_t>(request.frame) + offsets_[i];
        if (g < 0 || g >= request.frame_count) continue;
        const void* host_image = nullptr;
        {
            HostTimer timer(kHostFetch);
            const int64_t start = Ticks();
            host_image = ForwardedGetFrame(call_.record, request.host_handle, static_cast<int32_t>(g));
            fetching += Ticks() - start;
        }
        // A frame the host gave nothing for, or that there is no memory to
        // copy, is asked for the usual way, if at all.
        if (host_image == nullptr) continue;
        HostTimer timer(kHostCopy);
        job.AddCopy(images_, static_cast<int32_t>(g), host_image, call_.image_bytes, false);
    }
    return fetching;
}

void AheadSchedule::Hand(AheadJob& job, const FrameRequest& request) {
    job.rows = request.height > request.max_height ? request.height : request.max_height;
    job.row_bytes = request.row_bytes;
    job.source_bytes = ImageBytes(request.height, request.row_bytes);
    job.frame = request.frame;
    job.epoch = epoch_;
    job.ReleaseImages(images_);
}

// Hands frame to copy k as job, posted or queued behind the copy's job in
// work; false if nothing more should be handed out now.
bool AheadSchedule::Dispatch(int k, AheadJob& job, HandOver how, int32_t frame) {
    bool spare_handed_on = false;
    if (!TakeJobBuffers(k, job, how, &spare_handed_on)) return false;
    job.request = *call_.request;
    job.request.frame = frame;
    int64_t fetching = 0;
    const SourceFetch fetched = FetchJobSource(k, job, frame, spare_handed_on, &fetching);
    // The host renders whichever of the frame's fetches is new to it: for a
    // filter that reads the next frame, that one's, not the source's.
    if (fetched == SourceFetch::kCopied) fetching += FetchNeighbours(job, job.request);
    fetch_covers_copy_.Fetched(fetching);
    // A frame with no source is worker 0's to answer; the others may still be handed out.
    if (fetched != SourceFetch::kCopied) return fetched == SourceFetch::kNone;
    if (CallsDeferred()) {
        // Came from inside one of those fetches: nothing to compute now.
        job.ReleaseImages(images_);
        GiveBuffers(job);
        return false;
    }
    return PostJob(k, job, how);
}

// A work and a spare buffer of the picture's maximum size. Queued, a job
// takes its spare from the job before it, if that one's fit it
// (pool/spare_hand_on.h).
bool AheadSchedule::TakeJobBuffers(int k, AheadJob& job, HandOver how, bool* spare_handed_on) {
    const FrameRequest& host_request = *call_.request;
    const int32_t row_bytes = host_request.row_bytes;
    const uint32_t bytes = SlotBytesFor(host_request.max_height, row_bytes);
    job.work = TakeBuffer(bytes);
    const AheadJob& before = jobs_[k];
    *spare_handed_on = how == HandOver::kQueue && before.row_bytes == row_bytes &&
                       buffers_[before.work].size >= bytes && buffers_[before.spare].size >= bytes;
    job.spare = job.work < 0 || *spare_handed_on ? -1 : TakeBuffer(bytes);
    if (job.work == AheadBuffers::kNoMemory || job.spare == AheadBuffers::kNoMemory)
        ++session_counters.fell_back_for_memory;
    if (job.work >= 0 && (job.spare >= 0 || *spare_handed_on)) return true;
    GiveBuffers(job);
    return false;
}

// The job's source fetched and copied into its work buffer, with its digest;
// unless so, its buffers are given back.
AheadSchedule::SourceFetch AheadSchedule::FetchJobSource(int k, AheadJob& job, int32_t frame,
                                                         bool spare_handed_on, int64_t* fetching) {
    FrameRequest& request = job.request;
    const int32_t row_bytes = request.row_bytes;
    const void* source = nullptr;
    // Worker 0 copies the answer meanwhile: a frame ahead is one the host renders.
    HandOverResultCopy();
    {
        HostTimer timer(kHostFetch);
        const int64_t start = Ticks();
        source = ForwardedGetFrameSized(call_.record, request.host_handle, frame, &request.width, &request.height);
        *fetching = Ticks() - start;
    }
    if (source == nullptr) {
        // The host's answer for it is FALSE without the target: worker 0 gives it.
        GiveBuffers(job);
        sourceless_known_ = true;
        sourceless_frame_ = frame;
        return SourceFetch::kNone;
    }
    call_.Seen(request.height, row_bytes);
    const uint32_t needed = SlotBytesFor(request.height, row_bytes);
    // A spare still to come from the job before must be as large already: its
    // buffers are taken, and a taken buffer never moves (pool/spare_hand_on.h).
    // A source taller than them has the job take a spare of its own.
    const AheadJob& before = jobs_[k];
    if (spare_handed_on && needed != 0 &&
        (buffers_[before.work].size < needed || buffers_[before.spare].size < needed)) {
        spare_handed_on = false;
        job.spare = TakeBuffer(needed);
        if (job.spare == AheadBuffers::kNoMemory) ++session_counters.fell_back_for_memory;
        if (job.spare < 0) {
            GiveBuffers(job);
            return SourceFetch::kCannot;
        }
    }
    // A source taller than the buffers: grow them before anything is written.
    for (int index : {job.work, job.spare})
        if (index >= 0 && needed != 0 && buffers_[index].size < needed) buffers_[index].EnsureSize(needed);
    if (needed == 0 || buffers_[job.work].size < needed || (!spare_handed_on && buffers_[job.spare].size < needed)) {
        if (needed != 0) ++session_counters.fell_back_for_memory;
        GiveBuffers(job);
        return SourceFetch::kCannot;
    }
    request.work_image = ImageStart(buffers_[job.work], row_bytes);
    // Null: the worker fills it in as it starts the job (pool/spare_hand_on.h).
    request.spare_image = spare_handed_on ? nullptr : ImageStart(buffers_[job.spare], row_bytes);
    Hand(job, request);
    job.inputs.Clear();
    {
        HostTimer timer(kHostCopy);
        job.inputs.AddSource(frame, request.width, request.height, job.source_bytes,
                             CopyWithDigest(request.work_image, source, job.source_bytes));
    }
    if (job.inputs.complete) return SourceFetch::kCopied;
    // Its result could never be proved, nor its source's size known.
    ++session_counters.fell_back_for_memory;
    GiveBuffers(job);
    return SourceFetch::kCannot;
}

bool AheadSchedule::PostJob(int k, AheadJob& job, HandOver how) {
    job.args = ProcArgs{};
    job.args.request = &job.request;
    job.args.handed = &job.handed;
    HostTimer timer(kHostHandOver);
    if (TraceOn()) {
        const int64_t now = Ticks();
        TraceSpan(k, TraceWhat::kHanded, job.request.frame, now, now);
    }
    if (how == HandOver::kQueue) {
        job.state = JobState::Queued;
        workers[k]->QueueRunProc(&job.args);
        return true;
    }
    if (workers[k]->PostRunProc(conditions_.settings, &job.args)) {
        job.state = JobState::Running;
        freeing_.Began(k, Ticks());
        return true;
    }
    ++session_counters.fell_back_for_memory;
    job.ReleaseImages(images_);
    GiveBuffers(job);
    return false;
}

}  // namespace tandrel
