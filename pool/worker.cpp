#include "pool/worker.h"

#include "diag/fatal.h"
#include "diag/run_trace.h"
#include "diag/session_counters.h"
#include "pool/spare_hand_on.h"

namespace tandrel {

Worker* workers[MAX_WORKERS] = {};


void* Worker::RequestFrame(FilterTable*, Word, int32_t frame) {
    // From init, update, or any thread but this worker's own during its proc,
    // nobody would answer NeedFrame: refuse at once instead of hanging.
    if (proc_thread_id == 0 || proc_thread_id != GetCurrentThreadId()) return nullptr;
    if (handed != nullptr)
        if (void* image = handed->Take(frame)) return image;
    const int64_t asked_at = Ticks();
    replied_at = asked_at;
    channel.ReplyAndWait(NeedFrame, static_cast<Word>(frame));
    const int64_t answered_at = Ticks();
    args_in_work->proc_ticks -= answered_at - asked_at;
    TraceSpan(lane, TraceWhat::kAskHost, frame, asked_at, answered_at);
    if (channel.command != FrameReady) FatalError(FATAL_NOT_FRAME_READY);
    return channel.command_data;
}

void Worker::Run() {
    // Read once: a FrameReady posted during the work overwrites both.
    const Word command = channel.command;
    void* const data = channel.command_data;
    switch (command) {
        case FrameReady:
            FatalError(FATAL_FRAME_READY_UNASKED);
        case RunProc:
            RunProcs(static_cast<ProcArgs*>(data));
            return;
        case RunUpdate: {
            const UpdateArgs args = *static_cast<UpdateArgs*>(data);
            const Bool32 result = instance.CallUpdate(args.status);
            channel.Reply(UpdateDone, static_cast<Word>(result));
            return;
        }
        case RunInit:
            instance.CallInit();
            channel.Reply(InitDone, 0);
            return;
        case RunCopy: {
            auto* const claim = static_cast<CopyClaim*>(data);
            const int64_t start = Ticks();
            if (claim->TryMake()) TraceSpan(lane, TraceWhat::kCopy, claim->frame(), start, claim->made_at());
            channel.Reply(CopyDone, 0);
            return;
        }
        default:
            FatalError(FATAL_UNKNOWN_COMMAND);
    }
}

// Each proc queued behind the last runs at once, with the settings the first was posted with.
void Worker::RunProcs(ProcArgs* args) {
    for (;;) {
        // As handed, before the filter swaps them: the next proc may take the one left free.
        void* const handed_work = args->request->work_image;
        void* const handed_spare = args->request->spare_image;
        proc_thread_id = GetCurrentThreadId();
        handed = args->handed;
        args_in_work = args;
        args->proc_ticks = 0;
        const int64_t started_at = Ticks();
        args->result = instance.CallProc(args->request);
        const int64_t ended_at = Ticks();
        args->proc_ticks += ended_at - started_at;
        TraceSpan(lane, TraceWhat::kCompute, args->request->frame, started_at, ended_at);
        handed = nullptr;
        args_in_work = nullptr;
        proc_thread_id = 0;
        replied_at = Ticks();
        const Bool32 result = args->result;
        // Read while the request is still this thread's.
        const void* const result_image = args->request->work_image;
        // Either hands args back to the host thread.
        if (!channel.TakeNext()) {
            channel.Reply(ProcDone, static_cast<Word>(result));
            return;
        }
        if (channel.command != RunProc) FatalError(FATAL_UNKNOWN_COMMAND);
        args = static_cast<ProcArgs*>(channel.command_data);
        if (args->request->spare_image == nullptr)
            args->request->spare_image = SpareLeftFree(handed_work, handed_spare, result_image);
    }
}

void Worker::SendRunInit() { channel.Send(RunInit, nullptr); }

bool Worker::SendRunUpdate(const SettingsSnapshot& settings, Word status, Word* reply) {
    if (!instance.ApplySettings(settings)) return false;
    UpdateArgs args{status};
    channel.Send(RunUpdate, &args);
    if (reply != nullptr) *reply = channel.reply_value;
    return true;
}

bool Worker::PostRunProc(const SettingsSnapshot& settings, FrameRequest* request,
                         HandedFrames* handed_frames) {
    if (!instance.ApplySettings(settings)) return false;
    proc_args = ProcArgs{};
    proc_args.request = request;
    proc_args.handed = handed_frames;
    channel.Post(RunProc, &proc_args);
    return true;
}

bool Worker::PostRunProc(const SettingsSnapshot& settings, ProcArgs* args) {
    if (!instance.ApplySettings(settings)) return false;
    channel.Post(RunProc, args);
    return true;
}

void Worker::QueueRunProc(ProcArgs* args) { channel.Queue(RunProc, args); }

void Worker::PostCopy(CopyClaim* claim) { channel.Post(RunCopy, claim); }

}  // namespace tandrel
