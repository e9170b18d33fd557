#pragma once
// Two manual-reset events used in strict lock-step: at any moment either the
// host thread or the worker owns the command and reply fields, so no lock.
#include <windows.h>

#include <atomic>

#include "host/host_records.h"

namespace tandrel {

enum Command : Word {
    Stop = 0,
    FrameReady = 1,
    RunProc = 2,
    RunUpdate = 3,
    RunInit = 4,
};

enum ReplyCode : Word {
    NeedFrame = 1,
    ProcDone = 2,
    UpdateDone = 3,
    InitDone = 4,
};

class Runnable {
public:
    virtual void Run() = 0;

protected:
    ~Runnable() = default;
};

struct ThreadChannel {
    HANDLE done_event = INVALID_HANDLE_VALUE;
    HANDLE go_event = INVALID_HANDLE_VALUE;
    HANDLE thread = INVALID_HANDLE_VALUE;
    Word command = Stop;
    Word reply_code = 0;
    void* command_data = nullptr;
    Word reply_value = 0;
    Runnable* runnable = nullptr;
    // Host thread until the thread starts, then read once by the thread.
    HMODULE pinned_module = nullptr;
    // Mirrors done_event, so that the host thread can see a reply without a
    // call into the system: set by Reply after the reply fields, cleared by
    // WaitReply. The event stays the hand-over; this is only a look.
    std::atomic<bool> replied{false};
    // Host thread: from Post to the WaitReply that takes the answer. Posted
    // and not yet replied: the worker is running, not waiting.
    bool posted = false;

    // Host thread.
    void StartThread(Runnable* to_run);
    void Post(Word code, void* data);
    void WaitReply();
    void Send(Word code, void* data);
    void StopThread();
    bool Started() const { return runnable != nullptr && go_event != INVALID_HANDLE_VALUE; }
    bool HasReplied() const { return replied.load(std::memory_order_acquire); }
    bool Running() const { return posted && !HasReplied(); }

    // Worker thread.
    void Reply(Word code, Word value);
    void WaitGo();
    void ReplyAndWait(Word code, Word value);
};

// The worker thread's whole life: runs commands until Stop.
unsigned ThreadLoop(ThreadChannel& channel);

}  // namespace tandrel
