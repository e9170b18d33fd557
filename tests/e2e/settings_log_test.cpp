// A settings file the plug-in does not take as the user meant is never passed
// over in silence: the log beside the plug-in names it, whether or not a
// session report was asked for, and a switch takes the words people use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/paths.h"
#include "support/scenario.h"

namespace {

using support::HostRun;
using support::Scenario;

// Each row of kCases lays one file beside the plug-in, runs a short host session and reads back
// the log that session leaves. The session itself must go on undisturbed: exit code 0, no message
// box, all eight frames. The log must then hold a single block, with the row's header at its start
// and each of the row's lines somewhere in it. Two plain tests complete the table: one reads the
// memory budget back out of the report, the other checks that settings with nothing to remark on
// leave no log at all.
constexpr char kPlugin[] = "tandrel-kelvra-x4.auf";
constexpr char kIni[] = "tandrel-kelvra-x4.ini";

// Widens each character by a zero high byte, which is right for ASCII only. With the mark, "f"
// becomes the four bytes FF FE 66 00; without it, 66 00. The zeros are appended as characters of a
// std::string, so they do not end it.
std::string Utf16Le(const std::string& ascii, bool mark) {
    std::string bytes = mark ? "\xff\xfe" : "";
    for (char c : ascii) bytes += std::string(1, c) + '\0';
    return bytes;
}

// One row of the table. bytes is a std::string since the UTF-16 rows contain zero bytes, at which
// a const char* would seem to end.
struct SettingsLogCase {
    const char* name;
    const char* saved_as;  // the file's name beside the plug-in
    std::string bytes;
    const char* block;     // the header the log's one block begins with
    std::vector<std::string> lines;  // lines the block holds
};

// The two headers are matched as prefixes, so what follows the last space is left open. A row
// expects kReport when its file is read and its switch for the report is understood as on; a file
// that is not read, or a switch that is not understood, gives kSettings even where the user wrote
// file=1.
const char kReport[] = "== session report ";
const char kSettings[] = "== settings ";
const char kRead[] = "settings file: tandrel-kelvra-x4.ini, read";
const char kNone[] = "settings file: none: no tandrel-kelvra-x4.ini beside the plug-in; the defaults hold";
// Only the tail of a line: the rows put two spaces and the name of the file found in front of it,
// and the sum must equal a whole line of the log.
const char kNotRead[] = ": not read: the settings file must be named tandrel-kelvra-x4.ini";

const SettingsLogCase kCases[] = {
    {"MisspeltSection", kIni, "[reprot]\nfile=1\n", kSettings,
     {kRead, "settings lines not understood: 1",
      "  line 1 \"[reprot]\": an unknown section ([report]?); its lines are ignored"}},
    {"MisspeltKey", kIni, "[report]\nfiles=1\n", kSettings,
     {kRead, "settings lines not understood: 1", "  line 2 \"files=1\": an unknown key in [report]; ignored; file?"}},
    {"KeyOutsideAnySection", kIni, "file=1\n", kSettings,
     {kRead, "settings lines not understood: 1",
      "  line 1 \"file=1\": outside any section; ignored; file belongs under [report]"}},
    {"ValueNotASwitch", kIni, "[schedule]\nmode=batch\n[report]\nfile=ja\n", kSettings,
     {kRead, "schedule: batch",
      "  line 4 \"file=ja\": not 1 or 0, yes or no, on or off, true or false; file=0 used"}},
    {"SwitchYes", kIni, "[report]\nfile=yes\n", kReport, {kRead, "settings lines not understood: 0"}},
    {"SwitchOn", kIni, "[report]\nfile=on\n", kReport, {kRead, "settings lines not understood: 0"}},
    {"SwitchTrue", kIni, "[report]\nfile=TRUE\n[cache]\nverify=no\n", kReport, {kRead, "check: off"}},
    {"SavedAsIniTxt", "tandrel-kelvra-x4.ini.txt", "[report]\nfile=1\n", kSettings,
     {kNone, std::string("  tandrel-kelvra-x4.ini.txt") + kNotRead}},
    {"SavedAsTxtInCapitals", "TANDREL-KELVRA-X4.TXT", "[report]\nfile=1\n", kSettings,
     {kNone, std::string("  TANDREL-KELVRA-X4.TXT") + kNotRead}},
    {"AnotherBuildsFile", "tandrel-kelvra-x2.ini", "[report]\nfile=1\n", kSettings,
     {kNone, std::string("  tandrel-kelvra-x2.ini") + kNotRead}},
    {"SavedAsUtf16", kIni, Utf16Le("[report]\r\nfile=1\r\n", true), kSettings,
     {"settings file: tandrel-kelvra-x4.ini not read: it is saved as UTF-16 (\"Unicode\"); save it as UTF-8 or "
      "ANSI; the defaults hold",
      "settings lines not understood: 0"}},
    {"FullWidthAsAJapaneseInputMethodLeavesIt", kIni, u8"［ｒｅｐｏｒｔ］\nfile＝１\n", kReport,
     {kRead, "settings lines not understood: 0"}},
    {"BudgetWithItsUnit", kIni, "[report]\nfile=1\n[memory]\nbudget=600 MB\n", kReport,
     {kRead, "settings lines not understood: 0"}},
    {"SavedAsSettingsIni", "settings.ini", "[report]\nfile=1\n", kSettings,
     {kNone, std::string("  settings.ini") + kNotRead}},
    {"FilterAsAufBesideItsDll", "kelvra.auf", "a copy of the filter", kSettings,
     {kNone, "plug-in folder: kelvra.auf is beside kelvra.dll: the host loads the filter a second time and shows "
             "it twice in its menus; move kelvra.auf out of the plug-in folder (keep kelvra.dll)"}},
    {"SavedAsUtf16WithoutMark", kIni, Utf16Le("[report]\r\nfile=1\r\n", false), kSettings,
     {"settings file: tandrel-kelvra-x4.ini not read: it is saved as UTF-16 (\"Unicode\"); save it as UTF-8 or "
      "ANSI; the defaults hold"}},
};

// GoogleTest finds this by the argument's namespace and prints the row's name in place of the
// struct's raw bytes. It has to stay in the same namespace as the struct.
void PrintTo(const SettingsLogCase& c, std::ostream* out) { *out << c.name; }

// Only the TEST_P below uses this fixture. The plain TEST(SettingsLog, ...) tests derive from
// ::testing::Test and share no more than the name; the rows run under Cases/SettingsLog.
class SettingsLog : public ::testing::TestWithParam<SettingsLogCase> {};

TEST_P(SettingsLog, NamesWhatWasNotTakenAsMeant) {
    const SettingsLogCase& c = GetParam();
    Scenario scenario(std::string("SettingsLog_") + c.name);
    scenario.AddPlugin("kelvra", 4);
    scenario.AddTarget("kelvra", 4);
    // Has to be written before the run. In most rows this is the settings file under a right or
    // wrong name, in FilterAsAufBesideItsDll it is a kelvra.auf instead.
    support::WriteTextFile(scenario.dir() + "\\" + c.saved_as, c.bytes);
    const std::string log = scenario.dir() + "\\tandrel-kelvra-x4.log";
    const HostRun run = scenario.Run(kPlugin, {"--frames", "8", "getft", "init", "play=all", "exit"});
    ASSERT_EQ(run.exit_code, 0u) << run.Text();
    EXPECT_FALSE(run.message.present) << "never a box for the settings";
    // One line for each of the 8 frames: whatever is wrong with the settings, the frames are still
    // processed.
    EXPECT_EQ(run.Lines("proc ").size(), 8u) << run.Text();

    ASSERT_TRUE(support::FileExists(log)) << "no log beside the plug-in";
    std::vector<std::string> lines;
    // Taken by value so that a trailing carriage return can be cut off; with it left on, no line
    // would equal an expected one. The test for an empty line comes first because back() needs a
    // character.
    for (std::string line : support::ReadLines(log)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    const std::string text = support::ReadTextFile(log);
    int headers = 0;
    // rfind with position 0 matches only at the start of the line. Both kinds of header begin with
    // "== ", so a session that wrote a settings block and a report would count 2.
    for (const std::string& line : lines) headers += line.rfind("== ", 0) == 0;
    EXPECT_EQ(headers, 1) << "one block a session\n" << text;
    // Stops here on an empty log, as lines[0] is read next.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind(c.block, 0), 0u) << text;
    // An expected line must match a whole line, but neither the order nor further lines are
    // checked.
    for (const std::string& expected : c.lines) {
        bool found = false;
        for (const std::string& line : lines) found = found || line == expected;
        EXPECT_TRUE(found) << "no line\n" << expected << "\nin\n" << text;
    }
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsLog, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsLog, ABudgetWithItsUnitIsTheBudgetSet) {
    // Only the first pair spells out its type; the list's element type is deduced from it. A
    // gigabyte counts as 1024 MB, so "1 GB" must be reported as "1024 MB of ...".
    for (const auto& [value, mb] : {std::pair<const char*, const char*>{"600MB", "600"}, {"1 GB", "1024"},
                                    {u8"６００ＭＢ", "600"}}) {
        SCOPED_TRACE(value);
        Scenario scenario("SettingsLog_BudgetUnit");
        scenario.AddPlugin("kelvra", 4);
        scenario.AddTarget("kelvra", 4);
        // file=1 is needed here, since the budget is read back from the session report.
        scenario.WriteSettings(kPlugin, std::string("[report]\nfile=1\n[memory]\nbudget=") + value + "\n");
        const HostRun run = scenario.Run(kPlugin, {"--frames", "8", "getft", "init", "play=all", "exit"});
        ASSERT_EQ(run.exit_code, 0u) << run.Text();
        const std::string budget = scenario.ReportText(kPlugin, "memory budget");
        EXPECT_EQ(budget.rfind(std::string(mb) + " MB of ", 0), 0u) << budget;
        EXPECT_NE(budget.find(" MB free, as set"), std::string::npos) << budget;
        EXPECT_EQ(scenario.ReportText(kPlugin, "settings lines not understood"), "0");
    }
}

TEST(SettingsLog, AFileReadWholeAndUnderstoodLeavesNoLogWithoutAReport) {
    // A full file with its switch off by word, an empty file and one with only a comment. Were
    // file=off not understood, the remark on it would bring a log.
    for (const char* text : {"[schedule]\nmode=batch\n[report]\nfile=off\n", "", "; nothing but a comment\n"}) {
        SCOPED_TRACE(text);
        Scenario scenario("SettingsLog_Understood");
        scenario.AddPlugin("kelvra", 4);
        scenario.AddTarget("kelvra", 4);
        scenario.WriteSettings(kPlugin, text);
        const HostRun run = scenario.Run(kPlugin, {"--frames", "8", "getft", "init", "play=all", "exit"});
        ASSERT_EQ(run.exit_code, 0u) << run.Text();
        const std::string log = scenario.dir() + "\\tandrel-kelvra-x4.log";
        // The log is read for the message only when the check fails, that is, when there is one.
        EXPECT_FALSE(support::FileExists(log)) << support::ReadTextFile(log);
    }
}

}  // namespace
