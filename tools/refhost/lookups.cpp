/*
 * Redirects the module's GetProcAddress import to LookUp, which answers from two settings kept
 * here: the names to hide and whether WaitOnAddress is to fail. The public functions record their
 * setting before patching, and settings add up over calls.
 */
#include "lookups.h"

#include <windows.h>

#include <cstring>
#include <set>

#include "host_state.h"
#include "tools/common/import_patch.h"

namespace refhost {

namespace {

using GetProcAddressFunction = FARPROC(WINAPI*)(HMODULE, LPCSTR);
using WaitOnAddressFunction = BOOL(WINAPI*)(volatile void*, void*, SIZE_T, DWORD);

GetProcAddressFunction real_get_proc_address = nullptr;
WaitOnAddressFunction real_wait_on_address = nullptr;
bool fail_wait_on_address = false;
std::set<std::string> hidden;

// Other threads, and the host thread outside a proc, reach the real function.
BOOL WINAPI FailingWaitOnAddress(volatile void* address, void* compare, SIZE_T size, DWORD ms) {
    if (GetCurrentThreadId() == host.host_thread && host.in_proc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return real_wait_on_address(address, compare, size, ms);
}

FARPROC WINAPI LookUp(HMODULE module, LPCSTR name) {
    // A name below 64K is an ordinal.
    if (HIWORD(reinterpret_cast<ULONG_PTR>(name)) == 0) return real_get_proc_address(module, name);
    // Must follow the ordinal test, as the lookup reads name as text. Hiding WaitOnAddress wins
    // over making it fail.
    if (hidden.count(name) != 0) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    FARPROC found = real_get_proc_address(module, name);
    if (!fail_wait_on_address || found == nullptr || std::strcmp(name, "WaitOnAddress") != 0) return found;
    // Stored before the replacement is returned, which forwards to it.
    real_wait_on_address = reinterpret_cast<WaitOnAddressFunction>(reinterpret_cast<void*>(found));
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&FailingWaitOnAddress));
}

// Patched again for a reloaded module; one still patched keeps what it had.
bool PatchLookUp() {
    void* previous = tools::PatchImport(host.module, "KERNEL32.dll", "GetProcAddress", reinterpret_cast<void*>(&LookUp));
    // Taking LookUp itself for the real function would make it call itself without end.
    if (previous != nullptr && previous != reinterpret_cast<void*>(&LookUp))
        real_get_proc_address = reinterpret_cast<GetProcAddressFunction>(previous);
    return previous != nullptr;
}

}  // namespace

bool FailWaitOnAddress() {
    fail_wait_on_address = true;
    return PatchLookUp();
}

bool HideFunction(const std::string& name) {
    // Being a set, it is unchanged when the same names are hidden again after a reload.
    hidden.insert(name);
    return PatchLookUp();
}

}  // namespace refhost
