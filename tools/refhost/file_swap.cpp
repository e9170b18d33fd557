/*
 * Parses one swap request and carries it out from inside the module's own imported calls. ArmSwap
 * fills the shared state, then PatchSwap redirects two imports, so arming has to come first. Each
 * replacement function forwards to the real one and, on its own side of that call, moves the file
 * if the name matches and no swap has been tried.
 */
#include "file_swap.h"

#include "report.h"
#include "tools/common/import_patch.h"

namespace refhost {

namespace {

// Host thread only: armed while the options are read, used by the module's
// calls during init, which are the host thread's.
struct Swap {
    bool armed = false;
    bool at_load = false;
    // Set before the move is tried, so a refused move is not repeated.
    bool done = false;
    std::string file, with;
};
Swap swap;

decltype(&CreateFileA) real_create_file = nullptr;
decltype(&LoadLibraryA) real_load_library = nullptr;

// Points into path itself, so subtracting path gives the folder's length, separator included: 2
// for "d\x.dll", 0 for a bare name.
const char* FileName(const char* path) {
    const char* name = path;
    for (const char* c = path; *c != '\0'; ++c)
        if (*c == '\\' || *c == '/') name = c + 1;
    return name;
}

// Compares the last path component only, ignoring case, so FILE matches in whatever folder the
// module names.
bool IsTheFile(LPCSTR path) {
    return swap.armed && !swap.done && path != nullptr && lstrcmpiA(FileName(path), swap.file.c_str()) == 0;
}

void SwapBeside(LPCSTR path) {
    swap.done = true;
    const std::string folder(path, FileName(path) - path);
    const DWORD saved = GetLastError();  // the module's call answers as it would have
    const BOOL moved = MoveFileExA((folder + swap.with).c_str(), path, MOVEFILE_REPLACE_EXISTING);
    ReportLine("swap %s ret=%d error=%lu", swap.file.c_str(), moved ? 1 : 0, moved ? 0ul : GetLastError());
    SetLastError(saved);
}

HANDLE WINAPI SwappingCreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                  DWORD disposition, DWORD flags, HANDLE templ) {
    // Opening first gives the module a handle to the old file; the swap follows even if the open
    // failed.
    HANDLE file = real_create_file(path, access, share, security, disposition, flags, templ);
    if (!swap.at_load && IsTheFile(path)) SwapBeside(path);
    return file;
}

HMODULE WINAPI SwappingLoadLibraryA(LPCSTR path) {
    if (swap.at_load && IsTheFile(path)) SwapBeside(path);
    return real_load_library(path);
}

}  // namespace

bool ArmSwap(const std::string& text) {
    const std::size_t equals = text.find('='), at = text.rfind('@');
    if (swap.armed || equals == std::string::npos || at == std::string::npos || at < equals) return false;
    const std::string when = text.substr(at + 1);
    if (when != "open" && when != "load") return false;
    swap.file = text.substr(0, equals);
    swap.with = text.substr(equals + 1, at - equals - 1);
    if (swap.file.empty() || swap.with.empty()) return false;
    swap.at_load = when == "load";
    swap.armed = true;
    return true;
}

void PatchSwap(HMODULE module) {
    if (!swap.armed) return;
    void* create = tools::PatchImport(module, "KERNEL32.dll", "CreateFileA", reinterpret_cast<void*>(&SwappingCreateFileA));
    void* load = tools::PatchImport(module, "KERNEL32.dll", "LoadLibraryA", reinterpret_cast<void*>(&SwappingLoadLibraryA));
    // Patched before, in this same mapping: the first answer was the system's.
    if (create != nullptr && create != reinterpret_cast<void*>(&SwappingCreateFileA))
        real_create_file = reinterpret_cast<decltype(&CreateFileA)>(create);
    // Keeping the replacement's own address here would make it call itself without end.
    if (load != nullptr && load != reinterpret_cast<void*>(&SwappingLoadLibraryA))
        real_load_library = reinterpret_cast<decltype(&LoadLibraryA)>(load);
    if (create == nullptr || load == nullptr)
        ReportLine("error the module does not import CreateFileA and LoadLibraryA");
}

}  // namespace refhost
