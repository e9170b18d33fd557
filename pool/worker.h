#pragma once
#include "builds/build_parameters.h"
#include "pool/filter_instance.h"
#include "pool/copy_claim.h"
#include "pool/handed_frames.h"
#include "pool/thread_channel.h"

namespace tandrel {

// One proc to run. The host thread's but while the worker runs it: from the
// post or the queueing until the end is handed back, by the ProcDone reply or
// by the worker taking the proc queued behind it.
struct ProcArgs {
    FrameRequest* request = nullptr;
    HandedFrames* handed = nullptr;  // may be null
    // Written by the worker as the proc ends.
    Bool32 result = kFalse;
    // The target's own time in the proc, without its waits for frames from
    // the host thread, in performance-counter ticks.
    int64_t proc_ticks = 0;
};

struct UpdateArgs {
    Word status;
};

class Worker final : public FrameSource, public Runnable {
public:
    ThreadChannel channel;
    FilterInstance instance;
    // Its index among the workers, for the trace: set before its thread starts.
    int lane = 0;
    ProcArgs proc_args{};
    // Written by the worker's own thread, and only while its target's proc
    // runs: a frame may be asked for then and there only.
    DWORD proc_thread_id = 0;
    // The frames handed with the proc in progress, and that proc's args, whose
    // proc_ticks its waits for frames are taken from; worker thread, like the
    // above. The args are the host thread's again after the ProcDone reply
    // or the pass to the proc queued behind.
    HandedFrames* handed = nullptr;
    ProcArgs* args_in_work = nullptr;
    // When it last replied (a finished frame or a frame asked for), in
    // performance-counter ticks: written before the reply, read after it.
    int64_t replied_at = 0;

    void* RequestFrame(FilterTable* record, Word host_handle, int32_t frame) override;
    void Run() override;

    // Host thread, with the worker idle: each hands the worker the settings it
    // is to compute with, so that it never reads the host's record. Without
    // memory for them nothing is sent or posted: false.
    void SendRunInit();
    bool SendRunUpdate(const SettingsSnapshot& settings, Word status, Word* reply = nullptr);
    bool PostRunProc(const SettingsSnapshot& settings, FrameRequest* request,
                     HandedFrames* handed_frames = nullptr);
    // With the caller's args, which say how the proc went once it ends.
    bool PostRunProc(const SettingsSnapshot& settings, ProcArgs* args);
    // Host thread, with the worker idle: the worker makes claim's copy, if
    // the host thread has not yet, and replies CopyDone. The filter does not run.
    void PostCopy(CopyClaim* claim);
    // While a proc runs: the next, with the same settings, started by the
    // worker as that one ends. The channel's TookNext says it has been. One
    // queued with no spare image takes the one the proc before it leaves
    // free (pool/spare_hand_on.h).
    void QueueRunProc(ProcArgs* args);

private:
    void RunProcs(ProcArgs* args);
};

// The host thread's: made at attach, deleted at the exit. At a FreeLibrary
// without the exit, the freeing thread's: it ends and deletes each, but for
// one it had to end inside its frame, which stays (pool/unload.h).
extern Worker* workers[MAX_WORKERS];

}  // namespace tandrel
