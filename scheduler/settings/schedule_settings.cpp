#include "scheduler/settings/schedule_settings.h"

#include <windows.h>

#include "diag/fatal.h"
#include "diag/own_path.h"
#include "scheduler/settings/near_misses.h"

namespace tandrel {

namespace {

// Bytes enough for any sane settings file; the rest is ignored.
constexpr DWORD kMaxFileBytes = 64 * 1024;

}  // namespace

namespace {

ScheduleSettings Unreadable(DWORD error) {
    ScheduleSettings settings;
    settings.file = SettingsFile::Unreadable;
    char reason[kSystemTextBytes];
    SystemErrorText(error, reason, sizeof reason);
    settings.unreadable_reason = reason;
    return settings;
}

}  // namespace

ScheduleSettings ReadScheduleSettings() {
    char path[kOwnPathBytes];
    if (!OwnSiblingPath(".ini", path, sizeof path)) return ScheduleSettings{};
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return Unreadable(error);
        ScheduleSettings settings;
        char plugin[kOwnPathBytes];
        if (OwnFileName(plugin, sizeof plugin)) settings.near_misses = SettingsNearMisses(path, plugin);
        return settings;
    }
    std::string text(kMaxFileBytes, '\0');
    DWORD read = 0;
    const BOOL ok = ReadFile(file, &text[0], kMaxFileBytes, &read, nullptr);
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!ok) return Unreadable(error);
    text.resize(read);
    if (LooksUtf16(text)) {
        ScheduleSettings settings;
        settings.file = SettingsFile::Utf16;
        return settings;
    }
    ScheduleSettings settings = ParseScheduleSettings(text);
    settings.file = SettingsFile::Read;
    return settings;
}

}  // namespace tandrel
