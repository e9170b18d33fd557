#include "diag/fatal.h"

#include <shlwapi.h>

#include <cstdio>
#include <cstring>

#include "diag/messages.h"
#include "front/module_state.h"

namespace tandrel {

void FatalError(int32_t code, const char* detail) {
    char path[kTextBufferBytes];
    const char* caption = kFallbackCaption;
    if (GetModuleFileNameA(own_module, path, sizeof path) != 0) caption = PathFindFileNameA(path);

    char text[kTextBufferBytes];
    text[sizeof text - 1] = '\0';
    if (detail != nullptr)
        _snprintf(text, sizeof text - 1, kErrorWithDetailText, VERSION_TAG, code, detail);
    else
        _snprintf(text, sizeof text - 1, kUnexpectedErrorText, VERSION_TAG, code);

    MessageBoxA(nullptr, text, caption, MB_TASKMODAL | MB_ICONERROR | MB_OK);
    ExitProcess(0);
}

void SystemErrorText(DWORD error, char* out, std::size_t size) {
    if (out == nullptr || size == 0) return;
    char system_text[kSystemTextBytes];
    system_text[sizeof system_text - 1] = '\0';
    out[size - 1] = '\0';
    // Without IGNORE_INSERTS a text that holds an insert ("%1 is not a valid
    // Win32 application") is refused for want of arguments, and the user sees
    // only the number; with it the insert stays as written.
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  error, 0, system_text, sizeof system_text - 1, nullptr);
    if (length != 0) {
        std::size_t n = std::strlen(system_text);
        if (n >= 2 && system_text[n - 2] == '\r' && system_text[n - 1] == '\n')
            system_text[n - 2] = '\0';
        _snprintf(out, size - 1, "%08x(%s)", static_cast<unsigned>(error), system_text);
    } else {
        _snprintf(out, size - 1, "%08x(%d)", static_cast<unsigned>(error), static_cast<int>(error));
    }
}

}  // namespace tandrel
