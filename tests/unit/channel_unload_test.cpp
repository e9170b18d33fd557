// A worker's end at a FreeLibrary without the exit: one at rest, or waiting
// for a frame it asked for, is gone and its channel closed when
// EndUnderLoaderLock returns; one still busy with its command is neither
// waited for nor ended.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pool/channel_waits.h"
#include "pool/thread_channel.h"

namespace {

using namespace tandrel;
using Ending = ThreadChannel::Ending;

struct WaitMode {
    Blocking blocking;
    bool spin;
    const char* name;
};
const WaitMode kWaitModes[] = {
    {Blocking::Address, true, "SpinThenAddress"},
    {Blocking::Address, false, "Address"},
    {Blocking::Events, true, "SpinThenEvents"},
    {Blocking::Events, false, "Events"},
};
void PrintTo(const WaitMode& mode, std::ostream* out) { *out << mode.name; }

void* AsData(Word value) { return reinterpret_cast<void*>(static_cast<uintptr_t>(value)); }
Word FromData(void* data) { return static_cast<Word>(reinterpret_cast<uintptr_t>(data)); }

// Runs each command's value: asks for `asks` frames first, then goes on to
// whatever is queued behind it. Opens no gate of its own.
struct Task final : Runnable {
    ThreadChannel* channel = nullptr;
    int asks = 0;
    HANDLE gate = nullptr;         // the first command waits for it
    HANDLE queued_gate = nullptr;  // each command taken from the queue waits for it
    bool until_withdrawn = false;  // the first command ends only once nothing is queued
    // The worker thread's; read once its thread is gone.
    std::vector<Word> seen;
    int answers = 0;
    void Run() override {
        if (gate != nullptr) WaitForSingleObject(gate, INFINITE);
        if (until_withdrawn)
            while (channel->next_state.load() != ThreadChannel::kNextEmpty) Sleep(0);
        for (;;) {
            const Word value = FromData(channel->command_data);
            seen.push_back(value);
            for (int i = 0; i < asks; ++i) {
                channel->ReplyAndWait(NeedFrame, value);
                ++answers;
            }
            if (!channel->TakeNext()) {
                channel->Reply(ProcDone, value);
                return;
            }
            if (queued_gate != nullptr) WaitForSingleObject(queued_gate, INFINITE);
        }
    }
};

struct Never final : Runnable {
    void Run() override { Sleep(INFINITE); }
};

HANDLE ManualEvent() { return CreateEventA(nullptr, TRUE, FALSE, nullptr); }

DWORD WINAPI OpenLater(void* gate) {
    Sleep(50);
    SetEvent(static_cast<HANDLE>(gate));
    return 0;
}

// A channel with its thread, whose end the test sees through a handle of its own.
struct Started {
    ThreadChannel channel;
    HANDLE thread_copy = nullptr;
    std::vector<HANDLE> openers;
    explicit Started(Runnable* task) { Restart(task); }
    void Restart(Runnable* task) {
        channel.StartThread(task);
        DuplicateHandle(GetCurrentProcess(), channel.thread, GetCurrentProcess(), &thread_copy, 0, FALSE,
                        DUPLICATE_SAME_ACCESS);
    }
    void OpenLater(HANDLE gate) { openers.push_back(CreateThread(nullptr, 0, &::OpenLater, gate, 0, nullptr)); }
    void ExpectRunning() {
        EXPECT_EQ(WaitForSingleObject(thread_copy, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the thread runs on";
        EXPECT_NE(channel.go_event, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(channel.hold.Busy());
    }
    void ExpectEnded() {
        EXPECT_EQ(WaitForSingleObject(thread_copy, 0), static_cast<DWORD>(WAIT_OBJECT_0)) << "the thread is gone";
        EXPECT_EQ(channel.thread, INVALID_HANDLE_VALUE);
        EXPECT_EQ(channel.go_event, INVALID_HANDLE_VALUE);
        EXPECT_EQ(channel.done_event, INVALID_HANDLE_VALUE);
        CloseHandle(thread_copy);
        thread_copy = nullptr;
    }
    ~Started() {
        for (HANDLE opener : openers) {
            WaitForSingleObject(opener, INFINITE);
            CloseHandle(opener);
        }
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
    }
};

class EndUnderLoaderLock : public ::testing::TestWithParam<WaitMode> {
protected:
    void SetUp() override {
        ASSERT_TRUE(UseChannelWaits(GetParam().blocking, GetParam().spin))
            << GetParam().name << ": channels still running, or no WaitOnAddress here";
    }
    void TearDown() override { UseChannelWaits(Blocking::Address, true); }
};

// Where a worker waits for go when the unload comes.
struct WaitingCase {
    const char* name;
    int asks;          // frames its command asks for
    bool reply_taken;  // the host thread has taken its last reply
};
const WaitingCase kWaitingCases[] = {
    {"AtItsLoop", 0, true},
    {"AtItsLoopReplyNotTaken", 0, false},
    {"ForAFrameInsideItsCommand", 2, true},
    {"ForAFrameItsAskNotTaken", 2, false},
};

// At its loop it is ended; so is one waiting inside its command for a frame:
// it waits in the channel's own wait, as at its loop, and only the host's
// next call could answer it.
TEST_P(EndUnderLoaderLock, AWorkerAtItsLoopOrWaitingForAFrameEnds) {
    for (const WaitingCase& c : kWaitingCases) {
        SCOPED_TRACE(c.name);
        Task task;
        task.asks = c.asks;
        Started started(&task);
        task.channel = &started.channel;
        started.channel.Post(RunProc, AsData(7));
        if (c.reply_taken) started.channel.WaitReply();
        else
            while (!started.channel.HasReplied()) Sleep(0);
        EXPECT_FALSE(started.channel.hold.Busy());
        EXPECT_EQ(started.channel.EndUnderLoaderLock(), Ending::AtRest);
        started.ExpectEnded();
        EXPECT_FALSE(started.channel.Running());
        EXPECT_EQ(started.channel.reply_code, c.asks == 0 ? ProcDone : NeedFrame);
        EXPECT_EQ(task.seen, std::vector<Word>{7});
        EXPECT_EQ(task.answers, 0) << "no frame was answered";
    }
}

TEST_P(EndUnderLoaderLock, ACommandInWorkIsNeitherWaitedForNorEnded) {
    Task task;
    HANDLE gate = ManualEvent();
    task.gate = gate;
    Started started(&task);
    task.channel = &started.channel;
    started.channel.Post(RunProc, AsData(3));
    EXPECT_EQ(started.channel.EndUnderLoaderLock(), Ending::InWork);
    started.ExpectRunning();
    EXPECT_TRUE(task.seen.empty()) << "returned without waiting for the gate";
    SetEvent(gate);
    started.channel.WaitReply();
    EXPECT_FALSE(started.channel.hold.Busy());
    EXPECT_EQ(started.channel.EndUnderLoaderLock(), Ending::AtRest);
    started.ExpectEnded();
    EXPECT_EQ(started.channel.reply_value, 3u);
    EXPECT_EQ(task.seen, std::vector<Word>{3});
    CloseHandle(gate);
}

// Queued as the worker replied: withdrawn, never run.
TEST_P(EndUnderLoaderLock, ACommandQueuedAfterTheReplyIsWithdrawnAndNeverRuns) {
    Task task;
    Started started(&task);
    task.channel = &started.channel;
    started.channel.Post(RunProc, AsData(1));
    while (!started.channel.HasReplied()) Sleep(0);
    started.channel.Queue(RunProc, AsData(2));
    EXPECT_EQ(started.channel.EndUnderLoaderLock(), Ending::AtRest);
    started.ExpectEnded();
    EXPECT_EQ(started.channel.reply_value, 1u);
    EXPECT_EQ(task.seen, std::vector<Word>{1});
}

// The command taken from the queue keeps the worker busy until it ends.
TEST_P(EndUnderLoaderLock, ACommandJustTakenFromTheQueueKeepsTheWorkerBusy) {
    Task task;
    HANDLE gate = ManualEvent(), queued_gate = ManualEvent();
    task.gate = gate;
    task.queued_gate = queued_gate;
    Started started(&task);
    task.channel = &started.channel;
    // Held until the second is queued behind it.
    started.channel.Post(RunProc, AsData(1));
    started.channel.Queue(RunProc, AsData(2));
    SetEvent(gate);
    while (!started.channel.TookNext()) Sleep(0);
    EXPECT_EQ(started.channel.EndUnderLoaderLock(), Ending::InWork);
    started.ExpectRunning();
    SetEvent(queued_gate);
    started.channel.AcknowledgeNext();
    started.channel.WaitReply();
    EXPECT_EQ(started.channel.EndUnderLoaderLock(), Ending::AtRest);
    started.ExpectEnded();
    EXPECT_EQ(started.channel.reply_value, 2u) << "the reply is the taken command's";
    EXPECT_EQ(task.seen, (std::vector<Word>{1, 2}));
    CloseHandle(gate);
    CloseHandle(queued_gate);
}

// A frame that never ends: the unload returns at once, and the thread is not
// ended inside it (here the test ends it itself).
TEST_P(EndUnderLoaderLock, ACommandThatNeverEndsIsLeftRunning) {
    Never never;
    Started started(&never);
    started.channel.Post(RunProc, nullptr);
    EXPECT_EQ(started.channel.EndUnderLoaderLock(), Ending::InWork);
    Sleep(20);
    started.ExpectRunning();
    EXPECT_TRUE(started.channel.Running()) << "its command stays unanswered";
    TerminateThread(started.channel.thread, 0);
    WaitForSingleObject(started.channel.thread, INFINITE);
    CloseHandle(started.channel.thread);
    CloseHandle(started.thread_copy);
    CloseHandle(started.channel.go_event);
    CloseHandle(started.channel.done_event);
    ChannelStopped();
}

// A worker blocked in the system's wait for go leaves it before it ends: a
// thread ended inside WaitOnAddress would leave its record in the system's
// list for that address, and the next wait on it would never be woken.
TEST_P(EndUnderLoaderLock, AWorkerThatBlockedLeavesNoWaitBehind) {
    Task first, second;
    Started started(&first);
    first.channel = second.channel = &started.channel;
    started.channel.Post(RunProc, AsData(1));
    started.channel.WaitReply();
    while (started.channel.worker_blocks.load() == 0) Sleep(0);
    Sleep(20);  // into the system's wait, whatever comes first
    EXPECT_EQ(started.channel.EndUnderLoaderLock(), Ending::AtRest);
    started.ExpectEnded();
    // The same channel, so the same address to wait on.
    started.Restart(&second);
    for (Word round = 1; round <= 20; ++round) {
        while (started.channel.worker_blocks.load() == 0) Sleep(0);
        started.channel.Send(RunProc, AsData(round));
        EXPECT_EQ(started.channel.reply_value, round);
    }
    started.channel.StopThread();
    EXPECT_EQ(second.seen.size(), 20u);
}

INSTANTIATE_TEST_SUITE_P(Waits, EndUnderLoaderLock, ::testing::ValuesIn(kWaitModes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
