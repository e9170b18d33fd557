#pragma once
#include "builds/build_parameters.h"
#include "pool/filter_instance.h"
#include "pool/thread_channel.h"

namespace tandrel {

struct ProcArgs {
    FilterTable* host_record;
    FrameRequest* request;
};

struct UpdateArgs {
    FilterTable* host_record;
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

    void* RequestFrame(FilterTable* record, Word host_handle, int32_t frame) override;
    void Run() override;

    void SendRunInit();
    Word SendRunUpdate(FilterTable* host_record, Word status);
    void PostRunProc(FilterTable* host_record, FrameRequest* request);
};

extern Worker* workers[MAX_WORKERS];

}  // namespace tandrel
