#include "filter/load_sibling.h"

#include <shlwapi.h>

#include <cstdio>
#include <cstring>

#include "diag/fatal_subject.h"
#include "diag/messages.h"
#include "filter/module_state.h"

namespace tandrel {

void SiblingPath(const char* name, char (&path)[kTextBufferBytes]) {
    if (GetModuleFileNameA(own_module, path, sizeof path) == 0) FatalError(FATAL_OWN_PATH);
    // A path cut at the buffer's end is not guaranteed a terminator on every system.
    path[sizeof path - 1] = '\0';

    char* file_part = PathFindFileNameA(path);
    const std::size_t directory_bytes = static_cast<std::size_t>(file_part - path);
    const std::size_t name_bytes = std::strlen(name);
    // The terminator needs a byte too: a 20-byte directory part and a 10-byte name take 31.
    if (directory_bytes + name_bytes >= kTextBufferBytes - 1) FatalError(FATAL_PATH_TOO_LONG);
    std::memcpy(file_part, name, name_bytes + 1);
}

HMODULE LoadSibling(const char* name) {
    char path[kTextBufferBytes];
    SiblingPath(name, path);
    return LoadSiblingAt(name, path);
}

HMODULE LoadSiblingAt(const char* name, const char* path) {
    HMODULE module = LoadLibraryA(path);
    if (module != nullptr) return module;
    SiblingFailure(name, path, GetLastError());
}

void SiblingFailure(const char* name, const char* path, DWORD error) {
    NoteFatalCause(path, error);
    char error_text[kSystemTextBytes];
    SystemErrorText(error, error_text, sizeof error_text);

    char detail[kTextBufferBytes];
    detail[sizeof detail - 1] = '\0';
    _snprintf(detail, sizeof detail - 1, kLoadFailureText, name, path, error_text);
    FatalError(FATAL_LOAD_FAILED, detail);
}

}  // namespace tandrel
