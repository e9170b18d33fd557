// The look-ahead schedule.
//
// Threads. Everything in this file belongs to the host thread, but for one
// thing: from PostRunProc until its ProcDone reply is taken, a worker owns its
// job's `request` and the images in the job's buffers. The channel's
// lock-step hands them over and back; a copy may keep them across proc calls.
//
// Hazards, each met where the code says so:
//  1. Worker 0 runs the main module, which the host may call whenever its
//     thread is outside proc: it is posted only inside Serve, and Serve does
//     not return before its reply.
//  2. Every host call is made on the host thread inside a proc call: a copy
//     that asks for a frame while the host thread is away waits for the next
//     Serve, which answers it first.
//  3. A copy computes with the settings the host thread captured when it
//     handed the frame over (PostRunProc copies them into the copy).
//  4. A result is served only in the epoch it was computed in; any change of
//     settings, request geometry or clip length starts a new epoch.
//  5. Update and exit settle every copy first: its frame is finished and
//     dropped; a frame it asks for meanwhile is answered with a black image.
//  6. The host's cache may keep only what it was asked to reserve: a result
//     is dropped if the host handed out so many images after one it used
//     that the image may have been reused under it.
#include "scheduler/ahead_schedule.h"

#include <windows.h>

#include <cstring>

#include "builds/build_parameters.h"
#include "diag/fatal.h"
#include "front/forwarding.h"
#include "pool/lifecycle.h"
#include "pool/reserve_requests.h"
#include "pool/worker.h"
#include "scheduler/ahead_buffers.h"
#include "scheduler/frame_slots.h"
#include "scheduler/input_digests.h"
#include "scheduler/main_share.h"
#include "scheduler/serial_path.h"

namespace tandrel {

namespace {

constexpr int64_t kNoHandout = INT64_MAX;
// Frames ahead of the request a copy may be given: two rounds of every worker.
constexpr int kWindow = 2 * WORKER_COUNT;

struct Job {
    bool busy = false;
    bool waiting_for_frame = false;  // its NeedFrame is taken, not yet answered
    int32_t asked_frame = 0;
    int32_t frame = 0;
    uint64_t epoch = 0;
    int work = -1;   // buffers, copies only
    int spare = -1;
    int64_t first_handout = kNoHandout;  // the oldest host image it was given
    int32_t reserve_at_first = 0;
    uint32_t source_bytes = 0;  // the frame's source as handed over; the worker may change request
    FrameInputs inputs;
    Bool32 result = kFalse;
    FrameRequest request{};
};

struct Ready {
    bool used = false;
    int32_t frame = 0;
    uint64_t epoch = 0;
    int buffer = -1;
    int32_t width = 0;
    int32_t height = 0;
    FrameInputs inputs;
};

Job jobs[MAX_WORKERS];
Ready ready[kAheadBufferCount];
AheadBuffers buffers;

uint64_t epoch = 1;
bool conditions_valid = false;
CacheConditions conditions;
int32_t sourceless_frame = -1;  // in this epoch the host gave no source for it
bool sourceless_known = false;

// The run of requests being played.
bool has_last = false;
int32_t last_frame = 0;
int32_t direction = 1;
int32_t anchor = 0;
int run_length = 0;
bool last_run_played = false;

// During Serve only.
FilterTable* serving_record = nullptr;
FrameRequest* serving_request = nullptr;

// The answer to a frame asked for when no host call may be made.
PageBuffer black_frame;
int32_t black_row_bytes = 0;
int32_t black_max_height = 0;

// The host thread's own time in a run: outside proc, and inside it but for
// its waits.
LARGE_INTEGER counter_frequency;
int64_t left_serve_at = 0;
int64_t waited_in_serve = 0;

int64_t Now() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

double Microseconds(int64_t ticks) {
    if (counter_frequency.QuadPart == 0) QueryPerformanceFrequency(&counter_frequency);
    return ticks * 1e6 / static_cast<double>(counter_frequency.QuadPart);
}

bool IsCopy(int k) { return k > 0; }

void DropReady(Ready& entry) {
    if (!entry.used) return;
    buffers.Give(entry.buffer);
    entry = Ready{};
}

void DropAllReady() {
    for (Ready& entry : ready) DropReady(entry);
}

void NewEpoch() {
    ++epoch;
    DropAllReady();
    sourceless_known = false;
}

// Hazard 6: the host may have reused an image the job read.
bool ImagesMayBeReused(const Job& job) {
    if (job.first_handout == kNoHandout) return false;
    int32_t reserved = HostReserveCount();
    if (job.reserve_at_first < reserved) reserved = job.reserve_at_first;
    return host_image_handouts - job.first_handout > reserved;
}

void NoteHandout(Job& job) {
    if (job.first_handout != kNoHandout) return;
    job.first_handout = host_image_handouts - 1;
    job.reserve_at_first = HostReserveCount();
}

bool ResultFits(const Job& job) {
    const FrameRequest& result = job.request;
    const int32_t row_bytes = result.row_bytes;
    const bool in_work = result.work_image == ImageStart(buffers[job.work], row_bytes);
    const bool in_spare = result.work_image == ImageStart(buffers[job.spare], row_bytes);
    const uint32_t room = SlotBytesFor(result.height, row_bytes);
    const uint32_t size = in_work ? buffers[job.work].size : buffers[job.spare].size;
    return (in_work || in_spare) && room != 0 && room - MARGIN_LINES * row_bytes <= size;
}

void FinishCopy(int k) {
    Job& job = jobs[k];
    const bool keep = job.epoch == epoch && job.result != kFalse && !ImagesMayBeReused(job) &&
                      ResultFits(job);
    int kept = -1;
    if (keep) {
        const bool in_work = job.request.work_image == ImageStart(buffers[job.work], job.request.row_bytes);
        // There is an entry for every buffer; should none be free, the result
        // is dropped rather than its buffer lost.
        for (Ready& entry : ready) {
            if (entry.used) continue;
            kept = in_work ? job.work : job.spare;
            entry = Ready{true, job.frame, job.epoch, kept, job.request.width, job.request.height, job.inputs};
            break;
        }
    }
    if (job.work != kept) buffers.Give(job.work);
    if (job.spare != kept) buffers.Give(job.spare);
    job.work = job.spare = -1;
    job.first_handout = kNoHandout;
}

void TakeReply(int k) {
    Job& job = jobs[k];
    ThreadChannel& channel = workers[k]->channel;
    channel.WaitReply();
    if (channel.reply_code == NeedFrame) {
        job.waiting_for_frame = true;
        job.asked_frame = static_cast<int32_t>(channel.reply_value);
    } else if (channel.reply_code == ProcDone) {
        job.result = static_cast<Bool32>(channel.reply_value);
        job.busy = false;
        if (IsCopy(k)) FinishCopy(k);
        else job.first_handout = kNoHandout;
    }
}

// Hazard 6 again: the frame the host waits for must not be computed on an
// image reused under it, so copies wait for worker 0 rather than push one out.
bool MayHandOutFor(int k) {
    const Job& zero = jobs[0];
    if (!IsCopy(k) || !zero.busy || zero.first_handout == kNoHandout) return true;
    return host_image_handouts - zero.first_handout < HostReserveCount();
}

// Inside Serve only (hazard 2).
void AnswerWaitingJobs() {
    for (int k = 0; k < WORKER_COUNT; ++k) {
        Job& job = jobs[k];
        if (!job.waiting_for_frame || !MayHandOutFor(k)) continue;
        void* image = ForwardedGetFrame(serving_record, serving_request->host_handle, job.asked_frame);
        NoteHandout(job);
        if (IsCopy(k)) job.inputs.AddAsked(job.asked_frame, image, job.source_bytes);
        job.waiting_for_frame = false;
        workers[k]->channel.Post(FrameReady, image);
    }
}

// Takes one reply of a busy worker; false if none came within timeout or no
// worker can reply.
bool TakeOneReply(DWORD timeout) {
    ThreadChannel* channels[MAX_WORKERS];
    int owners[MAX_WORKERS];
    int count = 0;
    for (int k = 0; k < WORKER_COUNT; ++k) {
        if (!jobs[k].busy || jobs[k].waiting_for_frame) continue;
        channels[count] = &workers[k]->channel;
        owners[count++] = k;
    }
    if (count == 0) return false;
    const int64_t start = timeout == 0 ? 0 : Now();
    const int i = WaitAnyReply(channels, count, timeout);
    if (timeout != 0) waited_in_serve += Now() - start;
    if (i == -1) return false;
    TakeReply(owners[i]);
    return true;
}

// Without waiting, and without a call into the system for a worker that has
// not replied: in Wine each such call costs a round trip through its server.
void CollectReplies() {
    for (bool took = true; took;) {
        AnswerWaitingJobs();
        took = false;
        for (int k = 0; k < WORKER_COUNT; ++k) {
            if (!jobs[k].busy || jobs[k].waiting_for_frame || !workers[k]->channel.HasReplied()) continue;
            TakeReply(k);
            took = true;
        }
    }
}

bool InFlight(int32_t frame) {
    for (int k = 1; k < WORKER_COUNT; ++k)
        if (jobs[k].busy && jobs[k].epoch == epoch && jobs[k].frame == frame) return true;
    return false;
}

int FindReady(int32_t frame) {
    for (int i = 0; i < kAheadBufferCount; ++i)
        if (ready[i].used && ready[i].epoch == epoch && ready[i].frame == frame) return i;
    return -1;
}

// Worker 0's frames of the run are never handed to a copy: the host waits
// for them anyway, and worker 0 may not work ahead.
MainShare main_share;
int main_every = WORKER_COUNT;

bool Mine(int32_t frame) {
    if (main_every == 0) return false;
    const int64_t position = (static_cast<int64_t>(frame) - anchor) * direction;
    return position >= 0 && position % main_every == 0;
}


bool InWindow(int32_t frame, int32_t from) {
    const int64_t position = (static_cast<int64_t>(frame) - from) * direction;
    return position >= 1 && position <= kWindow;
}

// The next frame of the run a copy may take, or -1.
int32_t NextFrameAhead(int32_t from, int32_t frame_count) {
    for (int i = 1; i <= kWindow; ++i) {
        const int64_t g = static_cast<int64_t>(from) + static_cast<int64_t>(i) * direction;
        if (g < 0 || g >= frame_count) return -1;
        const int32_t frame = static_cast<int32_t>(g);
        if (Mine(frame) || InFlight(frame) || FindReady(frame) != -1) continue;
        if (sourceless_known && frame == sourceless_frame) continue;
        return frame;
    }
    return -1;
}

// A buffer for new work; finished frames the run has left behind make room.
// The frame asked for is not behind: it may have just arrived while the host
// thread waited for it.
int TakeBuffer(uint32_t bytes, int32_t from) {
    int index = buffers.Take(bytes);
    for (Ready& entry : ready) {
        if (index != -1) break;
        if (!entry.used || (entry.epoch == epoch && (entry.frame == from || InWindow(entry.frame, from))))
            continue;
        DropReady(entry);
        index = buffers.Take(bytes);
    }
    return index;
}

// Speculation never costs a result: no fetch that could push out an image a
// frame in work still reads.
bool FetchHarmsNoWork() {
    for (int k = 0; k < WORKER_COUNT; ++k) {
        const Job& job = jobs[k];
        if (job.busy && job.first_handout != kNoHandout &&
            host_image_handouts + 1 - job.first_handout > HostReserveCount())
            return false;
    }
    return true;
}

// Hands frame to copy k; false if nothing more should be handed out now.
bool Dispatch(int k, int32_t frame, int32_t from) {
    if (!FetchHarmsNoWork()) return false;
    const FrameRequest& host_request = *serving_request;
    const int32_t row_bytes = host_request.row_bytes;
    Job& job = jobs[k];
    job.work = TakeBuffer(SlotBytesFor(host_request.max_height, row_bytes), from);
    job.spare = job.work == -1 ? -1 : TakeBuffer(SlotBytesFor(host_request.max_height, row_bytes), from);
    const auto give_back = [&job]() {
        buffers.Give(job.work);
        buffers.Give(job.spare);
        job.work = job.spare = -1;
    };
    if (job.spare == -1) {
        give_back();
        return false;
    }

    FrameRequest& request = job.request;
    request = host_request;
    request.frame = frame;
    const void* source = ForwardedGetFrameSized(serving_record, request.host_handle, frame, &request.width,
                                                &request.height);
    if (source == nullptr) {
        // The host's answer for it is FALSE without the target: worker 0 gives it.
        give_back();
        sourceless_known = true;
        sourceless_frame = frame;
        return true;
    }
    // A source taller than the buffers: grow them before anything is written.
    const uint32_t needed = SlotBytesFor(request.height, row_bytes);
    for (int index : {job.work, job.spare})
        if (needed != 0 && buffers[index].size < needed) buffers[index].EnsureSize(needed);
    if (needed == 0 || buffers[job.work].size < needed || buffers[job.spare].size < needed) {
        give_back();
        return false;
    }
    request.work_image = ImageStart(buffers[job.work], row_bytes);
    request.spare_image = ImageStart(buffers[job.spare], row_bytes);
    job.source_bytes = ImageBytes(request.height, row_bytes);
    std::memcpy(request.work_image, source, job.source_bytes);
    job.inputs.Clear();
    job.inputs.AddSource(frame, request.width, request.height, source, job.source_bytes);

    job.busy = true;
    job.waiting_for_frame = false;
    job.frame = frame;
    job.epoch = epoch;
    job.first_handout = kNoHandout;
    workers[k]->PostRunProc(conditions.settings, &request);
    return true;
}

bool speculating = false;
bool verify_inputs = true;

// Inputs that change at every fetch fail every check: computing ahead for
// them only costs the host. After two failures in a row the copies rest for
// a while, longer each time, and try again.
int failed_checks = 0;
int rest_requests_left = 0;
int rest_length = 8;
constexpr int kLongestRest = 256;

void CheckFailed() {
    if (++failed_checks < 2) return;
    rest_requests_left = rest_length;
    if (rest_length < kLongestRest) rest_length *= 2;
    speculating = false;  // from this very request on
}

void CheckPassed() {
    failed_checks = 0;
    rest_length = 8;
}

void TopUp(int32_t from) {
    if (!speculating) return;
    for (int k = 1; k < WORKER_COUNT; ++k) {
        if (jobs[k].busy) continue;
        const int32_t frame = NextFrameAhead(from, serving_request->frame_count);
        if (frame == -1 || !Dispatch(k, frame, from)) return;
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
    if (has_last && frame == last_frame) return;
    const int32_t step = frame - last_frame;
    if (has_last && (step == 1 || step == -1)) {
        if (step != direction || run_length == 0) {
            direction = step;
            anchor = last_frame;
            run_length = 1;
        }
        ++run_length;
    } else {
        last_run_played = run_length >= 2;
        anchor = frame;
        run_length = 1;
    }
    // Followed within a run too: what a frame costs changes as the play goes.
    main_every = main_share.Every();
    has_last = true;
    last_frame = frame;
    // A lone seek is not followed: random access costs the copies nothing.
    // A seek after play is, in the direction of that play.
    if (rest_requests_left > 0) --rest_requests_left;
    speculating = (run_length >= 2 || last_run_played) && rest_requests_left == 0;
}

void CheckConditions(const FilterTable& host_record, const FrameRequest& request) {
    if (conditions_valid && conditions.Match(host_record, request)) return;
    NewEpoch();
    SettingsSnapshot settings;
    settings.Capture(host_record);
    conditions.Capture(settings, request);
    conditions_valid = true;
}

bool ServeReady(int32_t frame, FrameRequest* request) {
    const int i = FindReady(frame);
    if (i == -1) return false;
    Ready& entry = ready[i];
    if (verify_inputs) {
        if (!entry.inputs.Unchanged(serving_record, request->host_handle)) {
            // Whatever changed upstream may have reached every frame computed ahead.
            NewEpoch();
            CheckFailed();
            return false;
        }
        CheckPassed();
    }
    std::memcpy(request->work_image, ImageStart(buffers[entry.buffer], request->row_bytes),
                ImageBytes(entry.height, request->row_bytes));
    request->width = entry.width;
    request->height = entry.height;
    DropReady(entry);
    return true;
}

// Worker 0 computes the frame the host waits for, on the host's request.
Bool32 ComputeOnMain(FilterTable* host_record, FrameRequest* request) {
    const int32_t frame = request->frame;
    const void* source = ForwardedGetFrameSized(host_record, request->host_handle, frame, &request->width,
                                                &request->height);
    if (source == nullptr) {
        TopUp(frame);
        return kFalse;
    }
    std::memcpy(request->work_image, source, ImageBytes(request->height, request->row_bytes));
    Job& zero = jobs[0];
    zero.busy = true;
    zero.waiting_for_frame = false;
    zero.frame = frame;
    zero.first_handout = kNoHandout;
    const int64_t posted_at = Now();
    workers[0]->PostRunProc(conditions.settings, request);
    TopUp(frame);
    ServeUntil([&zero]() { return !zero.busy; }, frame);
    main_share.FilterTime(Microseconds(Now() - posted_at));
    return zero.result;
}

// Outside proc: no host call may be made, so a frame asked for is black.
void* BlackFrame() {
    const uint32_t bytes = SlotBytesFor(black_max_height, black_row_bytes);
    if (black_frame.size < bytes) black_frame.EnsureSize(bytes);
    if (black_frame.address == nullptr) return nullptr;
    std::memset(black_frame.address, 0, black_frame.size);  // the target may have written to it
    return ImageStart(black_frame, black_row_bytes);
}

void Settle() {
    for (int k = 1; k < WORKER_COUNT; ++k) {
        Job& job = jobs[k];
        while (job.busy) {
            if (job.waiting_for_frame) {
                job.waiting_for_frame = false;
                workers[k]->channel.Post(FrameReady, BlackFrame());
            }
            TakeReply(k);
        }
    }
    NewEpoch();
    conditions_valid = false;
}

bool AnyCopyBusy() {
    for (int k = 1; k < WORKER_COUNT; ++k)
        if (jobs[k].busy) return true;
    return false;
}

}  // namespace

Bool32 AheadSchedule::Serve(FilterTable* host_record, FrameRequest* request) {
    const int64_t entered_at = Now();
    const bool continues_run = has_last && (request->frame == last_frame + 1 || request->frame == last_frame - 1);
    waited_in_serve = 0;
    AllocateSlots(request->max_height, request->row_bytes);
    serving_record = host_record;
    serving_request = request;
    black_row_bytes = request->row_bytes;
    if (request->max_height > black_max_height) black_max_height = request->max_height;
    // Hazard 2: whatever a copy asked for while the host thread was away comes first.
    CollectReplies();

    const int32_t frame = request->frame;
    Bool32 result = kFalse;
    if (!PoolReady() || frame < 0 || frame >= request->frame_count) {
        result = RunSerial(host_record, request);
    } else {
        CheckConditions(*host_record, *request);
        FollowRun(frame);
        bool served = ServeReady(frame, request);
        if (!served && InFlight(frame)) {
            // The one wait for a copy: for the frame this call returns.
            ServeUntil([frame]() { return !InFlight(frame); }, frame);
            served = ServeReady(frame, request);
        }
        if (served) result = kTrue;
        // Nothing to serve meanwhile: the target runs here, as without us.
        else if (!speculating && !AnyCopyBusy()) result = RunSerial(host_record, request);
        else result = ComputeOnMain(host_record, request);
        TopUp(frame);
    }
    serving_record = nullptr;
    serving_request = nullptr;
    const int64_t left_at = Now();
    if (continues_run && left_serve_at != 0)
        main_share.HostTime(Microseconds(entered_at - left_serve_at + (left_at - entered_at - waited_in_serve)));
    left_serve_at = left_at;
    return result;
}

AheadSchedule::AheadSchedule(bool verify) { verify_inputs = verify; }

void AheadSchedule::SettleForUpdate() { Settle(); }

void AheadSchedule::SettleForExit() { Settle(); }

}  // namespace tandrel
