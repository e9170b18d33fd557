#include "lookups.h"

#include <windows.h>

#include <cstring>
#include <set>

#include "fail_count.h"
#include "host_state.h"
#include "tools/common/import_patch.h"

namespace refhost {

namespace {

using GetProcAddressFunction = FARPROC(WINAPI*)(HMODULE, LPCSTR);
using WaitOnAddressFunction = BOOL(WINAPI*)(volatile void*, void*, SIZE_T, DWORD);

GetProcAddressFunction real_get_proc_address = nullptr;
WaitOnAddressFunction real_wait_on_address = nullptr;
// Set by the host thread before the module is patched, read by any thread after.
FailCount* wait_on_address_fails = nullptr;
std::set<std::string> hidden;

// Only the host thread's waits during a proc count: what the plug-in's
// workers wait for is not what a failing wait here shows.
BOOL WINAPI FailingWaitOnAddress(volatile void* address, void* compare, SIZE_T size, DWORD ms) {
    if (GetCurrentThreadId() == host.host_thread && host.in_proc && wait_on_address_fails->Next()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return real_wait_on_address(address, compare, size, ms);
}

FARPROC WINAPI LookUp(HMODULE module, LPCSTR name) {
    // A name below 64K is an ordinal.
    if (HIWORD(reinterpret_cast<ULONG_PTR>(name)) == 0) return real_get_proc_address(module, name);
    if (hidden.count(name) != 0) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    FARPROC found = real_get_proc_address(module, name);
    if (wait_on_address_fails == nullptr || found == nullptr || std::strcmp(name, "WaitOnAddress") != 0)
        return found;
    real_wait_on_address = reinterpret_cast<WaitOnAddressFunction>(reinterpret_cast<void*>(found));
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&FailingWaitOnAddress));
}

bool PatchLookUp(HMODULE module) {
    void* const look_up = reinterpret_cast<void*>(&LookUp);
    void* previous = tools::PatchImport(module, "KERNEL32.dll", "GetProcAddress", look_up);
    // Patched before, in this same mapping: the first answer was the system's.
    if (previous != nullptr && previous != look_up)
        real_get_proc_address = reinterpret_cast<GetProcAddressFunction>(previous);
    return previous != nullptr;
}

}  // namespace

bool FailWaitOnAddress(HMODULE module, FailCount& count) {
    wait_on_address_fails = &count;
    return PatchLookUp(module);
}

bool HideFunction(HMODULE module, const std::string& name) {
    hidden.insert(name);
    return PatchLookUp(module);
}

}  // namespace refhost
