#include "failing_imports.h"

#include <process.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <vector>

#include "fail_count.h"
#include "lookups.h"
#include "report.h"
#include "tools/common/import_patch.h"

namespace refhost {

namespace {

enum Function { kCreateEvent, kBeginThread, kVirtualAlloc, kWaitForMultiple, kMalloc, kCalloc, kRealloc,
                kQueueUserWorkItem, kGetModuleHandleEx, kWaitOnAddress, kFunctions };

struct FailingImport {
    const char* function;
    const char* dll;  // null: not an import, the plug-in looks it up
    void* replacement;
    FailCount count;
    // The system's function, for the calls that do not fail: written by the
    // host thread while it patches, before the module runs code that calls it.
    std::atomic<void*> real{nullptr};
};

FailingImport& Import(Function f);

template <typename Fn>
Fn Real(Function f) {
    return reinterpret_cast<Fn>(Import(f).real.load());
}

HANDLE WINAPI FailingCreateEventA(LPSECURITY_ATTRIBUTES a, BOOL manual, BOOL initial, LPCSTR name) {
    if (Import(kCreateEvent).count.Next()) return nullptr;
    return Real<decltype(&CreateEventA)>(kCreateEvent)(a, manual, initial, name);
}

using BeginThreadEx = uintptr_t(__cdecl*)(void*, unsigned, unsigned(__stdcall*)(void*), void*, unsigned,
                                           unsigned*);
uintptr_t __cdecl FailingBeginThreadEx(void* security, unsigned stack, unsigned(__stdcall* entry)(void*),
                                       void* argument, unsigned flags, unsigned* id) {
    if (Import(kBeginThread).count.Next()) return 0;
    return Real<BeginThreadEx>(kBeginThread)(security, stack, entry, argument, flags, id);
}

LPVOID WINAPI FailingVirtualAlloc(LPVOID address, SIZE_T bytes, DWORD type, DWORD protection) {
    if (Import(kVirtualAlloc).count.Next()) return nullptr;
    return Real<decltype(&VirtualAlloc)>(kVirtualAlloc)(address, bytes, type, protection);
}

DWORD WINAPI FailingWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL all, DWORD ms) {
    if (Import(kWaitForMultiple).count.Next()) return WAIT_FAILED;
    return Real<decltype(&WaitForMultipleObjects)>(kWaitForMultiple)(count, handles, all, ms);
}

// The heap's answer when it has no room: null, and errno as the C runtime sets it.
void* __cdecl FailingMalloc(size_t bytes) {
    if (!Import(kMalloc).count.Next()) return Real<void*(__cdecl*)(size_t)>(kMalloc)(bytes);
    errno = ENOMEM;
    return nullptr;
}

void* __cdecl FailingCalloc(size_t count, size_t bytes) {
    if (!Import(kCalloc).count.Next()) return Real<void*(__cdecl*)(size_t, size_t)>(kCalloc)(count, bytes);
    errno = ENOMEM;
    return nullptr;
}

// A realloc that fails leaves the block as it was.
void* __cdecl FailingRealloc(void* block, size_t bytes) {
    if (!Import(kRealloc).count.Next()) return Real<void*(__cdecl*)(void*, size_t)>(kRealloc)(block, bytes);
    errno = ENOMEM;
    return nullptr;
}

// Written by the host thread while it reads its options.
DWORD pool_delay_ms = 0;

// The module's item and its argument, handed to the pool thread that runs it.
struct DelayedItem {
    LPTHREAD_START_ROUTINE routine;
    PVOID context;
};

DWORD WINAPI RunDelayed(PVOID argument) {
    const DelayedItem item = *static_cast<DelayedItem*>(argument);
    delete static_cast<DelayedItem*>(argument);
    Sleep(pool_delay_ms);
    return item.routine(item.context);
}

BOOL WINAPI FailingQueueUserWorkItem(LPTHREAD_START_ROUTINE routine, PVOID context, ULONG flags) {
    if (Import(kQueueUserWorkItem).count.armed() && Import(kQueueUserWorkItem).count.Next()) return FALSE;
    const auto queue = Real<decltype(&QueueUserWorkItem)>(kQueueUserWorkItem);
    if (pool_delay_ms == 0) return queue(routine, context, flags);
    DelayedItem* item = new (std::nothrow) DelayedItem{routine, context};
    if (item == nullptr) return FALSE;
    if (queue(&RunDelayed, item, flags | WT_EXECUTELONGFUNCTION)) return TRUE;
    delete item;
    return FALSE;
}

BOOL WINAPI FailingGetModuleHandleExW(DWORD flags, LPCWSTR name, HMODULE* module) {
    if (!Import(kGetModuleHandleEx).count.Next())
        return Real<decltype(&GetModuleHandleExW)>(kGetModuleHandleEx)(flags, name, module);
    if (module != nullptr) *module = nullptr;
    SetLastError(ERROR_MOD_NOT_FOUND);
    return FALSE;
}

// In the order of Function.
FailingImport imports[kFunctions] = {
    {"CreateEventA", "KERNEL32.dll", reinterpret_cast<void*>(&FailingCreateEventA)},
    {"_beginthreadex", "msvcrt.dll", reinterpret_cast<void*>(&FailingBeginThreadEx)},
    {"VirtualAlloc", "KERNEL32.dll", reinterpret_cast<void*>(&FailingVirtualAlloc)},
    {"WaitForMultipleObjects", "KERNEL32.dll", reinterpret_cast<void*>(&FailingWaitForMultipleObjects)},
    {"malloc", "msvcrt.dll", reinterpret_cast<void*>(&FailingMalloc)},
    {"calloc", "msvcrt.dll", reinterpret_cast<void*>(&FailingCalloc)},
    {"realloc", "msvcrt.dll", reinterpret_cast<void*>(&FailingRealloc)},
    {"QueueUserWorkItem", "KERNEL32.dll", reinterpret_cast<void*>(&FailingQueueUserWorkItem)},
    {"GetModuleHandleExW", "KERNEL32.dll", reinterpret_cast<void*>(&FailingGetModuleHandleExW)},
    {"WaitOnAddress", nullptr, nullptr},
};

FailingImport& Import(Function f) { return imports[f]; }

// Host thread only: filled while the options are read, read at each load and at the end.
std::vector<Function> armed_order;
std::vector<std::string> unknown;  // named, but not a function the host can fail

// Digits at text, read on; false if there are none.
bool Number(const char*& text, long& value) {
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    const bool read = end != text && *text >= '0' && *text <= '9';
    text = end;
    return read;
}

}  // namespace

bool ArmFailure(const std::string& text) {
    const std::size_t at = text.find('@');
    const std::string name = text.substr(0, at);
    long from = 1, to = FailCount::kNoEnd;
    if (at != std::string::npos) {
        const char* end = text.c_str() + at + 1;
        if (!Number(end, from) || (*end == '-' && !Number(++end, to)) || *end != '\0') return false;
        if (from < 1 || (to != FailCount::kNoEnd && to < from)) return false;
    }
    for (int f = 0; f < kFunctions; ++f) {
        if (name != imports[f].function) continue;
        if (imports[f].count.armed()) return false;
        imports[f].count.Arm(from, to);
        armed_order.push_back(static_cast<Function>(f));
        return true;
    }
    // Said when the module is loaded, as for a function it does not import.
    unknown.push_back(name);
    return true;
}

bool AnyFailureArmed() { return !armed_order.empty() || !unknown.empty(); }

void DelayPoolItems(DWORD ms) { pool_delay_ms = ms; }

void PatchFailingImports(HMODULE module) {
    for (const std::string& name : unknown) ReportLine("error the module does not import %s", name.c_str());
    for (Function f : armed_order) {
        FailingImport& import = imports[f];
        bool patched = false;
        if (import.dll == nullptr) {
            patched = FailWaitOnAddress(module, import.count);
        } else {
            void* previous = tools::PatchImport(module, import.dll, import.function, import.replacement);
            // Patched before, in this same mapping: the first answer was the system's.
            if (previous != nullptr && previous != import.replacement) import.real.store(previous);
            patched = previous != nullptr;
        }
        if (!patched) ReportLine("error the module does not import %s", import.function);
    }
    if (pool_delay_ms == 0 || imports[kQueueUserWorkItem].count.armed()) return;
    FailingImport& queue = imports[kQueueUserWorkItem];
    void* previous = tools::PatchImport(module, queue.dll, queue.function, queue.replacement);
    if (previous != nullptr && previous != queue.replacement) queue.real.store(previous);
    if (previous == nullptr) ReportLine("error the module does not import %s", queue.function);
}

void ReportFailedCalls() {
    for (Function f : armed_order)
        ReportLine("calls %s=%ld failed=%ld", imports[f].function, imports[f].count.calls(),
                   imports[f].count.failed());
}

}  // namespace refhost
