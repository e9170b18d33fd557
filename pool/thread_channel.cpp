#include "pool/thread_channel.h"

#include <process.h>

#include <algorithm>
#include <cstdint>

#include "diag/fatal.h"
#include "pool/channel_waits.h"

namespace tandrel {

namespace {

// Bumped by every Reply after its flag, so that one wait on its address
// covers the replies of any number of channels.
std::atomic<LONG> reply_count{0};
// How many threads block for a reply (the host thread, or none): Reply
// wakes only when one does.
std::atomic<LONG> reply_blockers{0};
// Written by a Reply that wakes them, read by them once awake: how long
// their wait lasted, without the wake.
std::atomic<int64_t> reply_woken_at{0};
// The host thread's: how its waits for a reply went lately.
SpinGauge reply_gauge;

constexpr int64_t kNoLimit = INT64_MAX;

// How long a wait that began at start lasted, if whoever ended it noted
// when: a wait that blocked counts as long as a spin would have had to be.
int64_t WaitTicks(int64_t start, const std::atomic<int64_t>& woken_at) {
    const int64_t woken = woken_at.load(std::memory_order_relaxed);
    return (woken >= start ? woken : Ticks()) - start;
}

// Nothing pins the module while the worker is at rest: the host's
// FreeLibrary unloads it, and every worker has ended by then (StopThread at
// the exit, EndUnderLoaderLock at an unload without it). A busy one holds a
// reference (pool/load_hold.h).
unsigned __stdcall ThreadEntry(void* start) { return ThreadLoop(*static_cast<ThreadChannel*>(start)); }

void CloseIfValid(HANDLE& handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
}

void FailedWait() { FatalError(FATAL_BATCH_WAIT); }

// Spins until ready() or until ticks have passed since start; true if ready.
template <typename Ready>
bool Spin(int64_t start, int64_t ticks, Ready ready) {
    if (ticks <= 0) return false;
    for (;;) {
        // The counter is read now and then only: under Wine a read costs
        // about as much as this whole round of pauses.
        for (int i = 0; i < 16; ++i) {
            if (ready()) return true;
            YieldProcessor();
        }
        if (Ticks() - start >= ticks) return ready();
    }
}

// What is left of a wait until limit, in ms for the system: 0 once it has passed.
DWORD RemainingMs(int64_t limit) {
    if (limit == kNoLimit) return INFINITE;
    const int64_t left = limit - Ticks();
    if (left <= 0) return 0;
    const int64_t per_second = channel_waits.ticks_per_second;
    return static_cast<DWORD>(std::min<int64_t>((left * 1000 + per_second - 1) / per_second, INFINITE - 1));
}

// A single channel's wait is for its reply; a wait on several also ends at
// a command taken from a queue.
int FirstReplied(ThreadChannel* const channels[], int count, bool single) {
    for (int i = 0; i < count; ++i)
        if (channels[i]->HasReplied() || (!single && channels[i]->TookNext())) return i;
    return -1;
}

int BlockOnReplyCount(ThreadChannel* const channels[], int count, int64_t limit, bool single) {
    for (;;) {
        // Read before the flags: a reply after the look changes the count,
        // and the wait does not begin on a changed count.
        LONG seen = reply_count.load();
        const int i = FirstReplied(channels, count, single);
        if (i != -1) return i;
        const DWORD ms = RemainingMs(limit);
        if (ms == 0) return -1;
        reply_blockers.fetch_add(1);
        const BOOL woken = channel_waits.wait_on_address(&reply_count, &seen, sizeof seen, ms);
        const DWORD error = woken ? ERROR_SUCCESS : GetLastError();
        reply_blockers.fetch_sub(1);
        if (!woken && error != ERROR_TIMEOUT) FailedWait();
    }
}

int BlockOnDoneEvents(ThreadChannel* const channels[], int count, int64_t limit, bool single) {
    HANDLE events[MAXIMUM_WAIT_OBJECTS];
    for (int i = 0; i < count; ++i) events[i] = channels[i]->done_event;
    for (;;) {
        // Counted before the flags are looked at, so that a reply after the
        // look sets its event.
        reply_blockers.fetch_add(1);
        const int i = FirstReplied(channels, count, single);
        const DWORD ms = i == -1 ? RemainingMs(limit) : 0;
        DWORD result = WAIT_TIMEOUT;
        if (ms != 0) {
            // A single channel's wait stays the single wait it always was.
            result = single ? WaitForSingleObject(events[0], ms)
                            : WaitForMultipleObjects(static_cast<DWORD>(count), events, FALSE, ms);
        }
        reply_blockers.fetch_sub(1);
        if (i != -1) return i;
        if (ms == 0) return -1;
        // An event may be left over from a reply already taken: the flags decide.
        if (result != WAIT_TIMEOUT && result >= WAIT_OBJECT_0 + static_cast<DWORD>(count)) FailedWait();
    }
}

int WaitForReplies(ThreadChannel* const channels[], int count, DWORD timeout, bool single) {
    if (count > MAXIMUM_WAIT_OBJECTS) FailedWait();
    int i = FirstReplied(channels, count, single);
    if (i != -1 || timeout == 0) return i;
    const ChannelWaits& waits = channel_waits;
    const int64_t start = Ticks();
    const int64_t limit = timeout == INFINITE ? kNoLimit : start + timeout * waits.ticks_per_second / 1000;
    int64_t spin = waits.spin ? std::min(reply_gauge.SpinTicks(waits.spin_ticks), limit - start) : 0;
    if (spin > 0 && !CoresToSpin(start)) spin = 0;
    const bool caught = Spin(start, spin, [&]() { return (i = FirstReplied(channels, count, single)) != -1; });
    if (!caught) {
        i = waits.blocking == Blocking::Address ? BlockOnReplyCount(channels, count, limit, single)
                                                : BlockOnDoneEvents(channels, count, limit, single);
    }
    if (waits.spin) reply_gauge.Record(caught ? Ticks() - start : WaitTicks(start, reply_woken_at), waits.spin_ticks);
    return i;
}

}  // namespace

bool ThreadChannel::StartThread(Runnable* to_run) {
    ChooseChannelWaits();
    runnable = to_run;
    go.store(0);
    replied.store(false);
    worker_blocks.store(0);
    parked.store(0);
    go_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    done_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // Without both events a worker would have no wait to fall back on: no
    // thread is started, as though it could not be.
    uintptr_t handle = 0;
    if (go_event != nullptr && done_event != nullptr) {
        // The start is answered like a command.
        posted = true;
        handle = _beginthreadex(nullptr, 0, &ThreadEntry, this, 0, nullptr);
    }
    if (handle == 0) {
        // A system short of memory or handles: the channel stays unstarted
        // (Started() false), and the caller goes on without this worker.
        posted = false;
        runnable = nullptr;
        CloseIfValid(go_event);
        CloseIfValid(done_event);
        return false;
    }
    thread = reinterpret_cast<HANDLE>(handle);
    ChannelStarted();
    // Past the system's start of a thread, which takes the loader lock: a
    // thread still there at an unload could be neither waited for nor ended
    // safely (EndUnderLoaderLock).
    WaitReply();

    HANDLE self = GetCurrentThread();
    SetThreadPriority(self, THREAD_PRIORITY_ABOVE_NORMAL);
    CloseHandle(self);
    return true;
}

void ThreadChannel::Post(Word code, void* data) {
    hold.MarkBusy();
    command = code;
    command_data = data;
    posted = true;
    // A full barrier: the look at worker_blocks comes after the hand-over.
    go.exchange(1);
    if (worker_blocks.load() == 0) return;
    go_woken_at.store(Ticks(), std::memory_order_relaxed);
    if (channel_waits.blocking == Blocking::Address) channel_waits.wake_single(&go);
    else SetEvent(go_event);
}

void ThreadChannel::WaitReply() {
    ThreadChannel* const self[] = {this};
    WaitForReplies(self, 1, INFINITE, true);
    posted = false;
    replied.store(false, std::memory_order_relaxed);
}

int WaitAnyReply(ThreadChannel* const channels[], int count, DWORD timeout) {
    return WaitForReplies(channels, count, timeout, false);
}

void ThreadChannel::Send(Word code, void* data) {
    Post(code, data);
    WaitReply();
}

void ThreadChannel::Queue(Word code, void* data) {
    next_code = code;
    next_data = data;
    next_state.store(kNextQueued, std::memory_order_release);
}

bool ThreadChannel::Withdraw() {
    LONG queued = kNextQueued;
    if (next_state.compare_exchange_strong(queued, kNextEmpty, std::memory_order_acquire)) return true;
    // Claimed lasts two copies of a field, unless the system stops the worker
    // in between: then the host thread, above it in priority, lets it run.
    for (int spins = 0; next_state.load(std::memory_order_acquire) == kNextClaimed; ++spins) {
        if (spins < 64) YieldProcessor();
        else SwitchToThread();
    }
    return false;
}

void ThreadChannel::Reply(Word code, Word value) {
    // Before the hand-over: from it on the host thread may post again.
    hold.EndBusy();
    Publish(code, value);
}

void ThreadChannel::Publish(Word code, Word value) {
    reply_code = code;
    reply_value = value;
    // From the hand-over on the host thread may post again, or stop and
    // close the channel: nothing of it is read after.
    const HANDLE done = done_event;
    replied.store(true);
    WakeHostThread(done);
}

bool ThreadChannel::TakeNext() {
    LONG queued = kNextQueued;
    // Claimed first: once the host thread sees Taken it may queue again, over
    // the fields being copied.
    if (!next_state.compare_exchange_strong(queued, kNextClaimed, std::memory_order_acquire)) return false;
    command = next_code;
    command_data = next_data;
    // A full barrier: releases what the worker wrote of the command that
    // ends, and comes before the look at the host thread's blockers.
    next_state.exchange(kNextTaken);
    // The channel stays open: the command just taken is still to be answered.
    WakeHostThread(done_event);
    return true;
}

void ThreadChannel::WakeHostThread(HANDLE done) {
    reply_count.fetch_add(1);
    if (reply_blockers.load() == 0) return;
    reply_woken_at.store(Ticks(), std::memory_order_relaxed);
    if (channel_waits.blocking == Blocking::Address) channel_waits.wake_all(&reply_count);
    else SetEvent(done);
}

void ThreadChannel::BlockForGo() {
    // A full barrier: the look at go comes after worker_blocks is seen set.
    worker_blocks.exchange(1);
    while (go.load() == 0) {
        if (channel_waits.blocking == Blocking::Address) {
            LONG idle = 0;
            if (!channel_waits.wait_on_address(&go, &idle, sizeof idle, INFINITE)) FailedWait();
        } else if (WaitForSingleObject(go_event, INFINITE) != WAIT_OBJECT_0) {
            FailedWait();
        }
    }
    worker_blocks.store(0, std::memory_order_relaxed);
}

void ThreadChannel::WaitGo() {
    if (go.load(std::memory_order_acquire) == 0) {
        const ChannelWaits& waits = channel_waits;
        const int64_t start = Ticks();
        int64_t spin = waits.spin ? go_gauge.SpinTicks(waits.spin_ticks) : 0;
        if (spin > 0 && !CoresToSpin(start)) spin = 0;
        const bool caught = Spin(start, spin, [this]() { return go.load(std::memory_order_acquire) != 0; });
        if (!caught) BlockForGo();
        if (waits.spin) go_gauge.Record(caught ? Ticks() - start : WaitTicks(start, go_woken_at), waits.spin_ticks);
    }
    go.store(0, std::memory_order_relaxed);
    // Here the worker is out of every wait of the system's, whichever wait
    // for go it was in, a frame's request inside the target's proc included.
    if (command == Park) ParkForGood();
}

void ThreadChannel::ParkForGood() {
    // No wake for the host thread: a thread ended inside a wake (or inside
    // WaitOnAddress, which keeps a record of each waiter on its stack) would
    // leave the system's lists locked or dangling. The host thread looks.
    parked.store(1, std::memory_order_release);
    for (;;) Sleep(INFINITE);
}

void ThreadChannel::ReplyAndWait(Word code, Word value) {
    // A wait for the host as a command's end: from here until the answer's
    // post the worker runs only the reply and its wait, both ours, holding
    // no lock; an unload meanwhile parks it there rather than keep every
    // module loaded for a frame only the host's next call could give.
    hold.EndBusy();
    Publish(code, value);
    WaitGo();
}

void ThreadChannel::StopThread() {
    Send(Stop, nullptr);
    // The thread still has its last instructions to run in this module; wait,
    // so that the module can never be unloaded under it.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseIfValid(go_event);
    CloseIfValid(done_event);
    ChannelStopped();
}

ThreadChannel::Ending ThreadChannel::EndUnderLoaderLock() {
    // Neither waited for nor ended: its frame may need the loader lock, or
    // hold a lock that this thread's unload would take.
    if (hold.Busy()) return Ending::InWork;
    // A job queued behind the one that ended was taken with it, or never runs.
    if (!Withdraw() && TookNext()) AcknowledgeNext();
    // The command has ended; the reply follows without any lock.
    if (posted) WaitReply();
    Post(Park, nullptr);
    for (int spins = 0; parked.load(std::memory_order_acquire) == 0; ++spins) {
        // The host thread is above the worker in priority: only a sleep is sure to let it run.
        if (spins < 64) YieldProcessor();
        else Sleep(1);
    }
    posted = false;  // the park is answered, by parked
    TerminateAndClose();
    return Ending::AtRest;
}

void ThreadChannel::TerminateAndClose() {
    // A thread the system ends needs no loader lock: its handle is signalled
    // at once, and nothing of it runs after.
    TerminateThread(thread, 0);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    thread = INVALID_HANDLE_VALUE;
    CloseIfValid(go_event);
    CloseIfValid(done_event);
    ChannelStopped();
}

unsigned ThreadLoop(ThreadChannel& channel) {
    channel.Reply(ThreadStarted, 0);
    for (;;) {
        channel.WaitGo();
        if (channel.command == Stop) break;
        if (channel.runnable != nullptr) channel.runnable->Run();
    }
    // Stop is answered with the reply fields as they were.
    channel.Reply(channel.reply_code, channel.reply_value);
    return 0;
}

}  // namespace tandrel
