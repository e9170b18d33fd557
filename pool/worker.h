#pragma once
#include "builds/build_parameters.h"
#include "pool/filter_instance.h"
#include "pool/thread_channel.h"

namespace tandrel {

struct ProcArgs {
    FrameRequest* request;
};

struct UpdateArgs {
    Word status;
};

class Worker final : public FrameSource, public Runnable {
public:
    ThreadChannel channel;
    FilterInstance instance;
    ProcArgs proc_args{};
    // Written by the worker's own thread, and only while its target's proc
    // runs: a frame may be asked for then and there only.
    DWORD proc_thread_id = 0;
    // The target's own time in the last proc, its waits for frames left out:
    // written by the worker's thread before its ProcDone reply, read by the
    // host thread once it has taken that reply.
    int64_t proc_ticks = 0;
    int64_t waited_ticks = 0;  // worker thread, during its proc

    void* RequestFrame(FilterTable* record, Word host_handle, int32_t frame) override;
    void Run() override;

    // Host thread, with the worker idle: each hands the worker the settings it
    // is to compute with, so that it never reads the host's record.
    void SendRunInit();
    Word SendRunUpdate(const SettingsSnapshot& settings, Word status);
    void PostRunProc(const SettingsSnapshot& settings, FrameRequest* request);
};

extern Worker* workers[MAX_WORKERS];

}  // namespace tandrel
