#include "filter/target_claim.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "diag/fatal.h"
#include "diag/messages.h"
#include "filter/module_state.h"

namespace tandrel {

namespace {

// A file mapping named after the process and the target's path, holding the
// owning build's path for the box of any later one. Created by the host
// thread in GetFilterTable; closed by the loader's DLL_PROCESS_DETACH, after
// the host's last call into this module.
HANDLE target_claim = nullptr;

constexpr DWORD kClaimBytes = kTextBufferBytes;

void ClaimName(const char* target_path, char* name, std::size_t size) {
    char lower[kTextBufferBytes];
    lower[sizeof lower - 1] = '\0';
    std::strncpy(lower, target_path, sizeof lower - 1);
    const DWORD length = static_cast<DWORD>(std::strlen(lower));
    // Through the system's own rules for the code page: a double-byte
    // character's second byte can be an ASCII capital.
    CharLowerBuffA(lower, length);
    const uint64_t digest = XXH3_64bits(lower, length);
    name[size - 1] = '\0';
    _snprintf(name, size - 1, "Local\\tandrel-target-%lu-%08x%08x", GetCurrentProcessId(),
              static_cast<unsigned>(digest >> 32), static_cast<unsigned>(digest));
}

[[noreturn]] void RefuseAsClaimed(HANDLE claim, const char* target_path) {
    char owner[kClaimBytes] = "";
    if (const void* view = MapViewOfFile(claim, FILE_MAP_READ, 0, 0, kClaimBytes)) {
        std::memcpy(owner, view, sizeof owner);
        owner[sizeof owner - 1] = '\0';
        UnmapViewOfFile(view);
    }
    CloseHandle(claim);
    char detail[kTextBufferBytes];
    detail[sizeof detail - 1] = '\0';
    _snprintf(detail, sizeof detail - 1, kOtherBuildText, owner, target_path);
    FatalError(FATAL_TARGET_IN_OTHER_BUILD, detail);
}

}  // namespace

void ClaimTarget(const char* target_path) {
    char name[96];
    ClaimName(target_path, name, sizeof name);
    HANDLE claim = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, kClaimBytes, name);
    // Without the object there is no telling another build; this one runs as
    // it did before there was a claim at all.
    if (claim == nullptr) return;
    if (GetLastError() == ERROR_ALREADY_EXISTS) RefuseAsClaimed(claim, target_path);

    if (void* view = MapViewOfFile(claim, FILE_MAP_WRITE, 0, 0, kClaimBytes)) {
        char* own_path = static_cast<char*>(view);
        const DWORD length = GetModuleFileNameA(own_module, own_path, kClaimBytes - 1);
        own_path[length] = '\0';
        UnmapViewOfFile(view);
    }
    target_claim = claim;
}

void ReleaseTargetClaim() {
    if (target_claim == nullptr) return;
    CloseHandle(target_claim);
    target_claim = nullptr;
}

}  // namespace tandrel
