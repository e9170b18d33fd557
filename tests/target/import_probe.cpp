#include "import_probe.h"

#include <windows.h>
#include <process.h>

#include <cstdlib>

namespace test_target {

namespace {

// Through a volatile, so that the compiler keeps an allocation it could
// otherwise see is freed at once, and its check.
void* volatile allocated = nullptr;
// Null, but not known to be: realloc of a known null may be compiled as malloc.
void* volatile no_block = nullptr;

bool Freed(void* block) {
    allocated = block;
    const bool ok = allocated != nullptr;
    std::free(allocated);
    return ok;
}

unsigned __stdcall Nothing(void*) { return 0; }

using WaitOnAddressFunction = BOOL(WINAPI*)(volatile void*, void*, SIZE_T, DWORD);

bool WaitsOnAddress() {
    // Looked up as the plug-in looks it up, on each call: a host may answer differently.
    HMODULE module = LoadLibraryA("api-ms-win-core-synch-l1-2-0.dll");
    auto wait = module ? reinterpret_cast<WaitOnAddressFunction>(
                             reinterpret_cast<void*>(GetProcAddress(module, "WaitOnAddress")))
                       : nullptr;
    // The value differs from the one compared: the wait returns at once.
    volatile LONG value = 1;
    LONG compare = 0;
    return wait != nullptr && wait(&value, &compare, sizeof value, 0);
}

bool Probe(const std::string& name) {
    if (name == "malloc") return Freed(std::malloc(64));
    if (name == "calloc") return Freed(std::calloc(4, 16));
    if (name == "realloc") return Freed(std::realloc(no_block, 64));
    if (name == "VirtualAlloc") {
        void* pages = VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        if (pages != nullptr) VirtualFree(pages, 0, MEM_RELEASE);
        return pages != nullptr;
    }
    if (name == "CreateEventA") {
        HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
        if (event != nullptr) CloseHandle(event);
        return event != nullptr;
    }
    if (name == "WaitForMultipleObjects") {
        // Its own event made otherwise, so that failing CreateEventA does not fail this.
        HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
        const DWORD result = WaitForMultipleObjects(1, &event, FALSE, 0);
        CloseHandle(event);
        return result == WAIT_OBJECT_0;
    }
    if (name == "_beginthreadex") {
        const uintptr_t thread = _beginthreadex(nullptr, 0, &Nothing, nullptr, 0, nullptr);
        if (thread == 0) return false;
        WaitForSingleObject(reinterpret_cast<HANDLE>(thread), INFINITE);
        CloseHandle(reinterpret_cast<HANDLE>(thread));
        return true;
    }
    if (name == "WaitOnAddress") return WaitsOnAddress();
    return false;
}

}  // namespace

bool ProbeImports(const std::vector<std::string>& names) {
    bool all = true;
    for (const std::string& name : names) all = Probe(name) && all;
    return all;
}

}  // namespace test_target
