#pragma once
// Commands and replies in strict lock-step: at any moment either the host
// thread or the worker owns the command and reply fields, so no lock. Each
// side hands the fields over by setting its flag, and wakes the other side
// only if that side blocks; a waiter spins on the flag first while spinning
// pays (pool/channel_waits.h).
#include <windows.h>

#include <atomic>
#include <cstdint>

#include "host/host_records.h"
#include "pool/load_hold.h"
#include "pool/spin_gauge.h"

namespace tandrel {

enum Command : Word {
    Stop = 0,
    FrameReady = 1,
    RunProc = 2,
    RunUpdate = 3,
    RunInit = 4,
    // Taken at any wait for go, also inside a frame's request: the worker
    // parks for good (EndUnderLoaderLock). 5 stays unknown, for the tests.
    Park = 6,
    // A copy between buffers, with nothing of the filter's run (pool/copy_claim.h).
    RunCopy = 7,
};

enum ReplyCode : Word {
    NeedFrame = 1,
    ProcDone = 2,
    UpdateDone = 3,
    InitDone = 4,
    // The thread's first act: it runs the loop, past the system's start.
    ThreadStarted = 5,
    CopyDone = 6,
};

class Runnable {
public:
    virtual void Run() = 0;

protected:
    ~Runnable() = default;
};

struct ThreadChannel {
    // Auto-reset, set only for a side that blocks on them: the wait on a
    // system without WaitOnAddress. Created either way, so that a worker
    // that starts has all it could need.
    HANDLE done_event = INVALID_HANDLE_VALUE;
    HANDLE go_event = INVALID_HANDLE_VALUE;
    HANDLE thread = INVALID_HANDLE_VALUE;
    // The command fields: the host thread's until Post sets go, the worker's
    // until it replies. The reply fields: the worker's from go until Reply
    // sets replied, the host thread's from then on.
    Word command = Stop;
    Word reply_code = 0;
    void* command_data = nullptr;
    Word reply_value = 0;
    Runnable* runnable = nullptr;
    // Host thread: from Post (or StartThread) to the WaitReply that takes the
    // answer. Posted and not yet replied: the worker is running, not waiting.
    bool posted = false;
    // Set by Post after the command fields; cleared by the worker as it takes them.
    std::atomic<LONG> go{0};
    // Set by Reply after the reply fields; cleared by WaitReply.
    std::atomic<bool> replied{false};
    // Set by the worker while it blocks for go, so that Post wakes it only then.
    std::atomic<LONG> worker_blocks{0};
    // Written by a Post that wakes the worker, read by the worker once awake:
    // how long its wait lasted, without the wake.
    std::atomic<int64_t> go_woken_at{0};
    // The worker thread's: how its waits for go went lately.
    SpinGauge go_gauge;
    // Set by the worker as it takes Park, its last store: from then on it
    // runs nothing of the plug-in's and is about to sleep for good in the
    // system. Read by the host thread only.
    std::atomic<LONG> parked{0};
    // Busy from a post to the reply that ends the command, and the reference
    // on the plug-in that keeps a busy worker's code loaded past the host's
    // call (pool/load_hold.h has who sets and clears what).
    LoadHold hold;

    // One command queued behind the one the worker runs, which the worker
    // starts as that one ends, with no reply and no wait for the host thread.
    //  kNextEmpty: the host thread's; it may queue (Queue).
    //  kNextQueued: next_code and next_data wait; the worker may claim them
    //   (TakeNext) or the host thread withdraw them (Withdraw), whoever's
    //   compare-exchange comes first.
    //  kNextClaimed: the worker's, for the moment it copies them.
    //  kNextTaken: the worker took them, and with them ended the command it
    //   ran as a reply would (but for the reply fields, which stay the
    //   worker's); the host thread's from then on, until AcknowledgeNext.
    enum : LONG { kNextEmpty = 0, kNextQueued = 1, kNextClaimed = 2, kNextTaken = 3 };
    std::atomic<LONG> next_state{kNextEmpty};
    Word next_code = Stop;
    void* next_data = nullptr;

    // Host thread. False, with nothing left open and Started() false, if
    // the system gives no thread or no events for it.
    bool StartThread(Runnable* to_run);
    void Post(Word code, void* data);
    // Waits for the reply and takes it: the reply fields are the caller's.
    void WaitReply();
    void Send(Word code, void* data);
    void StopThread();
    // At a FreeLibrary of the plug-in, on the thread that frees it, with the
    // loader lock held: no thread may be waited for then that needs it, and
    // no thread ended inside the filter. A worker that is busy is left as it
    // is (InWork): it holds a reference on the plug-in, so that this cannot
    // happen unless taking one failed. One at rest, or between the end of
    // its command and the reply, which needs no lock, is waited for to its
    // reply, parked, and ended by the system there; what was queued behind
    // its command is withdrawn. So is one that asked for a frame and waits
    // for it in our wait, holding no lock, with its copy's proc below on its
    // stack: the copy is freed without its exit anyway, and the frame's
    // memory its proc took stays behind. The channel is then closed.
    enum class Ending { AtRest, InWork };
    Ending EndUnderLoaderLock();
    bool Started() const { return runnable != nullptr && go_event != INVALID_HANDLE_VALUE; }
    // A look only: the reply is the caller's once WaitReply has taken it.
    bool HasReplied() const { return replied.load(std::memory_order_acquire); }
    bool Running() const { return posted && !HasReplied(); }
    // Only while a command runs or has just been replied to, and nothing is
    // queued. A command queued as the worker replies stays queued: the host
    // thread finds it there once it has taken the reply, and withdraws it.
    void Queue(Word code, void* data);
    // True if the queued command is withdrawn and will never run; false if
    // the worker took it (then TookNext), or nothing was queued.
    bool Withdraw();
    bool TookNext() const { return next_state.load(std::memory_order_acquire) == kNextTaken; }
    // The taken command is now the one running: another may be queued.
    void AcknowledgeNext() { next_state.store(kNextEmpty, std::memory_order_relaxed); }

    // Worker thread. Reply ends the command; ReplyAndWait asks within it.
    void Reply(Word code, Word value);
    void WaitGo();
    void ReplyAndWait(Word code, Word value);
    // As a command ends: takes the queued one into the command fields, and
    // true; false if none is queued, and then the worker replies as usual.
    bool TakeNext();

private:
    void Publish(Word code, Word value);
    void BlockForGo();
    [[noreturn]] void ParkForGood();
    // Host thread: the system ends the thread, and the channel closes.
    void TerminateAndClose();
    // After a hand-over: done is read before it, as the channel may close after.
    static void WakeHostThread(HANDLE done);
};

// Host thread: waits until one of channels has replied or taken its queued
// command, and returns the first such index, or -1 once timeout (ms) passes
// without either. Takes no reply: WaitReply on that channel does. A failed wait ends the process
// (FATAL_BATCH_WAIT). At most MAXIMUM_WAIT_OBJECTS channels.
int WaitAnyReply(ThreadChannel* const channels[], int count, DWORD timeout);

// The worker thread's whole life: answers its start, then runs commands
// until Stop (or Park, from which it never returns).
unsigned ThreadLoop(ThreadChannel& channel);

}  // namespace tandrel
