// The worker channel: commands and replies in lock-step, frame requests from
// inside a proc, and the ends of a worker's life.
#include <windows.h>
#include <gtest/gtest.h>

#include <vector>

#include "front/module_state.h"
#include "pool/worker.h"
#include "pool/worker_services.h"
#include "support/child_process.h"
#include "tools/common/import_patch.h"

namespace {

using namespace tandrel;

struct CommandLog final : Runnable {
    ThreadChannel* channel = nullptr;
    std::vector<Word> seen;
    void Run() override {
        seen.push_back(channel->command);
        channel->Reply(channel->command, static_cast<Word>(seen.size()));
    }
};

bool IsSet(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

TEST(ThreadChannel, CommandsReachRunInOrderAndStopDoesNot) {
    ThreadChannel channel;
    CommandLog log;
    log.channel = &channel;
    channel.StartThread(&log);
    HANDLE thread_copy = nullptr;
    DuplicateHandle(GetCurrentProcess(), channel.thread, GetCurrentProcess(), &thread_copy, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    for (Word command : {RunInit, RunUpdate, RunProc, RunUpdate}) {
        channel.Send(command, nullptr);
        EXPECT_EQ(channel.reply_code, command);
    }
    EXPECT_EQ(channel.reply_value, 4u);
    channel.StopThread();
    EXPECT_EQ(log.seen, (std::vector<Word>{RunInit, RunUpdate, RunProc, RunUpdate}));
    EXPECT_EQ(channel.go_event, INVALID_HANDLE_VALUE);
    EXPECT_EQ(channel.done_event, INVALID_HANDLE_VALUE);
    // The thread has ended, not merely left its loop, when StopThread returns.
    EXPECT_EQ(WaitForSingleObject(thread_copy, 0), WAIT_OBJECT_0);
    DWORD exit_code = 99;
    GetExitCodeThread(thread_copy, &exit_code);
    EXPECT_EQ(exit_code, 0u);
    CloseHandle(thread_copy);
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
}

TEST(ThreadChannel, StartRaisesTheCallerAboveNormal) {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
    ThreadChannel channel;
    CommandLog log;
    log.channel = &channel;
    channel.StartThread(&log);
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_ABOVE_NORMAL);
    channel.StopThread();
    EXPECT_TRUE(log.seen.empty()) << "an idle worker stops without running";
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
}

// A target proc that asks for three frames through its worker's table.
struct Observed {
    FilterTable* record = nullptr;
    FrameRequest* request = nullptr;
    void* images[3] = {};
    int32_t last_value = 0;  // the record's last settings value, read after the frames came
} observed;
const int32_t kAskedFrames[3] = {-5, 3, 1000};

Bool32 __cdecl AskingProc(FilterTable* fp, FrameRequest* fr) {
    observed.record = fp;
    observed.request = fr;
    auto get_frame = reinterpret_cast<GetFrameService>(fp->services->slot[SLOT_GET_FRAME]);
    for (int i = 0; i < 3; ++i) observed.images[i] = get_frame(nullptr, 0xBAD, kAskedFrames[i]);
    if (fp->settings_a_count > 0) observed.last_value = fp->settings_a[fp->settings_a_count - 1];
    return 7;
}

struct WorkerZero {
    Worker worker;
    FilterTable host_record{};
    SettingsSnapshot settings;
    WorkerZero() {
        saved_proc = &AskingProc;
        workers[0] = &worker;
        worker.channel.StartThread(&worker);
        worker.instance.SetupFromHost(&host_record, &worker);
    }
    ~WorkerZero() {
        worker.channel.StopThread();
        workers[0] = nullptr;
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
    }
};

TEST(Worker, FrameRequestsFromProcAreServedOneAtATime) {
    WorkerZero zero;
    FrameRequest request{};
    observed = Observed{};
    int image_a = 0, image_b = 0;
    void* answers[3] = {&image_a, nullptr, &image_b};
    zero.worker.PostRunProc(zero.settings, &request);
    for (int i = 0; i < 3; ++i) {
        zero.worker.channel.WaitReply();
        ASSERT_EQ(zero.worker.channel.reply_code, NeedFrame);
        EXPECT_EQ(static_cast<int32_t>(zero.worker.channel.reply_value), kAskedFrames[i]);
        zero.worker.channel.Post(FrameReady, answers[i]);
    }
    zero.worker.channel.WaitReply();
    EXPECT_EQ(zero.worker.channel.reply_code, ProcDone);
    EXPECT_EQ(zero.worker.channel.reply_value, 7u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(observed.images[i], answers[i]) << i;
    EXPECT_EQ(observed.record, &zero.worker.instance.record);
    EXPECT_EQ(observed.request, &request);
}

TEST(Worker, ProcSeesTheSettingsItWasHandedWhateverTheHostDoesMeanwhile) {
    WorkerZero zero;
    std::vector<int32_t> values(150);
    for (int i = 0; i < 150; ++i) values[i] = 3 * i;
    zero.host_record.settings_a = values.data();
    zero.host_record.settings_a_count = 150;
    zero.settings.Capture(zero.host_record);
    FrameRequest request{};
    observed = Observed{};
    zero.worker.PostRunProc(zero.settings, &request);
    for (int i = 0; i < 3; ++i) {
        zero.worker.channel.WaitReply();
        ASSERT_EQ(zero.worker.channel.reply_code, NeedFrame);
        // Serving a frame is a host call, and the host may change its record then.
        values[149] = -1;
        zero.host_record.settings_a_count = 3;
        zero.worker.channel.Post(FrameReady, nullptr);
    }
    zero.worker.channel.WaitReply();
    ASSERT_EQ(zero.worker.channel.reply_code, ProcDone);
    EXPECT_EQ(observed.last_value, 3 * 149);
}

TEST(Worker, FrameRequestOutsideItsProcIsRefusedAtOnce) {
    WorkerZero zero;
    auto get_frame = reinterpret_cast<GetFrameService>(WorkerServices[0].slot[SLOT_GET_FRAME]);
    EXPECT_EQ(get_frame(nullptr, 0, 1), nullptr);
    EXPECT_FALSE(IsSet(zero.worker.channel.done_event)) << "nothing reached the channel";
}

TEST(Worker, InstanceWithoutOwnerYieldsNoFrame) {
    Worker worker;
    workers[3] = &worker;
    auto get_frame = reinterpret_cast<GetFrameService>(WorkerServices[3].slot[SLOT_GET_FRAME]);
    EXPECT_EQ(get_frame(nullptr, 0, 1), nullptr);
    workers[3] = nullptr;
    EXPECT_EQ(get_frame(nullptr, 0, 1), nullptr) << "nor does an empty entry";
}

Bool32 __cdecl UpdateFive(FilterTable*, Word status) { return 5 + static_cast<Bool32>(status); }

TEST(Worker, SendRunUpdateReturnsTheReplyValue) {
    Worker worker;
    FilterTable source{};
    source.update = &UpdateFive;
    worker.instance.source_table = &source;
    SettingsSnapshot settings;
    worker.channel.StartThread(&worker);
    EXPECT_EQ(worker.SendRunUpdate(settings, 2), 7u);
    EXPECT_EQ(worker.channel.reply_code, UpdateDone);
    worker.channel.StopThread();
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
}

// Misuse of the channel ends the process on the worker's thread.
CHILD_CASE(FrameReadyToIdleWorker) {
    support::EnterChildCase();
    own_module = GetModuleHandleA(nullptr);
    static Worker worker;
    worker.channel.StartThread(&worker);
    worker.channel.Send(FrameReady, nullptr);
    support::LeaveChildCase();
}

CHILD_CASE(UnknownCommand) {
    support::EnterChildCase();
    own_module = GetModuleHandleA(nullptr);
    static Worker worker;
    worker.channel.StartThread(&worker);
    worker.channel.Send(5, nullptr);
    support::LeaveChildCase();
}

void NotFrameReadyAfterNeedFrame(Word command) {
    support::EnterChildCase();
    own_module = GetModuleHandleA(nullptr);
    static WorkerZero zero;
    static FrameRequest request{};
    zero.worker.PostRunProc(zero.settings, &request);
    zero.worker.channel.WaitReply();
    zero.worker.channel.Send(command, &zero.worker.proc_args);
    support::LeaveChildCase();
}
CHILD_CASE(RunProcWhileWaitingForAFrame) { NotFrameReadyAfterNeedFrame(RunProc); }
CHILD_CASE(StopWhileWaitingForAFrame) { NotFrameReadyAfterNeedFrame(Stop); }

uintptr_t __cdecl NoThread(void*, unsigned, unsigned(__stdcall*)(void*), void*, unsigned, unsigned*) { return 0; }
HANDLE WINAPI NoEvent(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCSTR) { return nullptr; }

CHILD_CASE(ThreadCannotStart) {
    support::EnterChildCase();
    own_module = GetModuleHandleA(nullptr);
    tools::PatchImport(GetModuleHandleA(nullptr), "msvcrt.dll", "_beginthreadex", reinterpret_cast<void*>(&NoThread));
    static Worker worker;
    worker.channel.StartThread(&worker);
    support::LeaveChildCase();
}

CHILD_CASE(EventCannotBeCreated) {
    support::EnterChildCase();
    own_module = GetModuleHandleA(nullptr);
    tools::PatchImport(GetModuleHandleA(nullptr), "KERNEL32.dll", "CreateEventA", reinterpret_cast<void*>(&NoEvent));
    static Worker worker;
    worker.channel.StartThread(&worker);
    support::LeaveChildCase();
}

TEST(Worker, MisuseEndsTheProcessWithItsCode) {
    const struct {
        const char* child;
        int code;
    } cases[] = {
        {"FrameReadyToIdleWorker", 1855},     {"UnknownCommand", 1878},
        {"RunProcWhileWaitingForAFrame", 1888}, {"StopWhileWaitingForAFrame", 1888},
        {"ThreadCannotStart", 1579},          {"EventCannotBeCreated", 1579},
    };
    for (const auto& c : cases) {
        const auto outcome = support::RunChildCase(c.child);
        EXPECT_EQ(outcome.exit_code, 0u) << c.child;
        EXPECT_NE(outcome.message.text.find("[ 004 - " + std::to_string(c.code) + " ]"), std::string::npos)
            << c.child << ": " << outcome.message.text;
    }
}

}  // namespace
