#include "scheduler/schedule_settings.h"

#include <windows.h>

#include <algorithm>

#include "diag/own_path.h"

namespace tandrel {

namespace {

std::string Trimmed(const std::string& text) {
    const char* blanks = " \t";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool KnownSection(const std::string& name) {
    return name == "schedule" || name == "cache" || name == "report" || name == "memory";
}

// Which value a line not understood leaves to the rest of the file or the default.
enum class Leaves { Nothing, Mode, Verify, File, Memory };

// More than any address space has room for: the budget is cut to the room anyway.
constexpr std::size_t kMostMegabyteDigits = 7;

// A whole number of MB, or -1.
int64_t Megabytes(const std::string& value) {
    if (value.empty() || value.size() > kMostMegabyteDigits) return -1;
    int64_t mb = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return -1;
        mb = mb * 10 + (c - '0');
    }
    return mb;
}

struct Pending {
    int line;
    std::string text;
    std::string what;
    Leaves leaves;
};

std::string InForce(Leaves leaves, const ScheduleSettings& settings) {
    switch (leaves) {
        case Leaves::Mode: return settings.mode == ScheduleMode::Batch ? "; mode=batch used" : "; mode=ahead used";
        case Leaves::Verify: return settings.verify ? "; verify=1 used" : "; verify=0 used";
        case Leaves::File: return settings.report_file ? "; file=1 used" : "; file=0 used";
        case Leaves::Memory:
            return settings.memory_mb < 0 ? "; the default budget used"
                                          : "; budget=" + std::to_string(settings.memory_mb) + " used";
        case Leaves::Nothing: break;
    }
    return "";
}

// Bytes enough for any sane settings file; the rest is ignored.
constexpr DWORD kMaxFileBytes = 64 * 1024;

}  // namespace

ScheduleSettings ParseScheduleSettings(const std::string& text) {
    ScheduleSettings settings;
    std::vector<Pending> pending;
    std::string verify;
    // Lines before the first header are outside any section; those after a
    // broken or unknown header are skipped, the header alone being listed.
    enum class Where { Outside, Known, Skipped } where = Where::Outside;
    std::string section;
    int number = 0;
    // Editors may begin the file with a UTF-8 byte-order mark.
    std::size_t start = text.compare(0, 3, "\xef\xbb\xbf") == 0 ? 3 : 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        ++number;
        line.resize(std::min(line.size(), line.find_first_of(";#")));
        line = Trimmed(line);
        if (line.empty()) continue;
        const auto problem = [&](const std::string& what, Leaves leaves = Leaves::Nothing) {
            pending.push_back({number, line, what, leaves});
        };

        if (line.front() == '[') {
            const std::string name =
                line.size() >= 2 && line.back() == ']' ? Lower(Trimmed(line.substr(1, line.size() - 2))) : "";
            if (name.empty() || name.find_first_of("[]") != std::string::npos) {
                where = Where::Skipped;
                problem("a broken section header; the lines up to the next section are ignored");
            } else if (!KnownSection(name)) {
                where = Where::Skipped;
                problem("an unknown section; its lines are ignored");
            } else {
                where = Where::Known;
                section = name;
            }
            continue;
        }
        if (where == Where::Skipped) continue;
        if (where == Where::Outside) {
            problem("outside any section; ignored");
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string::npos) {
            problem("not key=value; ignored");
            continue;
        }
        const std::string key = Lower(Trimmed(line.substr(0, equals)));
        const std::string value = Lower(Trimmed(line.substr(equals + 1)));
        if (section == "schedule" && key == "mode") {
            if (value == "ahead") settings.mode = ScheduleMode::Ahead;
            else if (value == "batch") settings.mode = ScheduleMode::Batch;
            else problem("not ahead or batch", Leaves::Mode);
        } else if (section == "cache" && key == "verify") {
            if (value == "0" || value == "1") verify = value;
            else problem("not 0 or 1", Leaves::Verify);
        } else if (section == "report" && key == "file") {
            if (value == "0" || value == "1") settings.report_file = value == "1";
            else problem("not 0 or 1", Leaves::File);
        } else if (section == "memory" && key == "budget") {
            const int64_t mb = Megabytes(value);
            if (mb >= 0) settings.memory_mb = mb;
            else problem("not a whole number of MB", Leaves::Memory);
        } else {
            problem("an unknown key in [" + section + "]; ignored");
        }
    }
    settings.verify = verify.empty() ? settings.mode == ScheduleMode::Ahead : verify == "1";
    for (const Pending& p : pending)
        settings.problems.push_back({p.line, p.text, p.what + InForce(p.leaves, settings)});
    return settings;
}

ScheduleSettings ReadScheduleSettings() {
    char path[kOwnPathBytes];
    if (!OwnSiblingPath(".ini", path, sizeof path)) return ScheduleSettings{};
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ScheduleSettings{};
    std::string text(kMaxFileBytes, '\0');
    DWORD read = 0;
    const BOOL ok = ReadFile(file, &text[0], kMaxFileBytes, &read, nullptr);
    CloseHandle(file);
    if (!ok) return ScheduleSettings{};
    text.resize(read);
    ScheduleSettings settings = ParseScheduleSettings(text);
    settings.file_found = true;
    return settings;
}

}  // namespace tandrel
