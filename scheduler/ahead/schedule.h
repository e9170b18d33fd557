#pragma once
// The look-ahead: the numbered copies compute the next frames in the
// direction of play, also after the proc call that handed them over has
// returned, while the main module computes only frames the host is waiting
// for.
//
// Threads. The schedule and all it owns belong to the host thread; what a
// worker owns while it computes is written in job.h.
//
// Hazards, each met where the code says so:
//  1. Worker 0 runs the main module, which the host may call whenever its
//     thread is outside proc: it is posted only inside Serve, and Serve does
//     not return before its reply.
//  2. Every host call is made on the host thread inside a proc call: a copy
//     that asks for a frame not handed to it while the host thread is away
//     waits for the next Serve, which answers it first.
//  3. A copy computes with the settings the host thread captured when it
//     handed the frame over (PostRunProc copies them into the copy).
//  4. A result is served only in the epoch it was computed in; any change of
//     settings, request geometry or clip length starts a new epoch, and a job
//     of an older one is answered and hashed with nothing of the new one.
//  5. Update and exit settle every copy first: its frame is finished and
//     dropped; a frame it asks for meanwhile is answered with a black image.
//  6. The host's images last only until the call that returned them returns:
//     every image a worker reads is a copy of the proxy's own, made before
//     the next call into the host. The one image of the host's a worker
//     writes is the host's work image, which worker 0 copies the answer
//     into: the host thread takes the copy's end before the call returns.
//  7. A copy starts the job queued behind its frame with no hand-over, with
//     the settings of that frame: a job is queued only behind one of the
//     current epoch, and a new epoch withdraws it or, if the copy has taken
//     it already, dooms it.
#include <windows.h>

#include <cstdint>

#include "builds/build_parameters.h"
#include "diag/session_counters.h"
#include "pool/copy_claim.h"
#include "scheduler/ahead/buffers.h"
#include "scheduler/ahead/job.h"
#include "scheduler/ahead/memory.h"
#include "scheduler/ahead/check_rests.h"
#include "scheduler/ahead/fetch_covers_copy.h"
#include "scheduler/ahead/freeing_order.h"
#include "scheduler/frames/frame_schedule.h"
#include "scheduler/frames/frame_slots.h"
#include "scheduler/ahead/host_time_sample.h"
#include "scheduler/ahead/image_pool.h"
#include "scheduler/frames/input_digests.h"
#include "scheduler/ahead/main_frames.h"
#include "scheduler/ahead/main_share.h"
#include "scheduler/ahead/neighbour_offsets.h"
#include "scheduler/ahead/play_pace.h"
#include "scheduler/ahead/play_run.h"
#include "scheduler/ahead/ready_frames.h"
#include "scheduler/ahead/second_stream.h"
#include "scheduler/ahead/served_frames.h"
#include "scheduler/ahead/serving_call.h"

namespace tandrel {

class AheadSchedule final : public FrameSchedule {
public:
    // verify: a frame computed ahead is served only once its inputs, fetched
    // again, prove unchanged. memory_mb: the [memory] budget, -1 for the
    // default share of the room there is.
    AheadSchedule(bool verify, int64_t memory_mb);
    // Once chosen, before the first frame: what the host is asked to keep.
    void Select();
    // Follows the run, serves what is ready, computes what is not, tops up the copies.
    Bool32 Serve(FilterTable* host_record, FrameRequest* request) override;
    void SettleForUpdate() override;
    void SettleForExit() override;
    void SettleUncovered() override;

private:
    enum class HandOver { kPost, kQueue };
    enum class SourceFetch { kCopied, kNone, kCannot };  // kNone: the host gave no source

    // The call (schedule.cpp).
    void BeginCall(FilterTable* host_record, FrameRequest* request);
    void FollowRun(int32_t frame);
    Bool32 ServeInRun(FilterTable* host_record, FrameRequest* request);
    void TopUpAfterCall();
    Bool32 RunSerialTimed(FilterTable* host_record, FrameRequest* request);
    void ApplyPlan();
    void GiveBackForHost();
    void TellKeptFrames();
    void CheckConditions(const FilterTable& host_record, const FrameRequest& request);
    void Settle(DropReason reason);

    // What was computed ahead, or served before (serving.cpp).
    bool ServeReady(int32_t frame, FrameRequest* request);
    bool ServeAgain(int32_t frame, FrameRequest* request);
    bool InputsHold(const FrameInputs& inputs, Word host_handle);
    void CopyResult(FrameRequest* request, const PageBuffer& buffer, int32_t width, int32_t height);
    Bool32 ComputeOnMain(FilterTable* host_record, FrameRequest* request);
    bool PostMainFrame(FrameRequest* request, const void* source);
    void KeepMainResult(const FrameRequest& request, const void* host_work, const void* host_spare);
    bool PlayPaysAhead() const;

    // The answer's copy into the host's image (call_copies.cpp): handed to
    // worker 0 before a fetch that may render, and made, or its end taken,
    // before anything may move what it copies and before the call returns;
    // worker 0's reply is taken last, before the call returns.
    void HandOverResultCopy();
    void CopyResultNow();
    void TakeResultCopyReply();
    struct PendingResult;
    struct PendingAnswer {
        PageBuffer* image;
        int32_t width;
        int32_t height;
    };
    PendingAnswer AnswerOf(const PendingResult& pending);

    // Handing frames to the copies (handing.cpp).
    void TopUp(int32_t from);
    bool Mine(int32_t frame);
    void TakeAnyReply(int k);
    int CopyFreeingFirst();
    int32_t NextFrameAhead(int32_t from, int32_t frame_count);
    int32_t PacedFrom(int32_t from);
    bool InFlight(int32_t frame);
    bool AnyCopyBusy();
    int TakeBuffer(uint32_t bytes);
    bool TakeJobBuffers(int k, AheadJob& job, HandOver how, bool* spare_handed_on);
    SourceFetch FetchJobSource(int k, AheadJob& job, int32_t frame, bool spare_handed_on, int64_t* fetching);
    bool PostJob(int k, AheadJob& job, HandOver how);
    bool Dispatch(int k, AheadJob& job, HandOver how, int32_t frame);
    int64_t FetchNeighbours(AheadJob& job, const FrameRequest& request);
    void Hand(AheadJob& job, const FrameRequest& request);

    // The workers' replies and requests (replies.cpp).
    void TakeReply(int k);
    void TakePass(int k);
    void HandOnSpare(int k);
    void PostQueued(int k);
    void Finish(int k);
    int KeepCopyResult(AheadJob& job, bool doomed);
    bool ResultFits(const AheadJob& job);
    void LearnOffsets(const AheadJob& job);
    bool AnswerJob(int k);
    void FinishOnHostImage(int k);
    void AnswerWaitingJobs();
    bool TakeOneReply(DWORD timeout);
    bool CollectReplies();
    // Replies until done(); idle copies are given new frames as they finish.
    template <typename Done>
    void ServeUntil(Done done, int32_t from) {
        for (;;) {
            AnswerWaitingJobs();
            if (done()) return;
            if (!TakeOneReply(INFINITE)) return;
            TopUp(from);
        }
    }

    // Epochs and the jobs they end (epoch.cpp).
    void NewEpoch(DropReason reason);
    void Doom(int k);
    void* BlackFor(AheadJob& job);
    void GiveBuffers(AheadJob& job);
    void Release(AheadJob& job);
    void DropQueued(int k);
    void WithdrawLeftBehind();
    void ComputeQueuedHere(int32_t frame);

    // What the copies are handed and computing, and what they hold. Shared
    // with the workers: a busy job's request, args, handed frames and the
    // bytes of its buffers and images are its worker's from the post (or the
    // queueing, hazard 7) to the reply that ends it, handed over by the
    // channel; everything else of the jobs is the host thread's (job.h).
    WorkerJobs jobs_;
    // When each copy's frame in work began: the next frames go first behind
    // the copy that frees first.
    FreeingOrder freeing_;
    AheadBuffers buffers_;
    ImagePool images_;
    // Finished frames waiting to be asked for, in buffers_.
    ReadyFrames ready_{buffers_};
    // Frames served most recently, for a second request.
    ServedFrames served_;
    // Which frames, relative to its own, the filter asked for lately.
    NeighbourOffsets offsets_;
    // A host's second request for a frame, from the render behind a
    // downstream look-ahead, continues the run: one beyond what is kept is
    // computed again, the run going on. The run reaches as far ahead as the
    // look-ahead could with memory to spare, whatever the budget affords it:
    // the downstream look-ahead's requests do not shrink with ours.
    PlayRun run_{kSecondRequestReach, 2 * WORKER_COUNT};
    // A host that keeps time, dropping frames: the run follows its pace.
    PlayPace pace_;
    // How far above the pace the copies' frames a second are taken to keep
    // it: the filter's time varies, and each frame they miss costs two.
    static constexpr double kPaceMargin = 1.1;
    // When worker 0 was handed the frame of this call, while it computes it.
    int64_t main_posted_ = 0;
    SecondStream second_stream_;
    // The window, the copies at work, the buffers, the frames served kept
    // and what the host keeps, as the memory budget affords them.
    AheadMemory memory_;
    const AheadPlan& Plan() const { return memory_.plan(); }
    // How many of a run's frames worker 0 takes, from the filter's time and the host's.
    MainShare main_share_;
    HostTimeSample host_time_;
    // Worker 0's frames of the run are never handed to a copy: the host waits
    // for them anyway, and worker 0 may not work ahead.
    MainFrames main_frames_;
    uint32_t main_frames_run_ = 0;
    double main_every_ = 0;
    bool main_share_measured_ = false;
    CheckRests rests_;

    uint64_t epoch_ = 1;
    bool conditions_valid_ = false;
    CacheConditions conditions_;
    int32_t sourceless_frame_ = -1;  // in this epoch the host gave no source for it
    bool sourceless_known_ = false;
    ServingCall call_;
    // The run is played and the copies do not rest: frames are computed ahead.
    bool speculating_ = false;
    // A frame of this run came from work done ahead: the look-ahead pays.
    bool served_in_run_ = false;
    // So did one of the run a seek ended: the run it began after play is
    // handed out at full width from its first call.
    bool paid_before_ = false;
    // A frame computed ahead is served only once its inputs prove unchanged.
    bool verify_inputs_ = true;
    // The answer of this call, served from a ready frame or one served before,
    // until it is copied into the host's image (CopyResultNow). Its entry
    // stays where it is until then: nothing that drops or moves a ready or
    // served frame runs meanwhile (a ready frame asked for always stays).
    struct PendingResult {
        enum class From { kNone, kReady, kServed };
        From from = From::kNone;
        int index = -1;
    };
    PendingResult pending_result_;
    // Posted to worker 0 for the pending result: the worker's while posted,
    // the host thread's once it has closed the claim and taken the reply.
    CopyClaim result_copy_;
    bool result_copy_posted_ = false;
    // The host thread claimed it, and how long its copy took.
    bool result_copy_made_here_ = false;
    int64_t result_copy_ticks_ = 0;
    FetchCoversCopy fetch_covers_copy_;
    // What worker 0's latest good frame was computed from, until its result
    // is kept for a second request.
    FrameInputs main_inputs_;
    bool main_inputs_ready_ = false;
};

}  // namespace tandrel
