#include "diag/fatal.h"

#include <shlwapi.h>

#include <cstdio>
#include <cstring>

#include "diag/box_footer.h"
#include "diag/fatal_advice.h"
#include "diag/fatal_log.h"
#include "diag/fatal_subject.h"
#include "diag/fixed_text.h"
#include "diag/messages.h"
#include "diag/own_module.h"

namespace tandrel {

namespace {

// The thread that shows the box, 0 until one does. Any thread may come here,
// the host thread or a worker, and at once: the first takes it with one
// exchange and keeps it while the process ends; the box, the log's block and
// their buffers are its alone.
volatile LONG fatal_thread = 0;

}  // namespace

void FatalError(int32_t code, const char* detail) {
    // Before any call of ours may change it.
    DWORD error = GetLastError();
    const LONG self = static_cast<LONG>(GetCurrentThreadId());
    const LONG owner = InterlockedCompareExchange(&fatal_thread, self, 0);
    // Another thread's box is up, and the process ends with it; this very
    // thread again (from inside its own box): end at once.
    if (owner == self) ExitProcess(0);
    if (owner != 0)
        for (;;) Sleep(INFINITE);

    static char path[kTextBufferBytes];
    const char* caption = kFallbackCaption;
    if (GetModuleFileNameA(own_module, path, sizeof path) != 0) caption = PathFindFileNameA(path);

    static char file[kTextBufferBytes];
    const bool file_known =
        NotedFatalCause(file, sizeof file, &error) || FatalSubjectPath(AdviceFor(code).subject, file, sizeof file);
    static char log[kTextBufferBytes];
    const bool logged = WriteFatalBlock(code, file_known ? file : nullptr, error, log, sizeof log);

    // The message as it always was, cut at the same length; the file and the
    // log after it whatever its length.
    static char message[kTextBufferBytes];
    message[sizeof message - 1] = '\0';
    if (detail != nullptr)
        _snprintf(message, sizeof message - 1, kErrorWithDetailText, VERSION_TAG, code, detail);
    else
        _snprintf(message, sizeof message - 1, kUnexpectedErrorText, VERSION_TAG, code);
    static char file_line[kTextBufferBytes + 64];
    file_line[sizeof file_line - 1] = '\0';
    _snprintf(file_line, sizeof file_line - 1, kBoxFileText, file_known ? file : kBoxUnknownFile);
    static char log_line[kTextBufferBytes + 64];
    log_line[sizeof log_line - 1] = '\0';
    _snprintf(log_line, sizeof log_line - 1, logged ? kBoxLogText : kBoxLogUnwrittenText,
              log[0] != '\0' ? log : kBoxUnknownFile);
    static char text[sizeof message + sizeof file_line + sizeof log_line];
    FixedText(text, sizeof text).Add(message).Add(file_line).Add(log_line);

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
