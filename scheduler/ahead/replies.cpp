// The workers' replies: a frame ended, passed to the job queued behind it,
// or a request for a frame, answered inside the host's call.
#include "diag/ticks.h"
#include "host/forwarding.h"
#include "pool/lifecycle.h"
#include "pool/spare_hand_on.h"
#include "pool/worker.h"
#include "scheduler/ahead/schedule.h"

namespace tandrel {

namespace {

bool IsCopy(int k) { return k > 0; }

}  // namespace

bool AheadSchedule::ResultFits(const AheadJob& job) {
    const FrameRequest& result = job.request;
    const int32_t row_bytes = result.row_bytes;
    const bool in_work = result.work_image == ImageStart(buffers_[job.work], row_bytes);
    const bool in_spare = result.work_image == ImageStart(buffers_[job.spare], row_bytes);
    const uint32_t room = SlotBytesFor(result.height, row_bytes);
    const uint32_t size = in_work ? buffers_[job.work].size : buffers_[job.spare].size;
    return (in_work || in_spare) && room != 0 && room - MARGIN_LINES * row_bytes <= size;
}

void AheadSchedule::LearnOffsets(const AheadJob& job) {
    offsets_.StartFrame();
    for (const HandedFrame& item : job.handed_items)
        if (item.asked) offsets_.Asked(static_cast<int32_t>(static_cast<int64_t>(item.frame) - job.frame));
    offsets_.EndFrame();
    if (memory_.Learnt(offsets_)) ApplyPlan();
}

// Every path of a job's end gives back all it owns.
void AheadSchedule::Finish(int k) {
    AheadJob& job = jobs_[k];
    const bool doomed = job.state == JobState::Doomed || job.epoch != epoch_;
    if (!doomed) LearnOffsets(job);
    // The target's own time on its thread: what the host thread did meanwhile
    // for the others is not the filter's.
    if (!doomed && job.result != kFalse) main_share_.FilterTime(Microseconds(job.args.proc_ticks));
    if (!IsCopy(k) && !doomed && job.result != kFalse) {
        job.CollectInputs();
        main_inputs_.TakeFrom(job.inputs);
        main_inputs_ready_ = true;
    }
    if (IsCopy(k)) {
        const int kept = KeepCopyResult(job, doomed);
        if (job.result != kFalse && kept == -1) CountUnkept(doomed);
        if (job.work != kept && job.work != job.passed_on) buffers_.Give(job.work);
        if (job.spare != kept && job.spare != job.passed_on) buffers_.Give(job.spare);
        job.work = job.spare = job.passed_on = -1;
    }
    job.inputs.Clear();
    job.ReleaseImages(images_);
    job.state = JobState::Idle;
}

// A copy's good result is kept, ready to be asked for: the buffer it is in,
// or -1 if it is not kept.
int AheadSchedule::KeepCopyResult(AheadJob& job, bool doomed) {
    if (doomed || job.result == kFalse || !ResultFits(job)) return -1;
    const bool in_work = job.request.work_image == ImageStart(buffers_[job.work], job.request.row_bytes);
    const int buffer = in_work ? job.work : job.spare;
    job.CollectInputs();
    // An input that could not be listed could not be proved unchanged.
    if (verify_inputs_ && !job.inputs.complete) {
        ++session_counters.fell_back_for_memory;
        return -1;
    }
    // There is an entry for every buffer; should none be free, the result is
    // dropped rather than its buffer lost.
    return ready_.Keep(job.frame, job.epoch, buffer, job.request.width, job.request.height, job.inputs) ? buffer : -1;
}

// Job k ended: the job queued behind it without a spare of its own takes
// the buffer it left free, as the worker does if it starts that job itself.
void AheadSchedule::HandOnSpare(int k) {
    AheadJob& ended = jobs_[k];
    AheadJob& next = jobs_.Next(k);
    if (!IsCopy(k) || next.state != JobState::Queued || next.spare != -1) return;
    const bool result_in_spare = ended.request.work_image == ImageStart(buffers_[ended.spare], ended.row_bytes);
    ended.passed_on = SpareLeftFree(ended.work, ended.spare, result_in_spare);
    next.spare = ended.passed_on;
}

// The copy ended its job and started the one queued behind it.
void AheadSchedule::TakePass(int k) {
    AheadJob& ended = jobs_[k];
    ended.result = ended.args.result;
    CountComputed(k, ended.args.proc_ticks);
    HandOnSpare(k);
    Finish(k);
    jobs_.Advance(k);
    jobs_[k].state = JobState::Running;
    freeing_.Began(k, Ticks());
    workers[k]->channel.AcknowledgeNext();
}

// A job queued just as its copy replied, which the copy never saw: posted now.
void AheadSchedule::PostQueued(int k) {
    AheadJob& next = jobs_.Next(k);
    if (next.state != JobState::Queued) return;
    // The copy replied instead of taking it and waits for a command, so it
    // can no longer take it: withdrawn. Should it ever have taken it after
    // all, that job is the one in work now; the one before is finished.
    if (!workers[k]->channel.Withdraw()) {
        jobs_.Advance(k);
        next.state = JobState::Running;
        freeing_.Began(k, Ticks());
        workers[k]->channel.AcknowledgeNext();
        return;
    }
    // Nothing new starts while an update or exit waits, or the copies rest.
    if (CallsDeferred() || !speculating_) {
        Release(next);
        return;
    }
    // Posted afresh: the buffer its predecessor left is handed to it here.
    if (next.request.spare_image == nullptr) next.request.spare_image = ImageStart(buffers_[next.spare], next.row_bytes);
    HostTimer timer(kHostHandOver);
    if (!workers[k]->PostRunProc(conditions_.settings, &next.args)) {
        ++session_counters.fell_back_for_memory;
        Release(next);
        return;
    }
    jobs_.Advance(k);
    next.state = JobState::Running;
    freeing_.Began(k, Ticks());
}

// Takes what a busy worker answered: a pass to its queued job first, then
// its reply.
void AheadSchedule::TakeReply(int k) {
    if (workers[k]->channel.TookNext()) {
        TakePass(k);
        return;
    }
    AheadJob& job = jobs_[k];
    ThreadChannel& channel = workers[k]->channel;
    {
        HostTimer timer(kHostHandOver);
        channel.WaitReply();
    }
    // A reply waits for the host thread to take it; the worker meanwhile, for the host.
    if (IsCopy(k) && channel.reply_code == ProcDone)
        session_counters.copies_waiting_ticks += Ticks() - workers[k]->replied_at;
    if (channel.reply_code == NeedFrame) {
        job.asked_frame = static_cast<int32_t>(channel.reply_value);
        // Hazard 4: answered at once, with no host call and no digest.
        if (job.state == JobState::Doomed) {
            session_counters.copies_waiting_ticks += Ticks() - workers[k]->replied_at;
            channel.Post(FrameReady, BlackFor(job));
        } else {
            job.state = JobState::WaitingForFrame;
        }
    } else if (channel.reply_code == ProcDone) {
        job.result = static_cast<Bool32>(channel.reply_value);
        CountComputed(k, job.args.proc_ticks);
        HandOnSpare(k);
        Finish(k);
        if (IsCopy(k)) PostQueued(k);
    }
}

// Answers job k's request for a frame, inside Serve only (hazard 2), after
// the epoch is current (hazard 4). True if, for want of memory, it was handed
// the host's own image.
bool AheadSchedule::AnswerJob(int k) {
    AheadJob& job = jobs_[k];
    if (IsCopy(k) && CallsDeferred()) {
        // The host changed something from inside a service of this call: the
        // copy's frame is dropped at the update that follows, so nothing more
        // is fetched for it.
        job.state = JobState::Doomed;
        session_counters.copies_waiting_ticks += Ticks() - workers[k]->replied_at;
        HostTimer timer(kHostHandOver);
        workers[k]->channel.Post(FrameReady, BlackFor(job));
        return false;
    }
    void* host_image = nullptr;
    {
        HostTimer timer(kHostFetch);
        host_image = ForwardedGetFrame(call_.record, call_.request->host_handle, job.asked_frame);
    }
    // Hazard 6: the copy is made before the next call into the host.
    void* image = nullptr;
    {
        HostTimer timer(kHostCopy);
        image = job.AddCopy(images_, job.asked_frame, host_image, call_.image_bytes, true);
    }
    bool reads_host_image = false;
    if (image == nullptr && host_image != nullptr) {
        ++session_counters.fell_back_for_memory;
        if (IsCopy(k) && job.source_bytes > call_.image_bytes) {
            // Its filter would read past the end of the host's image.
            job.state = JobState::Doomed;
            image = BlackFor(job);
        } else {
            image = job.AddHostImage(job.asked_frame, host_image, true);
            reads_host_image = true;
        }
    }
    // The picture shrank since the copy was handed its frame.
    if (IsCopy(k) && job.inputs_cut) job.state = JobState::Doomed;
    if (job.state == JobState::WaitingForFrame) job.state = JobState::Running;
    if (IsCopy(k)) session_counters.copies_waiting_ticks += Ticks() - workers[k]->replied_at;
    HostTimer timer(kHostHandOver);
    workers[k]->channel.Post(FrameReady, image);
    return reads_host_image;
}

// Hazard 6, for want of memory: worker k reads an image of the host's, which
// lasts only until the host hands out others, so the host is called for
// nothing but this worker's own requests, as for the filter alone, until the
// frame that reads it ends. Worker 0 never waits on the host thread without
// replying, and neither does a copy: the wait ends.
void AheadSchedule::FinishOnHostImage(int k) {
    const AheadJob* reading = &jobs_[k];
    ThreadChannel* channel = &workers[k]->channel;
    while (reading->Busy()) {
        if (reading->state == JobState::WaitingForFrame) {
            AnswerJob(k);
            continue;
        }
        const int64_t start = Ticks();
        {
            HostTimer timer(kHostWait);
            WaitAnyReply(&channel, 1, INFINITE);
        }
        host_time_.Waited(Ticks() - start);
        // A pass to the job queued behind it ends this one too.
        TakeReply(k);
    }
}

void AheadSchedule::AnswerWaitingJobs() {
    for (int k = 0; k < WORKER_COUNT; ++k)
        if (jobs_[k].state == JobState::WaitingForFrame && AnswerJob(k)) FinishOnHostImage(k);
}

// Takes one reply of a busy worker; false if none came within timeout or no
// worker can reply.
bool AheadSchedule::TakeOneReply(DWORD timeout) {
    ThreadChannel* channels[MAX_WORKERS];
    int owners[MAX_WORKERS];
    int count = 0;
    for (int k = 0; k < WORKER_COUNT; ++k) {
        if (!jobs_[k].Busy() || jobs_[k].state == JobState::WaitingForFrame) continue;
        channels[count] = &workers[k]->channel;
        owners[count++] = k;
    }
    if (count == 0) return false;
    const int64_t start = timeout == 0 ? 0 : Ticks();
    int i;
    {
        HostTimer timer(kHostWait);
        i = WaitAnyReply(channels, count, timeout);
    }
    if (timeout != 0) host_time_.Waited(Ticks() - start);
    if (i == -1) return false;
    TakeReply(owners[i]);
    return true;
}

// Without waiting, and without a call into the system for a worker that has
// not replied: in Wine each such call costs a round trip through its server.
// Whether any reply was taken.
bool AheadSchedule::CollectReplies() {
    bool took_any = false;
    for (bool took = true; took;) {
        AnswerWaitingJobs();
        took = false;
        for (int k = 0; k < WORKER_COUNT; ++k) {
            const AheadJob& job = jobs_[k];
            // Only a busy job's worker is sure to exist.
            if (!job.Busy() || job.state == JobState::WaitingForFrame) continue;
            const ThreadChannel& channel = workers[k]->channel;
            if (!(channel.HasReplied() || channel.TookNext())) continue;
            TakeReply(k);
            took = took_any = true;
        }
    }
    return took_any;
}

}  // namespace tandrel
