// Where the host thread is the limit, the copy of the frame a call answers
// with is most of what the plug-in adds to its work, the check aside. Worker
// 0 makes it while the host renders the source of a frame the same call
// hands out: worker 0 is idle whenever a frame is served, as it computes
// only frames the host waits for. With no such fetch in the call, or with
// worker 0 not yet awake when the copy is needed, the host thread makes it.
#include "diag/ticks.h"
#include "pool/worker.h"
#include "scheduler/ahead/schedule.h"

namespace tandrel {

AheadSchedule::PendingAnswer AheadSchedule::AnswerOf(const PendingResult& pending) {
    if (pending.from == PendingResult::From::kReady) {
        ReadyFrame& entry = ready_[pending.index];
        return {&buffers_[entry.buffer], entry.width, entry.height};
    }
    ServedFrame& entry = served_[pending.index];
    return {&entry.image, entry.width, entry.height};
}

void AheadSchedule::HandOverResultCopy() {
    if (pending_result_.from == PendingResult::From::kNone || result_copy_posted_ || !fetch_covers_copy_.Covers())
        return;
    // Worker 0 may be busy only while the host waits for its frame, and then nothing is served.
    if (jobs_[0].Busy() || workers[0]->channel.posted) return;
    const PendingAnswer answer = AnswerOf(pending_result_);
    const int32_t row_bytes = call_.request->row_bytes;
    result_copy_.Open(call_.request->work_image, ImageStart(*answer.image, row_bytes),
                      ImageBytes(answer.height, row_bytes), call_.request->frame);
    HostTimer timer(kHostHandOver);
    workers[0]->PostCopy(&result_copy_);
    result_copy_posted_ = true;
}

void AheadSchedule::CopyResultNow() {
    const PendingResult pending = pending_result_;
    if (pending.from == PendingResult::From::kNone) return;
    pending_result_ = PendingResult{};
    FrameRequest* const request = call_.request;
    const bool ready = pending.from == PendingResult::From::kReady;
    const int64_t start = Ticks();
    const PendingAnswer answer = AnswerOf(pending);
    if (result_copy_posted_) {
        result_copy_posted_ = false;
        {
            HostTimer timer(kHostCopy);
            result_copy_made_here_ = result_copy_.Close();
        }
        if (result_copy_made_here_) result_copy_ticks_ = Ticks() - start;
        ++session_counters.results_handed_over;
        if (!result_copy_made_here_) ++session_counters.results_copied_by_worker;
        request->width = answer.width;
        request->height = answer.height;
    } else {
        CopyResult(request, *answer.image, answer.width, answer.height);
        fetch_covers_copy_.Copied(Ticks() - start);
    }
    if (ready) {
        ReadyFrame& entry = ready_[pending.index];
        // Kept for a second request: the buffer's memory moves, nothing is copied.
        served_.KeepBuffer(entry.frame, epoch_, entry.width, entry.height, entry.inputs, buffers_[entry.buffer]);
        ready_.Release(pending.index, nullptr);
        ++session_counters.served_ahead;
        session_counters.served_ahead_ticks += Ticks() - start;
    } else {
        ++session_counters.served_again;
    }
}

// As late as the call allows, so that a worker 0 not yet awake has all the
// call's other work to wake in.
void AheadSchedule::TakeResultCopyReply() {
    ThreadChannel& channel = workers[0]->channel;
    if (jobs_[0].Busy() || !channel.posted) return;
    const int64_t start = Ticks();
    {
        HostTimer timer(kHostHandOver);
        channel.WaitReply();
    }
    // A copy the host thread made itself cost it worker 0's wake too.
    if (result_copy_made_here_) fetch_covers_copy_.Copied(result_copy_ticks_ + (Ticks() - start));
    result_copy_made_here_ = false;
}

}  // namespace tandrel
