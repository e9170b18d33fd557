#include "diag/fatal_subject.h"

#include <windows.h>
#include <shlwapi.h>

#include "builds/build_parameters.h"
#include "diag/fixed_text.h"
#include "diag/own_module.h"

namespace tandrel {

namespace {

// <plug-in's folder>\<filter>.dll, or its copy number n (from 2).
bool FilterPath(int n, char* out, std::size_t size) {
    const DWORD length = GetModuleFileNameA(own_module, out, static_cast<DWORD>(size));
    if (length == 0 || length >= size - 1) return false;
    out[length] = '\0';
    const std::size_t folder = static_cast<std::size_t>(PathFindFileNameA(out) - out);
    out[folder] = '\0';
    FixedText path(out, size, true);
    path.Add(TARGET_NAME);
    if (n > 1) path.Add("-").Number(n);
    path.Add(".dll");
    return path.length() + 1 < size;
}

// The copies are set up one after the other, each loaded before it is tried
// and none unloaded before the session ends: the one being set up is the
// highest loaded, the one to load next the number after it.
int HighestLoadedCopy() {
    char path[MAX_PATH * 4];
    for (int n = WORKER_COUNT; n >= 2; --n)
        if (FilterPath(n, path, sizeof path) && GetModuleHandleA(path) != nullptr) return n;
    return 1;
}

bool FilterLoaded() {
    char path[MAX_PATH * 4];
    return FilterPath(1, path, sizeof path) && GetModuleHandleA(path) != nullptr;
}

// Written and read by the one thread that notes it and then ends in
// FatalError: the host thread loading or comparing the filter's files. A
// fatal error on another thread finds another thread's id and ignores it.
struct NotedCause {
    DWORD thread = 0;
    char file[MAX_PATH * 4] = "";
    DWORD error = 0;
};
NotedCause noted;

}  // namespace

void NoteFatalCause(const char* file, DWORD error) {
    FixedText(noted.file, sizeof noted.file).Add(file);
    noted.error = error;
    noted.thread = GetCurrentThreadId();
}

bool NotedFatalCause(char* file, std::size_t size, DWORD* error) {
    if (noted.thread != GetCurrentThreadId()) return false;
    FixedText(file, size).Add(noted.file);
    *error = noted.error;
    return true;
}

bool FatalSubjectPath(FatalSubject subject, char* out, std::size_t size) {
    switch (subject) {
        case FatalSubject::Plugin: {
            const DWORD length = GetModuleFileNameA(own_module, out, static_cast<DWORD>(size));
            if (length == 0 || length >= size - 1) return false;
            out[length] = '\0';
            return true;
        }
        case FatalSubject::Target: return FilterPath(1, out, size);
        case FatalSubject::LoadedCopy: return FilterPath(HighestLoadedCopy(), out, size);
        case FatalSubject::NextCopy: return FilterPath(HighestLoadedCopy() + 1, out, size);
        case FatalSubject::Loading:
            return FilterPath(FilterLoaded() ? HighestLoadedCopy() + 1 : 1, out, size);
    }
    return false;
}

}  // namespace tandrel
