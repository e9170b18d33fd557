#include "pool/thread_channel.h"

#include <process.h>

#include "diag/fatal.h"

namespace tandrel {

namespace {

// Each worker thread holds a reference on the module its loop runs in, and
// gives it up only as it ends: a host that unloads the plug-in without its
// exit can never unmap the code under a worker.
HMODULE PinOwnModule() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCSTR>(&PinOwnModule), &module))
        return nullptr;
    return module;
}

unsigned __stdcall ThreadEntry(void* start) {
    ThreadChannel& channel = *static_cast<ThreadChannel*>(start);
    const HMODULE pinned = channel.pinned_module;
    const unsigned code = ThreadLoop(channel);
    if (pinned != nullptr) FreeLibraryAndExitThread(pinned, code);
    return code;
}

void CloseIfValid(HANDLE& handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
}

}  // namespace

void ThreadChannel::StartThread(Runnable* to_run) {
    runnable = to_run;
    go_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    done_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    // Without both events the lock-step cannot work at all: as fatal as no thread.
    if (go_event == nullptr || done_event == nullptr) FatalError(FATAL_THREAD_START);
    ResetEvent(go_event);
    ResetEvent(done_event);

    // Taken here, before the thread exists, so that no unload can come first.
    pinned_module = PinOwnModule();
    uintptr_t handle = _beginthreadex(nullptr, 0, &ThreadEntry, this, 0, nullptr);
    thread = reinterpret_cast<HANDLE>(handle);
    if (handle == 0) {
        if (pinned_module != nullptr) FreeLibrary(pinned_module);
        FatalError(FATAL_THREAD_START);
    }

    HANDLE self = GetCurrentThread();
    SetThreadPriority(self, THREAD_PRIORITY_ABOVE_NORMAL);
    CloseHandle(self);
}

void ThreadChannel::Post(Word code, void* data) {
    command = code;
    command_data = data;
    posted = true;
    SetEvent(go_event);
}

void ThreadChannel::WaitReply() {
    WaitForSingleObject(done_event, INFINITE);
    posted = false;
    replied.store(false, std::memory_order_relaxed);
    ResetEvent(done_event);
}

void ThreadChannel::Send(Word code, void* data) {
    Post(code, data);
    WaitReply();
}

void ThreadChannel::Reply(Word code, Word value) {
    reply_code = code;
    reply_value = value;
    replied.store(true, std::memory_order_release);
    SetEvent(done_event);
}

void ThreadChannel::WaitGo() {
    WaitForSingleObject(go_event, INFINITE);
    ResetEvent(go_event);
}

void ThreadChannel::ReplyAndWait(Word code, Word value) {
    Reply(code, value);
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
}

unsigned ThreadLoop(ThreadChannel& channel) {
    for (;;) {
        WaitForSingleObject(channel.go_event, INFINITE);
        ResetEvent(channel.go_event);
        if (channel.command == Stop) break;
        if (channel.runnable != nullptr) channel.runnable->Run();
    }
    SetEvent(channel.done_event);
    return 0;
}

}  // namespace tandrel
