#include "report.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>

namespace refhost {

namespace {

HANDLE report = INVALID_HANDLE_VALUE;

void Write(HANDLE handle, const char* bytes, int length) {
    DWORD written = 0;
    WriteFile(handle, bytes, static_cast<DWORD>(length), &written, nullptr);
}

}  // namespace

void OpenReport(const std::string& path) {
    // An existing file is emptied, and others may read the report while it is being written.
    report = path.empty() ? GetStdHandle(STD_OUTPUT_HANDLE)
                          : CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void ReportLine(const char* format, ...) {
    char line[8192];
    va_list args;
    va_start(args, format);
    int length = _vsnprintf(line, sizeof line - 2, format, args);
    va_end(args);
    // _vsnprintf returns a negative number when the text doesn't fit; the line is then cut to 8190
    // characters, which leaves room for the newline. No terminating null is needed, as Write takes
    // a length.
    if (length < 0 || length > static_cast<int>(sizeof line) - 2) length = sizeof line - 2;
    line[length++] = '\n';
    Write(report, line, length);
    // A fatal end skips every destructor: what was said must already be out.
    FlushFileBuffers(report);
}

namespace {

// Written once by the host thread before any other thread starts; only read after.
DWORD faults_host_thread = 0;

LONG WINAPI ReportFault(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD& fault = *pointers->ExceptionRecord;
    const char* thread = GetCurrentThreadId() == faults_host_thread ? "host" : "other";
    if (fault.ExceptionCode == EXCEPTION_ACCESS_VIOLATION && fault.NumberParameters >= 2)
        ReportLine("fault code=0x%08lx %s=0x%08lx thread=%s", fault.ExceptionCode,
                   fault.ExceptionInformation[0] == 0 ? "read" : "write",
                   static_cast<unsigned long>(fault.ExceptionInformation[1]), thread);
    else
        ReportLine("fault code=0x%08lx thread=%s", fault.ExceptionCode, thread);
    // Ends the process without the system's fault dialog.
    return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void ReportFaults(DWORD host_thread) {
    // Stored before the filter is installed, so that ReportFault can tell the host's thread from
    // the others.
    faults_host_thread = host_thread;
    SetUnhandledExceptionFilter(&ReportFault);
}

void Progress(int done, int total) {
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    // A file or a pipe keeps every carriage return: there, a plain line at
    // each tenth of the way and at its end, not a bar redrawn in place.
    if (!GetConsoleMode(error, &mode)) {
        const int step = total >= 10 ? total / 10 : 1;
        if (done != total && done % step != 0) return;
        char line[64];
        const int length = std::snprintf(line, sizeof line, "  %d/%d\n", done, total);
        Write(error, line, length);
        return;
    }
    char bar[128];
    const int width = 40;
    const int filled = total > 0 ? done * width / total : width;
    int length = std::snprintf(bar, sizeof bar, "\r  [%.*s%*s] %d/%d", filled,
                               "########################################", width - filled, "",
                               done, total);
    if (done == total) bar[length++] = '\n';
    Write(error, bar, length);
}

}  // namespace refhost
