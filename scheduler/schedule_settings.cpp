#include "scheduler/schedule_settings.h"

#include <windows.h>

#include <cstring>

#include "diag/fatal.h"
#include "front/module_state.h"

namespace tandrel {

namespace {

std::string Trimmed(const std::string& text) {
    const char* blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Bytes enough for any sane settings file; the rest is ignored.
constexpr DWORD kMaxFileBytes = 64 * 1024;

}  // namespace

ScheduleSettings ParseScheduleSettings(const std::string& text) {
    ScheduleSettings settings;
    std::string section, verify;
    // Editors may begin the file with a UTF-8 byte-order mark.
    std::size_t start = text.compare(0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = Trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[') {
            section = line.back() == ']' ? Lower(Trimmed(line.substr(1, line.size() - 2))) : "";
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key = Lower(Trimmed(line.substr(0, equals)));
        const std::string value = Lower(Trimmed(line.substr(equals + 1)));
        if (section == "schedule" && key == "mode") {
            if (value == "ahead") settings.mode = ScheduleMode::Ahead;
            else if (value == "batch") settings.mode = ScheduleMode::Batch;
        } else if (section == "cache" && key == "verify" && (value == "0" || value == "1")) {
            verify = value;
        }
    }
    settings.verify = verify.empty() ? settings.mode == ScheduleMode::Ahead : verify == "1";
    return settings;
}

ScheduleSettings ReadScheduleSettings() {
    char path[kTextBufferBytes];
    const DWORD length = GetModuleFileNameA(own_module, path, sizeof path);
    if (length == 0 || length >= sizeof path - 1) return ScheduleSettings{};
    path[length] = '\0';
    char* dot = std::strrchr(path, '.');
    char* slash = std::strrchr(path, '\\');
    if (dot == nullptr || (slash != nullptr && dot < slash)) dot = path + length;
    if (static_cast<std::size_t>(dot - path) + 5 > sizeof path) return ScheduleSettings{};
    std::memcpy(dot, ".ini", 5);

    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ScheduleSettings{};
    std::string text(kMaxFileBytes, '\0');
    DWORD read = 0;
    const BOOL ok = ReadFile(file, &text[0], kMaxFileBytes, &read, nullptr);
    CloseHandle(file);
    if (!ok) return ScheduleSettings{};
    text.resize(read);
    return ParseScheduleSettings(text);
}

}  // namespace tandrel
