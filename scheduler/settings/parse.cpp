#include <algorithm>
#include <vector>

#include "diag/texts.h"
#include "scheduler/settings/schedule_settings.h"
#include "scheduler/settings/twins.h"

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

// The names the file knows: each key in its own section.
struct KnownKey {
    const char* section;
    const char* key;
};
constexpr KnownKey kKnownKeys[] = {{"schedule", "mode"}, {"cache", "verify"},   {"report", "file"},
                                   {"report", "trace"},  {"report", "language"}, {"memory", "budget"}};

bool KnownSection(const std::string& name) {
    for (const KnownKey& known : kKnownKeys)
        if (name == known.section) return true;
    return false;
}

// Edits (a letter added, dropped, changed, or two swapped) from a to b.
std::size_t Edits(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// A misspelt name is the likeliest reason for a line not understood: the
// nearest known name, if it is near enough to be meant.
std::string Nearest(const std::string& name, const std::vector<std::string>& known) {
    for (const std::string& candidate : known)
        if (name != candidate && Edits(name, candidate) <= (candidate.size() > 4 ? 2u : 1u)) return candidate;
    return "";
}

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

// A text of the catalogue and what fills it in; put into words once the
// file's language is known, which its last lines may still choose.
struct Phrase {
    Phrase() = default;
    Phrase(Text text, std::vector<std::string> with = {}) : id(text), args(std::move(with)) {}
    Text id = Text::Count;  // Count: nothing
    std::vector<std::string> args;
};

// What a key that is not known in section was probably meant to be.
Phrase KeyHint(const std::string& section, const std::string& key) {
    const std::string home = SectionOfKey(key);
    if (!home.empty()) return {Text::BelongsUnder, {key, home}};
    std::vector<std::string> keys;
    for (const KnownKey& known : kKnownKeys) keys.push_back(known.key);
    const std::string nearest = Nearest(key, keys);
    if (nearest.empty()) return {};
    const std::string nearest_home = SectionOfKey(nearest);
    if (nearest_home == section) return {Text::KeyHint, {nearest}};
    return {Text::KeyElsewhereHint, {nearest, nearest_home}};
}

// A switch: on or off, however the user writes it.
bool ParseSwitch(const std::string& value, bool& on) {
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

// Which value a line not understood leaves to the rest of the file or the default.
enum class Leaves { Nothing, Mode, Verify, File, Trace, Language, Memory };

// More than any address space has room for: the budget is cut to the room anyway.
constexpr std::size_t kMostMegabyteDigits = 7;

// A whole number of MB, or of GB with its unit ("600", "600MB", "600 mb",
// "600M", "1GB"), as MB; -1 for anything else.
int64_t Megabytes(const std::string& value) {
    const std::size_t digits = value.find_first_not_of("0123456789");
    const std::size_t count = digits == std::string::npos ? value.size() : digits;
    if (count == 0 || count > kMostMegabyteDigits) return -1;
    int64_t number = 0;
    for (std::size_t i = 0; i < count; ++i) number = number * 10 + (value[i] - '0');
    const std::string unit = Trimmed(value.substr(count));
    for (const char* mb : {"", "m", "mb", "mib"})
        if (unit == mb) return number;
    for (const char* gb : {"g", "gb", "gib"})
        if (unit == gb) return number * 1024;
    return -1;
}

struct Pending {
    int line;
    std::string text;
    Phrase what;  // its last argument is the hint's words
    Phrase hint;
    Leaves leaves;
};

std::string Words(Language language, const Phrase& phrase) {
    return phrase.id == Text::Count ? "" : FilledText(SayIn(language, phrase.id), phrase.args);
}

std::string InForce(Language language, Leaves leaves, const ScheduleSettings& settings) {
    const auto used = [&](const std::string& setting) { return FilledText(SayIn(language, Text::InForce), {setting}); };
    switch (leaves) {
        case Leaves::Mode: return used(settings.mode == ScheduleMode::Batch ? "mode=batch" : "mode=ahead");
        case Leaves::Verify: return used(settings.verify ? "verify=1" : "verify=0");
        case Leaves::File: return used(settings.report_file ? "file=1" : "file=0");
        case Leaves::Trace: return used(settings.report_trace ? "trace=1" : "trace=0");
        case Leaves::Language:
            if (!settings.language_set) return SayIn(language, Text::SystemLanguageInForce);
            return used(settings.language == Language::Japanese ? "language=ja" : "language=en");
        case Leaves::Memory:
            if (settings.memory_mb < 0) return SayIn(language, Text::DefaultBudgetInForce);
            return used("budget=" + std::to_string(settings.memory_mb));
        case Leaves::Nothing: break;
    }
    return "";
}

}  // namespace

ScheduleSettings ParseScheduleSettings(const std::string& bytes) {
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
    const std::string text = AsciiTwins(bytes);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
        ++number;
        line.resize(std::min(line.size(), line.find_first_of(";#")));
        line = Trimmed(line);
        if (line.empty()) continue;
        const auto problem = [&](Phrase what, Phrase hint = {}, Leaves leaves = Leaves::Nothing) {
            pending.push_back({number, line, std::move(what), std::move(hint), leaves});
        };

        if (line.front() == '[') {
            const std::string name =
                line.size() >= 2 && line.back() == ']' ? Lower(Trimmed(line.substr(1, line.size() - 2))) : "";
            if (name.empty() || name.find_first_of("[]") != std::string::npos) {
                where = Where::Skipped;
                problem({Text::BrokenHeader});
            } else if (!KnownSection(name)) {
                where = Where::Skipped;
                const std::string nearest = Nearest(name, SectionNames());
                problem({Text::UnknownSection}, nearest.empty() ? Phrase{} : Phrase{Text::SectionHint, {nearest}});
            } else {
                where = Where::Known;
                section = name;
            }
            continue;
        }
        if (where == Where::Skipped) continue;
        const auto equals = line.find('=');
        const std::string key = Lower(Trimmed(line.substr(0, equals)));
        const std::string value = equals == std::string::npos ? "" : Lower(Trimmed(line.substr(equals + 1)));
        if (where == Where::Outside) {
            const std::string home = equals == std::string::npos ? "" : SectionOfKey(key);
            problem({Text::OutsideSection}, home.empty() ? Phrase{} : Phrase{Text::BelongsUnder, {key, home}});
            continue;
        }
        if (equals == std::string::npos) {
            problem({Text::NotKeyValue});
            continue;
        }
        if (section == "schedule" && key == "mode") {
            if (value == "ahead") settings.mode = ScheduleMode::Ahead;
            else if (value == "batch") settings.mode = ScheduleMode::Batch;
            else {
                const std::string nearest = Nearest(value, {"ahead", "batch"});
                problem({Text::NotMode}, nearest.empty() ? Phrase{} : Phrase{Text::ValueHint, {nearest}}, Leaves::Mode);
            }
        } else if (section == "cache" && key == "verify") {
            if (ParseSwitch(value, verify)) verify_given = true;
            else problem({Text::NotASwitch}, {}, Leaves::Verify);
        } else if (section == "report" && key == "file") {
            if (!ParseSwitch(value, settings.report_file)) problem({Text::NotASwitch}, {}, Leaves::File);
        } else if (section == "report" && key == "trace") {
            if (!ParseSwitch(value, settings.report_trace)) problem({Text::NotASwitch}, {}, Leaves::Trace);
        } else if (section == "report" && key == "language") {
            Language language;
            if (ParseLanguage(value.c_str(), &language)) {
                settings.language = language;
                settings.language_set = true;
            } else {
                problem({Text::NotLanguage}, {}, Leaves::Language);
            }
        } else if (section == "memory" && key == "budget") {
            const int64_t mb = Megabytes(value);
            if (mb >= 0) settings.memory_mb = mb;
            else problem({Text::NotMegabytes}, {}, Leaves::Memory);
        } else {
            problem({Text::UnknownKey, {section}}, KeyHint(section, key));
        }
    }
    settings.verify = verify_given ? verify : settings.mode == ScheduleMode::Ahead;
    const Language language = settings.language_set ? settings.language : UserLanguage();
    for (Pending& p : pending) {
        p.what.args.push_back(Words(language, p.hint));
        settings.problems.push_back({p.line, p.text, Words(language, p.what) + InForce(language, p.leaves, settings)});
    }
    return settings;
}

bool LooksUtf16(const std::string& bytes) {
    if (bytes.compare(0, 2, "\xff\xfe") == 0 || bytes.compare(0, 2, "\xfe\xff") == 0) return true;
    // Without a byte-order mark: text of ASCII letters has a zero byte beside
    // every one, which no text of single bytes has.
    return bytes.find('\0') != std::string::npos;
}

}  // namespace tandrel
