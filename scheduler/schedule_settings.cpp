/*
 * Turns the settings text into a ScheduleSettings in a single pass over its lines.
 * ReadScheduleSettings opens the file, turns away UTF-16 and hands the bytes to
 * ParseScheduleSettings, which tracks the current section and compares names and values in lower
 * case. A value it understands is applied at once; a line it does not is queued as a Pending. Only
 * after the last line is the verify default settled and each queued message completed with the
 * value that ended up in force, so those steps must stay behind the loop.
 */
#include "scheduler/schedule_settings.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "diag/fatal.h"
#include "diag/own_path.h"
#include "scheduler/settings_near_misses.h"

namespace tandrel {

namespace {

// Strips blanks and tabs only; line breaks are cut off before a line gets here. For " a b " first
// is 1 and the last non-blank is 3, so 3 characters are kept: "a b".
std::string Trimmed(const std::string& text) {
    const char* blanks = " \t";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Changes A to Z only, whatever the locale, so the bytes of non-ASCII characters pass through
// unaltered.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// The names the file knows: each key in its own section.
struct KnownKey {
    const char* section;
    const char* key;
};
// A key may stand in one section only, since SectionOfKey returns the first match. A key added
// here also needs its own branch in ParseScheduleSettings, or it ends up reported as unknown with
// a hint naming the section it is already in.
constexpr KnownKey kKnownKeys[] = {
    {"schedule", "mode"}, {"cache", "verify"}, {"report", "file"}, {"report", "trace"}, {"memory", "budget"}};

bool KnownSection(const std::string& name) {
    for (const KnownKey& known : kKnownKeys)
        if (name == known.section) return true;
    return false;
}

// Edits (a letter added, dropped, changed, or two swapped) from a to b.
std::size_t Edits(const std::string& a, const std::string& b) {
    // d[i][j] is the cost of turning the first i characters of a into the first j of b, so the
    // answer is the last cell. The extra row and column stand for the empty prefix.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The three costs are for dropping a character, adding one, and changing one, the last
            // being free when both are equal.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            // Two neighbours swapped cost one edit rather than two changes: for "ahaed" and
            // "ahead", i = j = 4 takes d[2][2] + 1 = 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// A misspelt name is the likeliest reason for a line not understood: the
// nearest known name, if it is near enough to be meant.
std::string Nearest(const std::string& name, const std::vector<std::string>& known) {
    // The first candidate within the limit wins, so the order of the list decides between several.
    // Names of more than four letters may be two edits away, shorter ones only one: "bacth" finds
    // "batch", while "mode" must be a single edit off.
    for (const std::string& candidate : known)
        if (name != candidate && Edits(name, candidate) <= (candidate.size() > 4 ? 2u : 1u)) return candidate;
    return "";
}

// A section with two keys is listed twice, which does not matter to Nearest, as it stops at the
// first match.
std::vector<std::string> SectionNames() {
    std::vector<std::string> names;
    for (const KnownKey& known : kKnownKeys) names.push_back(known.section);
    return names;
}

// Where key belongs, "" if nowhere.
std::string SectionOfKey(const std::string& key) {
    for (const KnownKey& known : kKnownKeys)
        if (key == known.key) return known.section;
    return "";
}

// What a key that is not known in section was probably meant to be.
std::string KeyHint(const std::string& section, const std::string& key) {
    // A correctly spelt key in the wrong section comes first: "trace" under [cache] gives "; trace
    // belongs under [report]".
    const std::string home = SectionOfKey(key);
    if (!home.empty()) return "; " + key + " belongs under [" + home + "]";
    std::vector<std::string> keys;
    for (const KnownKey& known : kKnownKeys) keys.push_back(known.key);
    const std::string nearest = Nearest(key, keys);
    if (nearest.empty()) return "";
    // "verfy" gives "; verify?" under [cache], but "; verify under [cache]?" under [report].
    const std::string nearest_home = SectionOfKey(nearest);
    return nearest_home == section ? "; " + nearest + "?" : "; " + nearest + " under [" + nearest_home + "]?";
}

// A switch: on or off, however the user writes it.
bool ParseSwitch(const std::string& value, bool& on) {
    // Expects value in lower case already. When no word matches, on is left untouched, so an
    // earlier valid line or the default stays in force.
    for (const char* word : {"1", "yes", "on", "true"})
        if (value == word) {
            on = true;
            return true;
        }
    for (const char* word : {"0", "no", "off", "false"})
        if (value == word) {
            on = false;
            return true;
        }
    return false;
}

constexpr char kNotASwitch[] = "not 1 or 0, yes or no, on or off, true or false";

// Which value a line not understood leaves to the rest of the file or the default.
enum class Leaves { Nothing, Mode, Verify, File, Trace, Memory };

// More than any address space has room for: the budget is cut to the room anyway.
constexpr std::size_t kMostMegabyteDigits = 7;

// A whole number of MB, or -1.
int64_t Megabytes(const std::string& value) {
    // Checking the length first keeps the sum below from overflowing: the largest result is
    // 9999999. Leading zeros count towards the length, so "00000512" is refused.
    if (value.empty() || value.size() > kMostMegabyteDigits) return -1;
    int64_t mb = 0;
    for (char c : value) {
        // Signs, decimal points and units end here too, so a valid result is never negative and
        // cannot be mistaken for -1.
        if (c < '0' || c > '9') return -1;
        mb = mb * 10 + (c - '0');
    }
    return mb;
}

// A line not understood, held until parsing ends because a later line may still change the value
// to report: "mode=fast" followed by "mode=batch" is listed with "mode=batch used".
struct Pending {
    int line;
    std::string text;
    std::string what;
    Leaves leaves;
};

// Must be given the finished settings, as it reports the values they hold at the time of the call.
std::string InForce(Leaves leaves, const ScheduleSettings& settings) {
    switch (leaves) {
        case Leaves::Mode: return settings.mode == ScheduleMode::Batch ? "; mode=batch used" : "; mode=ahead used";
        case Leaves::Verify: return settings.verify ? "; verify=1 used" : "; verify=0 used";
        case Leaves::File: return settings.report_file ? "; file=1 used" : "; file=0 used";
        case Leaves::Trace: return settings.report_trace ? "; trace=1 used" : "; trace=0 used";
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

// Never fails: empty text gives the defaults, and of several valid lines for one key the last
// wins. The file member is left for the caller to set.
ScheduleSettings ParseScheduleSettings(const std::string& text) {
    ScheduleSettings settings;
    std::vector<Pending> pending;
    // Given or not: under the batch the check's default is off.
    bool verify_given = false;
    bool verify = false;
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
        // CRLF is skipped as one break, so line numbers are not doubled: in "a\r\nb" end is 1 and
        // the next start is 3. With no break at the end, start becomes one past the size and the
        // loop stops.
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        ++number;
        // Without a comment find_first_of gives npos, the largest value there is, so min keeps the
        // whole line.
        line.resize(std::min(line.size(), line.find_first_of(";#")));
        line = Trimmed(line);
        if (line.empty()) continue;
        const auto problem = [&](const std::string& what, Leaves leaves = Leaves::Nothing) {
            pending.push_back({number, line, what, leaves});
        };

        if (line.front() == '[') {
            // An unclosed header, "[]" and "[ ]" all yield an empty name and count as broken. So
            // does "[[cache]]", whose name would still hold brackets.
            const std::string name =
                line.size() >= 2 && line.back() == ']' ? Lower(Trimmed(line.substr(1, line.size() - 2))) : "";
            if (name.empty() || name.find_first_of("[]") != std::string::npos) {
                where = Where::Skipped;
                problem("a broken section header; the lines up to the next section are ignored");
            } else if (!KnownSection(name)) {
                where = Where::Skipped;
                const std::string nearest = Nearest(name, SectionNames());
                problem(std::string("an unknown section") + (nearest.empty() ? "" : " ([" + nearest + "]?)") +
                        "; its lines are ignored");
            } else {
                where = Where::Known;
                section = name;
            }
            continue;
        }
        if (where == Where::Skipped) continue;
        // The first '=' divides the line, so a value may contain more of them. Without one, key
        // takes the whole line.
        const auto equals = line.find('=');
        const std::string key = Lower(Trimmed(line.substr(0, equals)));
        const std::string value = equals == std::string::npos ? "" : Lower(Trimmed(line.substr(equals + 1)));
        if (where == Where::Outside) {
            const std::string home = equals == std::string::npos ? "" : SectionOfKey(key);
            problem("outside any section; ignored" + (home.empty() ? "" : "; " + key + " belongs under [" + home + "]"));
            continue;
        }
        if (equals == std::string::npos) {
            problem("not key=value; ignored");
            continue;
        }
        if (section == "schedule" && key == "mode") {
            if (value == "ahead") settings.mode = ScheduleMode::Ahead;
            else if (value == "batch") settings.mode = ScheduleMode::Batch;
            else {
                const std::string nearest = Nearest(value, {"ahead", "batch"});
                problem("not ahead or batch" + (nearest.empty() ? "" : " (" + nearest + "?)"), Leaves::Mode);
            }
        } else if (section == "cache" && key == "verify") {
            // A bad value changes neither verify nor verify_given, so an earlier valid line still
            // counts.
            if (ParseSwitch(value, verify)) verify_given = true;
            else problem(kNotASwitch, Leaves::Verify);
        } else if (section == "report" && key == "file") {
            if (!ParseSwitch(value, settings.report_file)) problem(kNotASwitch, Leaves::File);
        } else if (section == "report" && key == "trace") {
            if (!ParseSwitch(value, settings.report_trace)) problem(kNotASwitch, Leaves::Trace);
        } else if (section == "memory" && key == "budget") {
            const int64_t mb = Megabytes(value);
            // Zero is accepted as a budget; only a refused value leaves the earlier one or the
            // default.
            if (mb >= 0) settings.memory_mb = mb;
            else problem("not a whole number of MB", Leaves::Memory);
        } else {
            problem("an unknown key in [" + section + "]; ignored" + KeyHint(section, key));
        }
    }
    // Waits for the final mode, so [cache] and [schedule] may come in either order: batch with no
    // verify line gives false, ahead gives true. It must precede the loop below, where InForce
    // reads settings.verify.
    settings.verify = verify_given ? verify : settings.mode == ScheduleMode::Ahead;
    for (const Pending& p : pending)
        settings.problems.push_back({p.line, p.text, p.what + InForce(p.leaves, settings)});
    return settings;
}

// "ab" saved as little-endian UTF-16 is 61 00 62 00, so the first zero byte decides. Empty input
// gives false.
bool LooksUtf16(const std::string& bytes) {
    if (bytes.compare(0, 2, "\xff\xfe") == 0 || bytes.compare(0, 2, "\xfe\xff") == 0) return true;
    // Without a byte-order mark: text of ASCII letters has a zero byte beside
    // every one, which no text of single bytes has.
    return bytes.find('\0') != std::string::npos;
}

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
    // Without a path there is nothing to open, and the result is the same as for a missing file.
    if (!OwnSiblingPath(".ini", path, sizeof path)) return ScheduleSettings{};
    // Sharing for writing lets the file be read while another program has it open for writing.
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A missing file is an ordinary case and keeps the defaults; any other error, such as a
        // denied access, is passed on with its reason.
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return Unreadable(error);
        ScheduleSettings settings;
        char plugin[kOwnPathBytes];
        if (OwnFileName(plugin, sizeof plugin)) settings.near_misses = SettingsNearMisses(path, plugin);
        return settings;
    }
    std::string text(kMaxFileBytes, '\0');
    DWORD read = 0;
    // One read fills at most the buffer, so a longer file is cut there, possibly in the middle of
    // a line.
    const BOOL ok = ReadFile(file, &text[0], kMaxFileBytes, &read, nullptr);
    // Taken before CloseHandle, which may replace the thread's last error; it means something only
    // if the read failed.
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!ok) return Unreadable(error);
    // Must come before LooksUtf16, which would take the zero bytes left over in the buffer for
    // UTF-16. An empty file becomes empty text and ends as Read with the defaults.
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
