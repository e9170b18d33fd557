/*
 * Dates a log block and appends the finished bytes to a file with a single write. AppendToLog
 * learns whether it made the file itself, as only such a file is deleted when the append fails.
 */
#include "diag/own_log.h"

#include <windows.h>

#include "tandrel_version.h"

namespace tandrel {

void AddBlockHeader(FixedText& text, const char* title) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    text.Add("== ").Add(title).Add(" ").Number(now.wYear).Add("-").TwoDigits(now.wMonth).Add("-")
        .TwoDigits(now.wDay).Add(" ").TwoDigits(now.wHour).Add(":").TwoDigits(now.wMinute).Add(":")
        .TwoDigits(now.wSecond).Add(", Tandrel " TANDREL_VERSION " ==\r\n");
}

bool AppendToLog(const char* path, const char* bytes, std::size_t length) {
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    // Read before any other call can replace the error code: OPEN_ALWAYS succeeds both ways, and
    // this code tells an old file from a new one.
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    LARGE_INTEGER end{};
    DWORD written = 0;
    bool ok = SetFilePointerEx(file, LARGE_INTEGER{}, &end, FILE_END) != 0;
    ok = ok && WriteFile(file, bytes, static_cast<DWORD>(length), &written, nullptr) && written == length;
    if (!ok && existed && SetFilePointerEx(file, end, nullptr, FILE_BEGIN)) SetEndOfFile(file);
    CloseHandle(file);
    if (!ok && !existed) DeleteFileA(path);
    return ok;
}

}  // namespace tandrel
