// The look-ahead schedule.
//
// Threads. Everything in this file belongs to the host thread; what a worker
// owns while it computes is written in ahead_job.h.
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
//     the next call into the host.
//  7. A copy starts the job queued behind its frame with no hand-over, with
//     the settings of that frame: a job is queued only behind one of the
//     current epoch, and a new epoch withdraws it or, if the copy has taken
//     it already, dooms it.
#include "scheduler/ahead_schedule.h"

#include <windows.h>

#include <cstring>

#include "builds/build_parameters.h"
#include "diag/fatal.h"
#include "diag/session_counters.h"
#include "host/forwarding.h"
#include "host/reserve_requests.h"
#include "pool/lifecycle.h"
#include "pool/spare_hand_on.h"
#include "pool/worker.h"
#include "scheduler/ahead_buffers.h"
#include "scheduler/ahead_job.h"
#include "scheduler/ahead_memory.h"
#include "scheduler/frame_slots.h"
#include "scheduler/image_pool.h"
#include "scheduler/input_digests.h"
#include "scheduler/main_frames.h"
#include "scheduler/main_share.h"
#include "scheduler/neighbour_offsets.h"
#include "scheduler/play_run.h"
#include "scheduler/ready_frames.h"
#include "scheduler/serial_path.h"
#include "scheduler/served_frames.h"

namespace tandrel {

namespace {

WorkerJobs jobs;
AheadBuffers buffers;
ImagePool images;
ReadyFrames ready(buffers);
ServedFrames served_frames;
NeighbourOffsets offsets;
// A host's second request for a frame, from the render behind a downstream
// look-ahead, continues the run: one beyond what is kept is computed again,
// the run going on. The run reaches as far ahead as the look-ahead could
// with memory to spare, whatever the budget affords it: the downstream
// look-ahead's requests do not shrink with ours.
PlayRun run(kSecondRequestReach, 2 * WORKER_COUNT);
// The window, the copies at work, the buffers, the frames served kept and
// what the host keeps, as the memory budget affords them.
AheadMemory memory;
const AheadPlan& Plan() { return memory.plan(); }

uint64_t epoch = 1;
bool conditions_valid = false;
CacheConditions conditions;
int32_t sourceless_frame = -1;  // in this epoch the host gave no source for it
bool sourceless_known = false;

// During Serve only.
FilterTable* serving_record = nullptr;
FrameRequest* serving_request = nullptr;
// What the images the host hands out during this call hold: the largest
// frame the call has shown, as every image of one call is of one picture (a
// frame may be shorter than its picture, never an image). A job handed its
// frame in an earlier call may own a larger frame than the picture is now.
uint32_t call_image_bytes = 0;

void SeenInCall(int32_t height, int32_t row_bytes) {
    const uint32_t bytes = ImageBytes(height, row_bytes);
    if (bytes > call_image_bytes) call_image_bytes = bytes;
}
// The run is played and the copies do not rest: frames are computed ahead.
bool speculating = false;

// The host thread's own time a frame of a run: outside proc, and inside it
// but for its waits, from one call that moves the run on to the next. The
// calls behind the head between them (a chain's second stream) are the
// host's too. The filter computing on the host thread (the serial path) and
// settling the copies at an update are not the host's own.
LARGE_INTEGER counter_frequency;
int64_t sampled_from = 0;  // when the last call that moved the run on, or sought, returned
int64_t waited_in_serve = 0;
int64_t waited_since_sample = 0;
int64_t settled_since_sample = 0;

double Microseconds(int64_t ticks) {
    if (counter_frequency.QuadPart == 0) QueryPerformanceFrequency(&counter_frequency);
    return ticks * 1e6 / static_cast<double>(counter_frequency.QuadPart);
}

bool IsCopy(int k) { return k > 0; }

MainShare main_share;

void ApplyPlan();

// The target on the host thread, as without us; its time is not the host's.
// The frames it asks for are the host's own images: the host must keep them.
Bool32 RunSerialTimed(FilterTable* host_record, FrameRequest* request) {
    const uint32_t calls = ForwardedGetFrameCalls();
    Bool32 result;
    {
        HostTimer timer(kHostSerial);
        const int64_t start = Ticks();
        result = RunSerial(host_record, request);
        waited_in_serve += Ticks() - start;
    }
    if (memory.ReadAlone(offsets, static_cast<int>(ForwardedGetFrameCalls() - calls))) ApplyPlan();
    return result;
}

// How far behind the head the host has asked again for frames served.
int echo_lag = 0;

// What the host must keep for the check's second fetches to find: the
// window's sources and the neighbours its filter asks for, and those served
// meanwhile, which the check's fetches make recent again, and for the check
// of a frame asked for again, those fetched until then; fewer if the budget
// cannot afford them.
void TellKeptFrames() { SetScheduleKeeps(Plan().host_keeps); }

void ApplyPlan() {
    buffers.SetLimit(Plan().buffers);
    images.SetLimit(memory.ImageLimit());
    served_frames.SetLimit(Plan().served);
    TellKeptFrames();
}

// A copy's zeroed image of its own size. Without memory for one, its own
// spare image, zeroed: a job answered black is dropped, so whatever its
// filter then writes there matters to no one.
void* BlackFor(AheadJob& job) {
    if (void* black = job.AddBlack(images, job.asked_frame)) return black;
    ++session_counters.fell_back_for_memory;
    PageBuffer& spare = buffers[job.spare];
    std::memset(spare.address, 0, spare.size);
    return ImageStart(spare, job.row_bytes);
}

// Hazard 4: a job of an older epoch gets nothing of the new one.
void Doom(int k) {
    AheadJob& job = jobs[k];
    if (job.state == JobState::WaitingForFrame) {
        void* black = BlackFor(job);
        // Read before the post: from then on the worker may write it.
        session_counters.copies_waiting_ticks += Ticks() - workers[k]->replied_at;
        HostTimer timer(kHostHandOver);
        workers[k]->channel.Post(FrameReady, black);
    }
    if (job.Busy()) job.state = JobState::Doomed;
}

void GiveBuffers(AheadJob& job) {
    buffers.Give(job.work);
    buffers.Give(job.spare);
    job.work = job.spare = -1;
}

void TakePass(int k);

void Release(AheadJob& job) {
    GiveBuffers(job);
    job.inputs.Clear();
    job.ReleaseImages(images);
    job.state = JobState::Idle;
}

// Hazard 7: a job still queued never runs; one taken is the job in work now.
void DropQueued(int k) {
    AheadJob& next = jobs.Next(k);
    if (next.state != JobState::Queued) return;
    if (!workers[k]->channel.Withdraw()) {
        TakePass(k);
        return;
    }
    Release(next);
}

void NewEpoch(DropReason reason) {
    ++epoch;
    BlameStaleDrops(reason);  // what is still computing for the old epoch is dropped for it too
    ready.DropAll(reason);
    served_frames.DropAll();
    sourceless_known = false;
    for (int k = 1; k < WORKER_COUNT; ++k) {
        DropQueued(k);
        Doom(k);
    }
}

bool ResultFits(const AheadJob& job) {
    const FrameRequest& result = job.request;
    const int32_t row_bytes = result.row_bytes;
    const bool in_work = result.work_image == ImageStart(buffers[job.work], row_bytes);
    const bool in_spare = result.work_image == ImageStart(buffers[job.spare], row_bytes);
    const uint32_t room = SlotBytesFor(result.height, row_bytes);
    const uint32_t size = in_work ? buffers[job.work].size : buffers[job.spare].size;
    return (in_work || in_spare) && room != 0 && room - MARGIN_LINES * row_bytes <= size;
}

void LearnOffsets(const AheadJob& job) {
    offsets.StartFrame();
    for (const HandedFrame& item : job.handed_items)
        if (item.asked) offsets.Asked(static_cast<int32_t>(static_cast<int64_t>(item.frame) - job.frame));
    offsets.EndFrame();
    if (memory.Learnt(offsets)) ApplyPlan();
}

// A frame computed ahead is served only once its inputs prove unchanged.
bool verify_inputs = true;

// What worker 0's latest good frame was computed from, until its result is
// kept for a second request.
FrameInputs main_inputs;
bool main_inputs_ready = false;

// Every path of a job's end gives back all it owns.
void Finish(int k) {
    AheadJob& job = jobs[k];
    const bool doomed = job.state == JobState::Doomed || job.epoch != epoch;
    if (!doomed) LearnOffsets(job);
    // The target's own time on its thread: what the host thread did meanwhile
    // for the others is not the filter's.
    if (!doomed && job.result != kFalse) main_share.FilterTime(Microseconds(job.args.proc_ticks));
    if (!IsCopy(k) && !doomed && job.result != kFalse) {
        job.CollectInputs();
        main_inputs.TakeFrom(job.inputs);
        main_inputs_ready = true;
    }
    if (IsCopy(k)) {
        int kept = -1;
        if (!doomed && job.result != kFalse && ResultFits(job)) {
            const bool in_work = job.request.work_image == ImageStart(buffers[job.work], job.request.row_bytes);
            const int buffer = in_work ? job.work : job.spare;
            job.CollectInputs();
            // An input that could not be listed could not be proved unchanged.
            if (verify_inputs && !job.inputs.complete) ++session_counters.fell_back_for_memory;
            // There is an entry for every buffer; should none be free, the
            // result is dropped rather than its buffer lost.
            else if (ready.Keep(job.frame, job.epoch, buffer, job.request.width, job.request.height, job.inputs))
                kept = buffer;
        }
        if (job.result != kFalse && kept == -1) CountUnkept(doomed);
        if (job.work != kept && job.work != job.passed_on) buffers.Give(job.work);
        if (job.spare != kept && job.spare != job.passed_on) buffers.Give(job.spare);
        job.work = job.spare = job.passed_on = -1;
    }
    job.inputs.Clear();
    job.ReleaseImages(images);
    job.state = JobState::Idle;
}

// Job k ended: the job queued behind it without a spare of its own takes
// the buffer it left free, as the worker does if it starts that job itself.
void HandOnSpare(int k) {
    AheadJob& ended = jobs[k];
    AheadJob& next = jobs.Next(k);
    if (!IsCopy(k) || next.state != JobState::Queued || next.spare != -1) return;
    const bool result_in_spare = ended.request.work_image == ImageStart(buffers[ended.spare], ended.row_bytes);
    ended.passed_on = SpareLeftFree(ended.work, ended.spare, result_in_spare);
    next.spare = ended.passed_on;
}

// The copy ended its job and started the one queued behind it.
void TakePass(int k) {
    AheadJob& ended = jobs[k];
    ended.result = ended.args.result;
    CountComputed(k, ended.args.proc_ticks);
    HandOnSpare(k);
    Finish(k);
    jobs.Advance(k);
    jobs[k].state = JobState::Running;
    workers[k]->channel.AcknowledgeNext();
}

// A job queued just as its copy replied, which the copy never saw: posted now.
void PostQueued(int k) {
    AheadJob& next = jobs.Next(k);
    if (next.state != JobState::Queued) return;
    // The copy replied instead of taking it and waits for a command, so it
    // can no longer take it: withdrawn. Should it ever have taken it after
    // all, that job is the one in work now; the one before is finished.
    if (!workers[k]->channel.Withdraw()) {
        jobs.Advance(k);
        next.state = JobState::Running;
        workers[k]->channel.AcknowledgeNext();
        return;
    }
    // Nothing new starts while an update or exit waits, or the copies rest.
    if (CallsDeferred() || !speculating) {
        Release(next);
        return;
    }
    // Posted afresh: the buffer its predecessor left is handed to it here.
    if (next.request.spare_image == nullptr) next.request.spare_image = ImageStart(buffers[next.spare], next.row_bytes);
    HostTimer timer(kHostHandOver);
    if (!workers[k]->PostRunProc(conditions.settings, &next.args)) {
        ++session_counters.fell_back_for_memory;
        Release(next);
        return;
    }
    jobs.Advance(k);
    next.state = JobState::Running;
}

// The host asks for a frame still queued behind a copy's: computed now by
// worker 0 rather than after that copy's frame.
void ComputeQueuedHere(int32_t frame) {
    for (int k = 1; k < WORKER_COUNT; ++k) {
        AheadJob& next = jobs.Next(k);
        if (next.state != JobState::Queued || next.frame != frame) continue;
        if (workers[k]->channel.Withdraw()) Release(next);
        else TakePass(k);  // the copy has just started it: it is nearer done than anything else
    }
}

// Takes what a busy worker answered: a pass to its queued job first, then
// its reply.
void TakeReply(int k) {
    if (workers[k]->channel.TookNext()) {
        TakePass(k);
        return;
    }
    AheadJob& job = jobs[k];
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
bool AnswerJob(int k) {
    AheadJob& job = jobs[k];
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
        host_image = ForwardedGetFrame(serving_record, serving_request->host_handle, job.asked_frame);
    }
    // Hazard 6: the copy is made before the next call into the host.
    void* image = nullptr;
    {
        HostTimer timer(kHostCopy);
        image = job.AddCopy(images, job.asked_frame, host_image, call_image_bytes, true);
    }
    bool reads_host_image = false;
    if (image == nullptr && host_image != nullptr) {
        ++session_counters.fell_back_for_memory;
        if (IsCopy(k) && job.source_bytes > call_image_bytes) {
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

void TakeReply(int k);

// Hazard 6, for want of memory: worker k reads an image of the host's, which
// lasts only until the host hands out others, so the host is called for
// nothing but this worker's own requests, as for the filter alone, until the
// frame that reads it ends. Worker 0 never waits on the host thread without
// replying, and neither does a copy: the wait ends.
void FinishOnHostImage(int k) {
    const AheadJob* reading = &jobs[k];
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
        waited_in_serve += Ticks() - start;
        // A pass to the job queued behind it ends this one too.
        TakeReply(k);
    }
}

void AnswerWaitingJobs() {
    for (int k = 0; k < WORKER_COUNT; ++k)
        if (jobs[k].state == JobState::WaitingForFrame && AnswerJob(k)) FinishOnHostImage(k);
}

// Takes one reply of a busy worker; false if none came within timeout or no
// worker can reply.
bool TakeOneReply(DWORD timeout) {
    ThreadChannel* channels[MAX_WORKERS];
    int owners[MAX_WORKERS];
    int count = 0;
    for (int k = 0; k < WORKER_COUNT; ++k) {
        if (!jobs[k].Busy() || jobs[k].state == JobState::WaitingForFrame) continue;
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
    if (timeout != 0) waited_in_serve += Ticks() - start;
    if (i == -1) return false;
    TakeReply(owners[i]);
    return true;
}

// Without waiting, and without a call into the system for a worker that has
// not replied: in Wine each such call costs a round trip through its server.
// Whether any reply was taken.
bool CollectReplies() {
    bool took_any = false;
    for (bool took = true; took;) {
        AnswerWaitingJobs();
        took = false;
        for (int k = 0; k < WORKER_COUNT; ++k) {
            const AheadJob& job = jobs[k];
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

bool InFlight(int32_t frame) {
    for (int k = 1; k < WORKER_COUNT; ++k) {
        for (const AheadJob* job : {&jobs[k], &jobs.Next(k)})
            if (job->Busy() && job->state != JobState::Doomed && job->epoch == epoch && job->frame == frame)
                return true;
    }
    return false;
}

bool AnyCopyBusy() {
    for (int k = 1; k < WORKER_COUNT; ++k)
        if (jobs[k].Busy()) return true;
    return false;
}

// Worker 0's frames of the run are never handed to a copy: the host waits
// for them anyway, and worker 0 may not work ahead.
double main_every = 0;

MainFrames main_frames;
uint32_t main_frames_run = 0;

bool Mine(int32_t frame) { return main_frames.Mine(run.Position(frame), main_every); }

// The next frame of the run a copy may take, or -1.
int32_t NextFrameAhead(int32_t from, int32_t frame_count) {
    for (int i = 1; i <= Plan().window; ++i) {
        const int64_t g = run.Ahead(from, i);
        if (g < 0 || g >= frame_count) return -1;
        const int32_t frame = static_cast<int32_t>(g);
        if (Mine(frame) || InFlight(frame) || ready.Find(frame, epoch) != -1 || served_frames.Find(frame, epoch) != -1)
            continue;
        if (sourceless_known && frame == sourceless_frame) continue;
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
// arrived while the host thread waited for it.
int TakeBuffer(uint32_t bytes) {
    const int32_t asked = serving_request->frame;
    const auto stays = [asked](int32_t frame, uint64_t of_epoch) {
        if (of_epoch != epoch) return false;
        if (frame == asked || run.InWindow(frame, asked, Plan().window)) return true;
        return run.AroundHead(frame, kSecondRequestReach, Plan().window);
    };
    for (;;) {
        const int index = buffers.Take(bytes);
        if (index != AheadBuffers::kNoneFree || !ready.DropOne(stays)) return index;
    }
}

// Fetched with the source: the frames the filter's latest frame asked for,
// relative to this one, within the clip. A copy's request for one of them is
// then answered on its own thread.
void FetchNeighbours(AheadJob& job, const FrameRequest& request) {
    for (int i = 0; i < offsets.count(); ++i) {
        const int64_t g = static_cast<int64_t>(request.frame) + offsets[i];
        if (g < 0 || g >= request.frame_count) continue;
        const void* host_image = nullptr;
        {
            HostTimer timer(kHostFetch);
            host_image = ForwardedGetFrame(serving_record, request.host_handle, static_cast<int32_t>(g));
        }
        // A frame the host gave nothing for, or that there is no memory to
        // copy, is asked for the usual way, if at all.
        if (host_image == nullptr) continue;
        HostTimer timer(kHostCopy);
        job.AddCopy(images, static_cast<int32_t>(g), host_image, call_image_bytes, false);
    }
}

void Hand(AheadJob& job, const FrameRequest& request) {
    job.rows = request.height > request.max_height ? request.height : request.max_height;
    job.row_bytes = request.row_bytes;
    job.source_bytes = ImageBytes(request.height, request.row_bytes);
    job.frame = request.frame;
    job.epoch = epoch;
    job.ReleaseImages(images);
}

enum class HandOver { kPost, kQueue };

// Hands frame to copy k as job, posted or queued behind the copy's job in
// work; false if nothing more should be handed out now.
bool Dispatch(int k, AheadJob& job, HandOver how, int32_t frame) {
    const FrameRequest& host_request = *serving_request;
    const int32_t row_bytes = host_request.row_bytes;
    const uint32_t slot_bytes = SlotBytesFor(host_request.max_height, row_bytes);
    job.work = TakeBuffer(slot_bytes);
    // Queued, it takes its spare from the job before it, if that one's fit it.
    const AheadJob& before = jobs[k];
    const bool spare_handed_on = how == HandOver::kQueue && before.row_bytes == row_bytes &&
                                 buffers[before.work].size >= slot_bytes && buffers[before.spare].size >= slot_bytes;
    job.spare = job.work < 0 || spare_handed_on ? -1 : TakeBuffer(slot_bytes);
    if (job.work == AheadBuffers::kNoMemory || job.spare == AheadBuffers::kNoMemory)
        ++session_counters.fell_back_for_memory;
    if (job.work < 0 || (job.spare < 0 && !spare_handed_on)) {
        GiveBuffers(job);
        return false;
    }

    FrameRequest& request = job.request;
    request = host_request;
    request.frame = frame;
    const void* source = nullptr;
    {
        HostTimer timer(kHostFetch);
        source = ForwardedGetFrameSized(serving_record, request.host_handle, frame, &request.width, &request.height);
    }
    if (source == nullptr) {
        // The host's answer for it is FALSE without the target: worker 0 gives it.
        GiveBuffers(job);
        sourceless_known = true;
        sourceless_frame = frame;
        return true;
    }
    SeenInCall(request.height, row_bytes);
    // A source taller than the buffers: grow them before anything is written.
    const uint32_t needed = SlotBytesFor(request.height, row_bytes);
    // A spare still to come from the job before must be as large already.
    const bool handed_on_fits = !spare_handed_on || (buffers[before.work].size >= needed &&
                                                     buffers[before.spare].size >= needed);
    for (int index : {job.work, job.spare})
        if (index >= 0 && needed != 0 && buffers[index].size < needed) buffers[index].EnsureSize(needed);
    if (needed == 0 || !handed_on_fits || buffers[job.work].size < needed ||
        (!spare_handed_on && buffers[job.spare].size < needed)) {
        if (needed != 0 && handed_on_fits) ++session_counters.fell_back_for_memory;
        GiveBuffers(job);
        return false;
    }
    request.work_image = ImageStart(buffers[job.work], row_bytes);
    // Null: the worker fills it in as it starts the job (pool/spare_hand_on.h).
    request.spare_image = spare_handed_on ? nullptr : ImageStart(buffers[job.spare], row_bytes);
    Hand(job, request);
    job.inputs.Clear();
    {
        HostTimer timer(kHostCopy);
        job.inputs.AddSource(frame, request.width, request.height, job.source_bytes,
                             CopyWithDigest(request.work_image, source, job.source_bytes));
    }
    if (!job.inputs.complete) {
        // Its result could never be proved, nor its source's size known.
        ++session_counters.fell_back_for_memory;
        GiveBuffers(job);
        return false;
    }
    FetchNeighbours(job, request);
    if (CallsDeferred()) {
        // Came from inside one of those fetches: nothing to compute now.
        job.ReleaseImages(images);
        GiveBuffers(job);
        return false;
    }
    job.args = ProcArgs{};
    job.args.request = &request;
    job.args.handed = &job.handed;
    HostTimer timer(kHostHandOver);
    if (how == HandOver::kQueue) {
        job.state = JobState::Queued;
        workers[k]->QueueRunProc(&job.args);
    } else if (workers[k]->PostRunProc(conditions.settings, &job.args)) {
        job.state = JobState::Running;
    } else {
        ++session_counters.fell_back_for_memory;
        job.ReleaseImages(images);
        GiveBuffers(job);
        return false;
    }
    return true;
}

// A frame of this run came from work done ahead: the look-ahead pays.
bool served_in_run = false;

// Inputs that change at every fetch fail every check: computing ahead for
// them only costs the host. After two failures in a row the copies rest for
// a while, longer each time, and try again.
int failed_checks = 0;
int rest_requests_left = 0;
int rest_length = 8;
constexpr int kLongestRest = 256;

void CheckFailed() {
    ++session_counters.checks_failed;
    if (++failed_checks < 2) return;
    rest_requests_left = rest_length;
    ++session_counters.rests;
    if (rest_length < kLongestRest) rest_length *= 2;
    speculating = false;  // from this very request on
}

void CheckPassed() {
    failed_checks = 0;
    rest_length = 8;
}

// Frames computed ahead are being served in this run and pass their checks:
// more of them will be. A seek after a short run, or a failed check, would
// throw them away, and their sources cost the host renders.
bool PlayPaysAhead() { return failed_checks == 0 && served_in_run; }

void TopUp(int32_t from) {
    // An update or exit waits for the end of this call: anything handed out
    // now would be computed with settings about to change, and delay it.
    // Settings without memory for their values cannot be handed to anyone.
    if (!speculating || !conditions.settings.complete) return;
    for (int k = 1; k <= Plan().copies; ++k) {
        // Dispatch's own fetches may bring an update or exit too.
        if (CallsDeferred()) return;
        if (jobs[k].Busy()) continue;
        const int32_t frame = NextFrameAhead(from, serving_request->frame_count);
        if (frame == -1 || !Dispatch(k, jobs[k], HandOver::kPost, frame)) return;
    }
    // Then a job behind each busy one, so that a copy that ends while the
    // host thread is away goes on at once (hazard 7).
    if (!PlayPaysAhead()) return;
    for (int k = 1; k <= Plan().copies; ++k) {
        if (CallsDeferred()) return;
        const AheadJob& now = jobs[k];
        if (now.state != JobState::Running || now.epoch != epoch || jobs.Next(k).Busy() ||
            !workers[k]->channel.Running())
            continue;
        const int32_t frame = NextFrameAhead(from, serving_request->frame_count);
        if (frame == -1 || !Dispatch(k, jobs.Next(k), HandOver::kQueue, frame)) return;
    }
}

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

void FollowRun(int32_t frame) {
    const int64_t behind = -run.FromHead(frame);
    const PlayRun::Step step = run.Follow(frame);
    if (step == PlayRun::Step::kBehind && behind > echo_lag) {
        echo_lag = static_cast<int>(behind);
        if (memory.HeardAgain(offsets, echo_lag)) ApplyPlan();
    }
    if (run.runs_begun() != main_frames_run) {
        main_frames.Restart();
        main_frames_run = run.runs_begun();
        served_in_run = false;
    }
    // Followed within a run too: what a frame costs changes as the play goes.
    main_every = main_share.Every();
    // A rest counts frames of play: the second stream's requests are not more of it.
    if (rest_requests_left > 0 && step != PlayRun::Step::kBehind) --rest_requests_left;
    speculating = run.Playing() && rest_requests_left == 0 && Plan().copies > 0;
}

void CheckConditions(const FilterTable& host_record, const FrameRequest& request) {
    if (conditions_valid && conditions.Match(host_record, request)) return;
    NewEpoch(kDropSettingsChanged);
    SettingsSnapshot settings;
    settings.Capture(host_record);
    conditions.Capture(settings, request);
    conditions_valid = true;
}

// The frame's size as the host gave it on entry to this call.
int32_t asked_width = 0;
int32_t asked_height = 0;

// Whether a frame kept with its inputs may answer this request: its source
// of the size asked, and, with the check, its inputs fetched again and
// unchanged. If not, nothing kept may: a new epoch begins.
bool InputsHold(const FrameInputs& inputs, Word host_handle) {
    // The picture may change size with nothing else, and the check may be off.
    if (!inputs.SourceIs(asked_width, asked_height)) {
        NewEpoch(kDropSettingsChanged);
        return false;
    }
    if (!verify_inputs) return true;
    bool unchanged;
    {
        HostTimer timer(kHostCheck);
        unchanged = inputs.Unchanged(serving_record, host_handle);
    }
    if (!unchanged) {
        // Whatever changed upstream may have reached every frame computed ahead.
        NewEpoch(kDropInputsChanged);
        CheckFailed();
        return false;
    }
    CheckPassed();
    return true;
}

void CopyResult(FrameRequest* request, const PageBuffer& buffer, int32_t width, int32_t height) {
    {
        HostTimer timer(kHostCopy);
        std::memcpy(request->work_image, ImageStart(buffer, request->row_bytes), ImageBytes(height, request->row_bytes));
    }
    request->width = width;
    request->height = height;
}

bool ServeReady(int32_t frame, FrameRequest* request) {
    const int i = ready.Find(frame, epoch);
    if (i == -1) return false;
    const int64_t start = Ticks();
    ReadyFrame& entry = ready[i];
    if (!InputsHold(entry.inputs, request->host_handle)) return false;
    CopyResult(request, buffers[entry.buffer], entry.width, entry.height);
    // Kept for a second request: the buffer's memory moves, nothing is copied.
    served_frames.KeepBuffer(frame, epoch, entry.width, entry.height, entry.inputs, buffers[entry.buffer]);
    ready.Release(i, nullptr);
    ++session_counters.served_ahead;
    session_counters.served_ahead_ticks += Ticks() - start;
    return true;
}

// A frame served before, asked for again.
bool ServeAgain(int32_t frame, FrameRequest* request) {
    const int i = served_frames.Find(frame, epoch);
    if (i == -1) return false;
    ServedFrame& entry = served_frames[i];
    if (!InputsHold(entry.inputs, request->host_handle)) return false;
    CopyResult(request, entry.image, entry.width, entry.height);
    ++session_counters.served_again;
    return true;
}

// Worker 0's good result, in the host's image, is copied for a second request.
void KeepMainResult(const FrameRequest& request, const void* host_work, const void* host_spare) {
    if (!main_inputs_ready) return;
    main_inputs_ready = false;
    const bool in_host_image = request.work_image == host_work || request.work_image == host_spare;
    if (in_host_image && !(verify_inputs && !main_inputs.complete)) {
        HostTimer timer(kHostCopy);
        served_frames.KeepCopy(request.frame, epoch, request.width, request.height, main_inputs, request.work_image,
                               ImageBytes(request.height, request.row_bytes),
                               SlotBytesFor(jobs[0].rows, request.row_bytes), request.row_bytes);
    }
    main_inputs.Clear();
}

// Worker 0 computes the frame the host waits for, on the host's request.
Bool32 ComputeOnMain(FilterTable* host_record, FrameRequest* request) {
    const int32_t frame = request->frame;
    const void* source = nullptr;
    {
        HostTimer timer(kHostFetch);
        source = ForwardedGetFrameSized(host_record, request->host_handle, frame, &request->width, &request->height);
    }
    if (source == nullptr) {
        TopUp(run.head());
        CountAnswer(kFalse);
        return kFalse;
    }
    SeenInCall(request->height, request->row_bytes);
    void* const host_work = request->work_image;
    void* const host_spare = request->spare_image;
    uint64_t source_digest;
    {
        HostTimer timer(kHostCopy);
        source_digest = CopyWithDigest(request->work_image, source, ImageBytes(request->height, request->row_bytes));
    }
    AheadJob& zero = jobs[0];
    Hand(zero, *request);
    zero.inputs.Clear();
    zero.inputs.AddSource(frame, request->width, request->height, zero.source_bytes, source_digest);
    main_inputs_ready = false;
    FetchNeighbours(zero, *request);
    zero.args = ProcArgs{};
    zero.args.request = request;
    zero.args.handed = &zero.handed;
    bool posted;
    {
        HostTimer timer(kHostHandOver);
        posted = workers[0]->PostRunProc(conditions.settings, &zero.args);
    }
    if (!posted) {
        // The filter on this thread, as alone.
        ++session_counters.fell_back_for_memory;
        zero.ReleaseImages(images);
        zero.inputs.Clear();
        return RunSerialTimed(host_record, request);
    }
    zero.state = JobState::Running;
    TopUp(run.head());
    ServeUntil([&zero]() { return !zero.Busy(); }, run.head());
    KeepMainResult(*request, host_work, host_spare);
    CountAnswer(zero.result);
    return zero.result;
}

void Settle(DropReason reason) {
    const int64_t start = Ticks();
    // Outside proc: no host call may be made, so a frame asked for is black.
    NewEpoch(reason);
    for (int k = 1; k < WORKER_COUNT; ++k) {
        while (jobs[k].Busy()) {
            TakeReply(k);
        }
    }
    conditions_valid = false;
    settled_since_sample += Ticks() - start;
}

}  // namespace

Bool32 AheadSchedule::Serve(FilterTable* host_record, FrameRequest* request) {
    const PlayRun::Step step = run.Classify(request->frame);
    const int64_t steps = run.FromHead(request->frame);
    waited_in_serve = 0;
    if (memory.Follow(*request, offsets)) ApplyPlan();
    AllocateSlots(request->max_height, request->row_bytes, Plan().buffers / 2);
    serving_record = host_record;
    serving_request = request;
    call_image_bytes = 0;
    SeenInCall(request->height, request->row_bytes);
    asked_width = request->width;
    asked_height = request->height;
    // Hazard 4 before hazard 2: a copy that asked under other settings or
    // geometry is answered black, not from this request.
    if (PoolReady()) CheckConditions(*host_record, *request);
    CollectReplies();

    const int32_t frame = request->frame;
    Bool32 result = kFalse;
    if (!PoolReady() || frame < 0 || frame >= request->frame_count) {
        result = RunSerialTimed(host_record, request);
    } else {
        FollowRun(frame);
        bool served = ServeReady(frame, request) || ServeAgain(frame, request);
        if (!served) ComputeQueuedHere(frame);
        if (!served && InFlight(frame)) {
            // The one wait for a copy: for the frame this call returns.
            ServeUntil([frame]() { return !InFlight(frame); }, run.head());
            served = ServeReady(frame, request);
        }
        served_in_run = served_in_run || served;
        if (served) result = kTrue;
        // Nothing to serve meanwhile: the target runs here, as without us.
        else if (!speculating && !AnyCopyBusy()) result = RunSerialTimed(host_record, request);
        else result = ComputeOnMain(host_record, request);
        TopUp(run.head());
        // A copy that ended during this call, while the fetches for the others
        // took their time, gets its next frame now, not in the next call. Once
        // only: a frame the filter fails is offered again, and each round of
        // renders would give a failing copy time to end again. Not once an
        // update or exit waits: whatever a copy asks for is thrown away then.
        if (!CallsDeferred() && PlayPaysAhead() && CollectReplies()) TopUp(run.head());
    }
    serving_record = nullptr;
    serving_request = nullptr;
    memory.CountHeldNow(HostReserveCount());
    const int64_t left_at = Ticks();
    waited_since_sample += waited_in_serve;
    const bool moves_on = step == PlayRun::Step::kAhead || step == PlayRun::Step::kBegun;
    if (moves_on && sampled_from != 0)
        main_share.HostTime(Microseconds(left_at - sampled_from - settled_since_sample - waited_since_sample) /
                            static_cast<double>(step == PlayRun::Step::kAhead ? steps : 1));
    if (moves_on || step == PlayRun::Step::kSeek) {
        sampled_from = left_at;
        waited_since_sample = 0;
        settled_since_sample = 0;
    }
    return result;
}

AheadSchedule::AheadSchedule(bool verify, int64_t memory_mb) {
    verify_inputs = verify;
    memory.Choose(memory_mb, verify);
}

void AheadSchedule::Select() { TellKeptFrames(); }

void AheadSchedule::SettleForUpdate() { Settle(kDropSettingsChanged); }

// The session ends before they are asked for. A host may keep the plug-in
// loaded after the exit: the memory goes back now, not at unload.
void AheadSchedule::SettleForExit() {
    Settle(kDropLeftBehind);
    buffers.ReleaseFree();
    images.ReleaseFree();
    served_frames.ReleaseMemory();
    // The next session may be played without a second stream.
    echo_lag = 0;
    if (memory.HeardAgain(offsets, echo_lag)) ApplyPlan();
    else TellKeptFrames();
}

}  // namespace tandrel
