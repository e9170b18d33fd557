// The settings file's text: what each line chooses, the defaults for
// everything else, and which lines were not understood.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "filter/module_state.h"
#include "scheduler/settings/schedule_settings.h"
#include "scheduler/settings/near_misses.h"
#include "support/paths.h"
#include "test_environment.h"

namespace {

using namespace tandrel;

// Feeds settings text to ParseScheduleSettings row by row and compares the choices, the numbers of
// the lines listed as problems and their wording. The tests that need a real file work through
// ReadScheduleSettings, which looks beside the module that the global own_module names. They copy
// a DLL into a fresh folder, load it, write the files next to it and swap own_module for the
// length of one read. The swap must be undone before anything can leave the test, since every
// later test shares that global.
struct SettingsCase {
    const char* text;
    ScheduleMode mode;
    // Follows the mode when no verify line is understood: true for Ahead, false for Batch. A
    // verify line that is understood wins wherever it stands, so verify=1 after mode=batch gives
    // true.
    bool verify;
    const char* not_understood;  // the numbers of the lines listed, "2,5"
    // The last two fields have initializers, so a row names them only when it expects something
    // else. A row that expects a memory budget must spell out report as well, because the values
    // are matched by position.
    bool report = false;
    // -1 stands for no budget chosen. It has to differ from 0, which is a budget the file may set:
    // " Budget = 0 " is expected to give 0 with no line listed.
    int64_t memory_mb = -1;
};

const SettingsCase kCases[] = {
    {"", ScheduleMode::Ahead, true, ""},
    {"[schedule]\nmode=batch\n", ScheduleMode::Batch, false, ""},
    {"[schedule]\nmode=batch\n[cache]\nverify=1\n", ScheduleMode::Batch, true, ""},
    {"[cache]\nverify=0\n", ScheduleMode::Ahead, false, ""},
    {"[cache]\nverify=maybe\n", ScheduleMode::Ahead, true, "2"},
    {"[cache]\nverify=0\n[schedule]\nmode=batch", ScheduleMode::Batch, false, ""},
    {"[CACHE]\r\n VERIFY = 0 \r\n", ScheduleMode::Ahead, false, ""},
    {"verify=0\nmode=batch\n", ScheduleMode::Ahead, true, "1,2"},  // outside any section
    {"[schedule\nmode=batch\n", ScheduleMode::Ahead, true, "1"},  // a broken section header
    {"[schedule]\nmode=batch\nmode=ahead\n", ScheduleMode::Ahead, true, ""},  // the last one holds
    {"[schedule]\n;mode=batch\n#mode=batch\n", ScheduleMode::Ahead, true, ""},
    {"\xef\xbb\xbf[schedule]\nmode=batch\n", ScheduleMode::Batch, false, ""},  // as an editor may save it
    // A comment anywhere on a line.
    {"[schedule]\nmode=batch ; the old way\n", ScheduleMode::Batch, false, ""},
    {"[schedule] ; how frames are made\nmode=batch\n", ScheduleMode::Batch, false, ""},
    {"[schedule]\nmode=batch# no blank before it\n[cache] #\nverify=1;\n", ScheduleMode::Batch, true, ""},
    {"[schedule]\nmode ; =batch\n", ScheduleMode::Ahead, true, "2"},
    // Every kind of line end, also mixed; the numbers count lines as an editor shows them.
    {"[schedule]\rmode=batch\r[cache]\rverify=1\r", ScheduleMode::Batch, true, ""},
    {"[schedule]\r\nmode=batch\r\n", ScheduleMode::Batch, false, ""},
    {"[schedule]\rmode=ahead\n[cache]\r\nverify=0", ScheduleMode::Ahead, false, ""},
    {"[schedule]\r\rmode=fast\r", ScheduleMode::Ahead, true, "3"},
    {"[schedule]\r\n\r\nmode=fast\r\n", ScheduleMode::Ahead, true, "3"},
    {"[schedule]\n\r\nmode=fast\rx\n", ScheduleMode::Ahead, true, "3,4"},
    // Blanks around names, keys and values; case.
    {"\t[ Schedule ]\t\n\tMODE\t=\tBatch\t\n", ScheduleMode::Batch, false, ""},
    // Each kind of line not understood.
    {"[schedule]\nmode = batch ; fast\nspeed=9\n", ScheduleMode::Batch, false, "3"},
    {"[schedule]\nmode\n", ScheduleMode::Ahead, true, "2"},
    {"[schedule]\nmode=\n", ScheduleMode::Ahead, true, "2"},
    {"[schedule]\nmode=batch\nmode=fast\n", ScheduleMode::Batch, false, "3"},  // the good one holds
    {"[other]\nmode=batch\nx\n[schedule]\nmode=batch\n", ScheduleMode::Batch, false, "1"},
    {"[]\nmode=batch\n[sche]dule]\nmode=batch\n", ScheduleMode::Ahead, true, "1,3"},
    {"[schedule] x\nmode=batch\n", ScheduleMode::Ahead, true, "1"},
    {"\x01\x02[[[=\n\xff\xfe", ScheduleMode::Ahead, true, "1,2"},
    // The session report.
    {"[report]\nfile=1\n", ScheduleMode::Ahead, true, "", true},
    {"[report]\nfile=1\nfile=0\n", ScheduleMode::Ahead, true, ""},
    {"[Report] ; at the end\n File = 1 ; please\n", ScheduleMode::Ahead, true, "", true},
    {"[report]\nfile=2\n", ScheduleMode::Ahead, true, "2"},
    // A switch in any of the words people use for it.
    {"[report]\nfile=on\n", ScheduleMode::Ahead, true, "", true},
    {"[report]\nfile=Yes\n", ScheduleMode::Ahead, true, "", true},
    {"[report]\nfile=TRUE\n", ScheduleMode::Ahead, true, "", true},
    {"[report]\nfile=on\nfile=off\n", ScheduleMode::Ahead, true, ""},
    {"[report]\nfile=true\nfile=no\n", ScheduleMode::Ahead, true, ""},
    {"[report]\nfile=yes\nfile=false\n", ScheduleMode::Ahead, true, ""},
    {"[cache]\nverify=off\n", ScheduleMode::Ahead, false, ""},
    {"[cache]\nverify=no\n", ScheduleMode::Ahead, false, ""},
    {"[cache]\nverify=false\n", ScheduleMode::Ahead, false, ""},
    {"[schedule]\nmode=batch\n[cache]\nverify=on\n", ScheduleMode::Batch, true, ""},
    {"[schedule]\nmode=batch\n[cache]\nverify=yes\n", ScheduleMode::Batch, true, ""},
    {"[schedule]\nmode=batch\n[cache]\nverify=true\n", ScheduleMode::Batch, true, ""},
    {"[report]\nfile=y\n", ScheduleMode::Ahead, true, "2"},
    {"[report]\nfile=enabled\n", ScheduleMode::Ahead, true, "2"},
    // The memory budget, in MB.
    {"[memory]\nbudget=600\n", ScheduleMode::Ahead, true, "", false, 600},
    {"[Memory] ; MB\n Budget = 0 \n", ScheduleMode::Ahead, true, "", false, 0},
    {"[memory]\nbudget=9999999\n", ScheduleMode::Ahead, true, "", false, 9999999},
    {"[memory]\nbudget=10000000\n", ScheduleMode::Ahead, true, "2"},
    {"[memory]\nbudget=lots\n", ScheduleMode::Ahead, true, "2"},
    {"[memory]\nbudget=-5\n", ScheduleMode::Ahead, true, "2"},
    {"[memory]\nbudget=\n", ScheduleMode::Ahead, true, "2"},
    {"[memory]\nbudget=600\nbudget=1.5\n", ScheduleMode::Ahead, true, "3", false, 600},
    {"[memory]\nsize=600\n", ScheduleMode::Ahead, true, "2"},
    {"[schedule]\nbudget=600\n", ScheduleMode::Ahead, true, "2"},
};

// The trace: off unless asked for, a switch like the report's file.
struct TraceCase {
    const char* text;
    bool trace;
    const char* not_understood;
};

const TraceCase kTraceCases[] = {
    {"", false, ""},
    {"[report]\nfile=1\n", false, ""},
    {"[report]\ntrace=1\n", true, ""},
    {"[ Report ]\n Trace = On ; one run\n", true, ""},
    {"[report]\ntrace=1\ntrace=no\n", false, ""},
    {"[report]\ntrace=2\n", false, "2"},
    {"[report]\ntrace=1\ntrace=2\n", true, "3"},
    {"[schedule]\ntrace=1\n", false, "2"},
};

std::string Lines(const ScheduleSettings& settings) {
    std::string lines;
    for (const SettingsProblem& p : settings.problems) lines += (lines.empty() ? "" : ",") + std::to_string(p.line);
    return lines;
}

// Makes a text printable for a failure message. Bytes outside 0x20 to 0x7e become \x and two hex
// digits, so a line feed shows as \x0a and line ends can be told apart. Quotes and backslashes
// pass through as they are.
std::string Shown(const std::string& text) {
    std::string shown;
    // The loop variable must be unsigned. Where char is signed, a byte such as 0xef would be
    // negative, and c >> 4 would then index before the start of digits.
    for (unsigned char c : text) {
        static const char digits[] = "0123456789abcdef";
        if (c >= 0x20 && c < 0x7f) shown += static_cast<char>(c);
        else shown += std::string("\\x") + digits[c >> 4] + digits[c & 15];
    }
    return "\"" + shown + "\"";
}

// The expectations don't stop the loop, so one run shows every row that fails, each named by its
// text. Comparing the listed lines in every row also catches a good line that is reported by
// mistake.
TEST(ScheduleSettings, EachLineChoosesOrLeavesTheDefault) {
    for (const SettingsCase& c : kCases) {
        const ScheduleSettings settings = ParseScheduleSettings(c.text);
        EXPECT_EQ(settings.mode, c.mode) << Shown(c.text);
        EXPECT_EQ(settings.verify, c.verify) << Shown(c.text);
        EXPECT_EQ(settings.report_file, c.report) << Shown(c.text);
        EXPECT_EQ(settings.memory_mb, c.memory_mb) << Shown(c.text);
        EXPECT_EQ(Lines(settings), c.not_understood) << Shown(c.text);
    }
}

TEST(ScheduleSettings, TraceIsASwitchUnderReport) {
    for (const TraceCase& c : kTraceCases) {
        const ScheduleSettings settings = ParseScheduleSettings(c.text);
        EXPECT_EQ(settings.report_trace, c.trace) << Shown(c.text);
        EXPECT_EQ(Lines(settings), c.not_understood) << Shown(c.text);
    }
}

// One problem that a text must produce, with the exact wording a user gets to read. The text may
// produce others, which the test doesn't look at.
struct ProblemCase {
    const char* text;
    // Counts from 0 in the order of the list, not by line number. In "[cache]\nverify=1\nx\ny=2\n"
    // the line x is problem 0, so y=2 is problem 1.
    int index;        // of the problem
    const char* line; // as shown: without its comment and outer blanks
    const char* what;
};

// The value named as used is the one that holds at the end of the text, not the one in force at
// the bad line: mode=fast followed by mode=batch says "mode=batch used". It also follows the
// mode's default, so verify=maybe under batch says "verify=0 used". A known key in the wrong
// section is told where it belongs; a misspelt one gets a question mark. The line is quoted in the
// user's own case, as in "Flie=1".
const ProblemCase kProblems[] = {
    {"[schedule]\n  mode = fast ; quicker?\n", 0, "mode = fast", "not ahead or batch; mode=ahead used"},
    {"[schedule]\nmode=fast\nmode=batch\n", 0, "mode=fast", "not ahead or batch; mode=batch used"},
    {"[cache]\nverify=2\n", 0, "verify=2", "not 1 or 0, yes or no, on or off, true or false; verify=1 used"},
    {"[schedule]\nmode=batch\n[cache]\nverify=maybe\n", 0, "verify=maybe",
     "not 1 or 0, yes or no, on or off, true or false; verify=0 used"},
    {"[report]\nfile=ja\n", 0, "file=ja", "not 1 or 0, yes or no, on or off, true or false; file=0 used"},
    {"[report]\nfile=1\nfile=ja\n", 0, "file=ja", "not 1 or 0, yes or no, on or off, true or false; file=1 used"},
    {"[report]\ntrace=ja\n", 0, "trace=ja", "not 1 or 0, yes or no, on or off, true or false; trace=0 used"},
    {"[report]\ntrcae=1\n", 0, "trcae=1", "an unknown key in [report]; ignored; trace?"},
    {"[schedule]\ntrace=1\n", 0, "trace=1", "an unknown key in [schedule]; ignored; trace belongs under [report]"},
    {"[cache]\nmode=batch\n", 0, "mode=batch", "an unknown key in [cache]; ignored; mode belongs under [schedule]"},
    {"[Schedule]\nSpeed=9\n", 0, "Speed=9", "an unknown key in [schedule]; ignored"},
    {"[schedule\nmode=batch\n", 0, "[schedule", "a broken section header; the lines up to the next section are ignored"},
    {"[other]\nmode=batch\n", 0, "[other]", "an unknown section; its lines are ignored"},
    // Near misses: the name probably meant.
    {"[shedule]\nmode=batch\n", 0, "[shedule]", "an unknown section ([schedule]?); its lines are ignored"},
    {"[reprot]\nfile=1\n", 0, "[reprot]", "an unknown section ([report]?); its lines are ignored"},
    {"[ Cahce ]\nverify=0\n", 0, "[ Cahce ]", "an unknown section ([cache]?); its lines are ignored"},
    {"[report]\nfiles=1\n", 0, "files=1", "an unknown key in [report]; ignored; file?"},
    {"[report]\nFlie=1\n", 0, "Flie=1", "an unknown key in [report]; ignored; file?"},
    {"[schedule]\nmdoe=batch\n", 0, "mdoe=batch", "an unknown key in [schedule]; ignored; mode?"},
    {"[schedule]\nverfy=0\n", 0, "verfy=0", "an unknown key in [schedule]; ignored; verify under [cache]?"},
    {"[schedule]\nfile=1\n", 0, "file=1", "an unknown key in [schedule]; ignored; file belongs under [report]"},
    {"file=1\n", 0, "file=1", "outside any section; ignored; file belongs under [report]"},
    {"mode=batch\n", 0, "mode=batch", "outside any section; ignored; mode belongs under [schedule]"},
    {"speed=9\n", 0, "speed=9", "outside any section; ignored"},
    {"file\n", 0, "file", "outside any section; ignored"},
    {"[schedule]\nmode=bacth\n", 0, "mode=bacth", "not ahead or batch (batch?); mode=ahead used"},
    {"[schedule]\nmode=ahed\n", 0, "mode=ahed", "not ahead or batch (ahead?); mode=ahead used"},
    {"[cache]\nverify\n", 0, "verify", "not key=value; ignored"},
    {"[cache]\nverify=1\nx\ny=2\n", 1, "y=2", "an unknown key in [cache]; ignored"},
    {"[memory]\nbudget=lots\n", 0, "budget=lots", "not a whole number of MB (600, 600MB or 1GB); the default budget used"},
    {"[memory]\nbudget=300\nbudget=1.5\n", 0, "budget=1.5", "not a whole number of MB (600, 600MB or 1GB); budget=300 used"},
};

TEST(ScheduleSettings, ALineNotUnderstoodIsNamedWithWhatHoldsInItsPlace) {
    for (const ProblemCase& c : kProblems) {
        const ScheduleSettings settings = ParseScheduleSettings(c.text);
        // Must be an ASSERT, because the next statement indexes the list. More than index problems
        // are needed: index 1 takes at least two.
        ASSERT_GT(settings.problems.size(), static_cast<std::size_t>(c.index)) << Shown(c.text);
        const SettingsProblem& p = settings.problems[c.index];
        EXPECT_EQ(p.text, c.line) << Shown(c.text);
        EXPECT_EQ(p.what, c.what) << Shown(c.text);
    }
}

// Deleting the file right after the read is the probe for a handle left open. Windows refuses the
// deletion while a handle is open that doesn't share delete access.
TEST(ScheduleSettings, TheFileIsLeftFreeOnceRead) {
    // The user may edit or delete the file while the host runs: nothing of
    // ours may keep it open. Any module will do as the plug-in whose name it bears.
    const std::string folder = support::FreshFolder("SettingsFileLeftFree");
    support::CopyFileTo(test_environment::kNoEntryDll, folder + "\\tandrel-probe.dll");
    const std::string ini = folder + "\\tandrel-probe.ini";
    support::WriteTextFile(ini, "[schedule]\nmode=batch\n");
    HMODULE probe = LoadLibraryA((folder + "\\tandrel-probe.dll").c_str());
    // Checked before own_module is touched, so that leaving here changes nothing for other tests.
    ASSERT_NE(probe, nullptr) << GetLastError();
    const HMODULE own = own_module;
    // From here to the restoring line nothing may return early, so no ASSERT belongs in between.
    // Otherwise the tests that follow would run with own_module naming the probe.
    own_module = probe;
    const ScheduleSettings settings = ReadScheduleSettings();
    own_module = own;
    // Batch is not the default, so this proves that the file was found and read. Without it the
    // deletion below would show nothing about the reader.
    EXPECT_EQ(settings.mode, ScheduleMode::Batch) << "the file beside the module was read";
    const BOOL deleted = DeleteFileA(ini.c_str());
    EXPECT_TRUE(deleted) << "error " << GetLastError();
    FreeLibrary(probe);
}

// Ties the settings file shipped as a sample to the parser: a key renamed on one side only shows
// up here as a line not understood.
TEST(ScheduleSettings, ThePackagesFileIsUnderstoodWholeAndAsksForTheReport) {
    const std::string text = support::ReadTextFile(support::WindowsPath(test_environment::kSampleSettings));
    // An empty text has to stop the test. It would parse without problems and give Ahead and
    // verify on, so most of the checks below would hold without a sample having been read.
    ASSERT_FALSE(text.empty()) << test_environment::kSampleSettings;
    EXPECT_FALSE(LooksUtf16(text));
    const ScheduleSettings settings = ParseScheduleSettings(text);
    // The condition guards front(), which is undefined on an empty list.
    EXPECT_EQ(Lines(settings), "") << (settings.problems.empty() ? "" : settings.problems.front().text);
    EXPECT_EQ(settings.mode, ScheduleMode::Ahead);
    EXPECT_TRUE(settings.verify);
    // The report's file is off by default, so the sample has to switch it on itself.
    EXPECT_TRUE(settings.report_file) << "the report shows the user that it works";
}

// The file beside a probe module named as a plug-in would be; any module will do.
class SettingsFolder {
public:
    // Google Test's ASSERT macros can't be used in a constructor, since they return from the
    // function. A failed load therefore only leaves probe_ null, and each test asserts loaded()
    // before it goes on.
    explicit SettingsFolder(const std::string& name) : folder_(support::FreshFolder(name)) {
        support::CopyFileTo(test_environment::kNoEntryDll, folder_ + "\\tandrel-probe.dll");
        probe_ = LoadLibraryA((folder_ + "\\tandrel-probe.dll").c_str());
    }
    // The module stays loaded for the object's whole life, so a test can write files and call
    // Read() several times over. Windows doesn't let a DLL's file be deleted while it is loaded.
    ~SettingsFolder() { FreeLibrary(probe_); }
    const std::string& folder() const { return folder_; }
    bool loaded() const { return probe_ != nullptr; }
    // Points own_module at the probe for one call and puts the former value back before returning,
    // so a test can assert freely on the result. It can be const because it changes only the
    // global, which also means that two threads must not call it at once.
    ScheduleSettings Read() const {
        const HMODULE own = own_module;
        own_module = probe_;
        const ScheduleSettings settings = ReadScheduleSettings();
        own_module = own;
        return settings;
    }

private:
    std::string folder_;
    HMODULE probe_ = nullptr;
};

// Widens ASCII to UTF-16 with the low byte first, so '[' becomes 5b 00. The mark ff fe is
// optional, because a file may be saved without one and must still be recognised.
std::string Utf16Le(const std::string& ascii, bool mark) {
    std::string bytes = mark ? "\xff\xfe" : "";
    // The zero byte is appended as a char. As part of a string literal it would end the text, and
    // nothing would be added.
    for (char c : ascii) bytes += std::string(1, c) + '\0';
    return bytes;
}

// The high byte comes first here, so '[' becomes 00 5b after the mark fe ff.
std::string Utf16Be(const std::string& ascii) {
    std::string bytes = "\xfe\xff";
    // The zero has to be a std::string before c is added. Two plain chars would be summed as
    // integers and give a single byte.
    for (char c : ascii) bytes += std::string(1, '\0') + c;
    return bytes;
}

TEST(ScheduleSettings, AFileSavedAsUtf16IsNotReadAndSaysSo) {
    const std::string text = "[schedule]\r\nmode=batch\r\n";
    const std::string kinds[] = {Utf16Le(text, true), Utf16Le(text, false), Utf16Be(text)};
    int n = 0;
    for (const std::string& bytes : kinds) {
        SCOPED_TRACE(Shown(bytes.substr(0, 6)));
        EXPECT_TRUE(LooksUtf16(bytes));
        // The running number gives each kind a folder of its own, so no round can read the file
        // that an earlier one wrote.
        SettingsFolder folder("SettingsUtf16_" + std::to_string(n++));
        ASSERT_TRUE(folder.loaded()) << GetLastError();
        support::WriteTextFile(folder.folder() + "\\tandrel-probe.ini", bytes);
        const ScheduleSettings settings = folder.Read();
        EXPECT_EQ(settings.file, SettingsFile::Utf16);
        // The text asks for batch, so Ahead shows that nothing of it was applied.
        EXPECT_EQ(settings.mode, ScheduleMode::Ahead) << "the defaults hold";
    }
    // Texts that must not be taken for UTF-16: an empty one, plain ASCII, one with the UTF-8 mark,
    // and one with a lone ff byte that no fe follows.
    for (const char* text : {"", "[schedule]\nmode=batch\n", "\xef\xbb\xbf[cache]\n", "\xff=1\n"})
        EXPECT_FALSE(LooksUtf16(text)) << Shown(text);
}

struct NearMissCase {
    const char* file;
    bool listed;
};

// Both the beginning of the name and its ending count. "tandrel-other-x2.ini" is listed although
// it isn't the probe's, and "notes.ini" isn't although the extension fits. Names that end in .log,
// .trace, .exe or .dll.old are left out even when they begin like the probe's.
const NearMissCase kNearMisses[] = {
    {"tandrel-probe.ini.txt", true},   // an editor that adds its own extension
    {"TANDREL-PROBE.TXT", true},       // another extension, in another case
    {"tandrel-probe.cfg", true},
    {"Tandrel-Probe.Ini.Bak", true},
    {"tandrel-other-x2.ini", true},    // another build's
    {"tandrel probe.ini", true},
    {"tandrel-probe.log", false},      // the plug-in's own log
    {"tandrel-probe.trace", false},    // and its trace
    {"tandrel-probe.dll.old", false},  // a copy of the plug-in
    {"tandrel-probe.auf", true},
    {"tandrel-probe-copies.exe", false},
    {"kelvra.dll", false},
    {"notes.ini", false},
    {"GUIDE.md", false},
};

TEST(ScheduleSettings, AMissingFileNamesTheFilesThatLookMeantAsIt) {
    SettingsFolder folder("SettingsNearMisses");
    ASSERT_TRUE(folder.loaded()) << GetLastError();
    std::vector<std::string> expected;
    for (const NearMissCase& c : kNearMisses) {
        // The files that must not be listed are written too; otherwise their absence from the list
        // would prove nothing.
        support::WriteTextFile(folder.folder() + "\\" + c.file, "[schedule]\nmode=batch\n");
        if (c.listed) expected.push_back(c.file);
    }
    // A folder of such a name is no file.
    const std::string directory = folder.folder() + "\\tandrel-probe.d";
    // A folder that is already there is as good as a new one, since only its presence matters.
    ASSERT_TRUE(CreateDirectoryA(directory.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    // The result is compared as a whole, order included, so the expected names are sorted without
    // regard to case. A plain sort would put TANDREL-PROBE.TXT ahead of every name in lower case.
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
        return _stricmp(a.c_str(), b.c_str()) < 0;
    });
    const ScheduleSettings missing = folder.Read();
    EXPECT_EQ(missing.file, SettingsFile::Missing);
    EXPECT_EQ(missing.mode, ScheduleMode::Ahead);
    EXPECT_EQ(missing.near_misses, expected);

    // Once the file is there, the others are nobody's business.
    support::WriteTextFile(folder.folder() + "\\tandrel-probe.ini", "[schedule]\nmode=batch\n");
    // The near misses still lie in the folder, so the empty list below comes from the settings
    // file being there. The text streamed there with front() is evaluated only when the list isn't
    // empty.
    const ScheduleSettings found = folder.Read();
    EXPECT_EQ(found.file, SettingsFile::Read);
    EXPECT_EQ(found.mode, ScheduleMode::Batch);
    EXPECT_TRUE(found.near_misses.empty()) << found.near_misses.front();
}

TEST(ScheduleSettings, NoMoreNearMissesThanTheLogListsAreKept) {
    SettingsFolder folder("SettingsManyNearMisses");
    ASSERT_TRUE(folder.loaded()) << GetLastError();
    // Three files more than the limit, each with its own number in the name. The size must then
    // equal the limit exactly; which of the names are kept is left open.
    for (std::size_t n = 0; n < kNearMissesListed + 3; ++n)
        support::WriteTextFile(folder.folder() + "\\tandrel-probe." + std::to_string(n) + ".txt", "");
    EXPECT_EQ(folder.Read().near_misses.size(), kNearMissesListed);
}

}  // namespace
