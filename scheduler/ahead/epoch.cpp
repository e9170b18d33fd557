// Epochs: what a change of settings, geometry or inputs ends, and the jobs
// given back as they end.
#include <cstring>

#include "diag/ticks.h"
#include "pool/worker.h"
#include "scheduler/ahead/schedule.h"

namespace tandrel {

void AheadSchedule::NewEpoch(DropReason reason) {
    ++epoch_;
    BlameStaleDrops(reason);  // what is still computing for the old epoch is dropped for it too
    ready_.DropAll(reason);
    served_.DropAll();
    sourceless_known_ = false;
    for (int k = 1; k < WORKER_COUNT; ++k) {
        DropQueued(k);
        Doom(k);
    }
}

// A copy's zeroed image of its own size. Without memory for one, its own
// spare image, zeroed: a job answered black is dropped, so whatever its
// filter then writes there matters to no one.
void* AheadSchedule::BlackFor(AheadJob& job) {
    if (void* black = job.AddBlack(images_, job.asked_frame)) return black;
    ++session_counters.fell_back_for_memory;
    PageBuffer& spare = buffers_[job.spare];
    std::memset(spare.address, 0, spare.size);
    return ImageStart(spare, job.row_bytes);
}

// Hazard 4: a job of an older epoch gets nothing of the new one.
void AheadSchedule::Doom(int k) {
    AheadJob& job = jobs_[k];
    if (job.state == JobState::WaitingForFrame) {
        void* black = BlackFor(job);
        // Read before the post: from then on the worker may write it.
        session_counters.copies_waiting_ticks += Ticks() - workers[k]->replied_at;
        HostTimer timer(kHostHandOver);
        workers[k]->channel.Post(FrameReady, black);
    }
    if (job.Busy()) job.state = JobState::Doomed;
}

void AheadSchedule::GiveBuffers(AheadJob& job) {
    buffers_.Give(job.work);
    buffers_.Give(job.spare);
    job.work = job.spare = -1;
}

void AheadSchedule::Release(AheadJob& job) {
    GiveBuffers(job);
    job.inputs.Clear();
    job.ReleaseImages(images_);
    job.state = JobState::Idle;
}

// Hazard 7: a job still queued never runs; one taken is the job in work now.
void AheadSchedule::DropQueued(int k) {
    AheadJob& next = jobs_.Next(k);
    if (next.state != JobState::Queued) return;
    if (!workers[k]->channel.Withdraw()) {
        TakePass(k);
        return;
    }
    Release(next);
}

// A new run: what was queued for the one before never starts, but for a
// frame the new one reaches (a short seek ahead). A frame a copy has started
// runs on: its result is kept until its buffer is needed.
void AheadSchedule::WithdrawLeftBehind() {
    for (int k = 1; k < WORKER_COUNT; ++k) {
        const AheadJob& next = jobs_.Next(k);
        if (next.state != JobState::Queued) continue;
        if (next.epoch == epoch_ && run_.InWindow(next.frame, run_.head(), Plan().window)) continue;
        DropQueued(k);
    }
}

// The host asks for a frame still queued behind a copy's: computed now by
// worker 0 rather than after that copy's frame.
void AheadSchedule::ComputeQueuedHere(int32_t frame) {
    for (int k = 1; k < WORKER_COUNT; ++k) {
        AheadJob& next = jobs_.Next(k);
        if (next.state != JobState::Queued || next.frame != frame) continue;
        if (workers[k]->channel.Withdraw()) Release(next);
        else TakePass(k);  // the copy has just started it: it is nearer done than anything else
    }
}

}  // namespace tandrel
