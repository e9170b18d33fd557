// The settings file's text: what each line chooses, the defaults for
// everything else, and which lines were not understood.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "front/module_state.h"
#include "scheduler/schedule_settings.h"
#include "support/paths.h"
#include "test_environment.h"

namespace {

using namespace tandrel;

struct SettingsCase {
    const char* text;
    ScheduleMode mode;
    bool verify;
    const char* not_understood;  // the numbers of the lines listed, "2,5"
    bool report = false;
    int64_t memory_mb = -1;
};

const SettingsCase kCases[] = {
    {"", ScheduleMode::Ahead, true, ""},
    {"[schedule]\nmode=batch\n", ScheduleMode::Batch, false, ""},
    {"[schedule]\nmode=batch\n[cache]\nverify=1\n", ScheduleMode::Batch, true, ""},
    {"[cache]\nverify=0\n", ScheduleMode::Ahead, false, ""},
    {"[cache]\nverify=yes\n", ScheduleMode::Ahead, true, "2"},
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
    {"[report]\nfile=on\n", ScheduleMode::Ahead, true, "2"},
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

std::string Lines(const ScheduleSettings& settings) {
    std::string lines;
    for (const SettingsProblem& p : settings.problems) lines += (lines.empty() ? "" : ",") + std::to_string(p.line);
    return lines;
}

std::string Shown(const std::string& text) {
    std::string shown;
    for (unsigned char c : text) {
        static const char digits[] = "0123456789abcdef";
        if (c >= 0x20 && c < 0x7f) shown += static_cast<char>(c);
        else shown += std::string("\\x") + digits[c >> 4] + digits[c & 15];
    }
    return "\"" + shown + "\"";
}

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

struct ProblemCase {
    const char* text;
    int index;        // of the problem
    const char* line; // as shown: without its comment and outer blanks
    const char* what;
};

const ProblemCase kProblems[] = {
    {"[schedule]\n  mode = fast ; quicker?\n", 0, "mode = fast", "not ahead or batch; mode=ahead used"},
    {"[schedule]\nmode=fast\nmode=batch\n", 0, "mode=fast", "not ahead or batch; mode=batch used"},
    {"[cache]\nverify=2\n", 0, "verify=2", "not 0 or 1; verify=1 used"},
    {"[schedule]\nmode=batch\n[cache]\nverify=yes\n", 0, "verify=yes", "not 0 or 1; verify=0 used"},
    {"[report]\nfile=yes\n", 0, "file=yes", "not 0 or 1; file=0 used"},
    {"[cache]\nmode=batch\n", 0, "mode=batch", "an unknown key in [cache]; ignored"},
    {"[Schedule]\nSpeed=9\n", 0, "Speed=9", "an unknown key in [schedule]; ignored"},
    {"mode=batch\n", 0, "mode=batch", "outside any section; ignored"},
    {"[schedule\nmode=batch\n", 0, "[schedule", "a broken section header; the lines up to the next section are ignored"},
    {"[shedule]\nmode=batch\n", 0, "[shedule]", "an unknown section; its lines are ignored"},
    {"[cache]\nverify\n", 0, "verify", "not key=value; ignored"},
    {"[cache]\nverify=1\nx\ny=2\n", 1, "y=2", "an unknown key in [cache]; ignored"},
    {"[memory]\nbudget=lots\n", 0, "budget=lots", "not a whole number of MB; the default budget used"},
    {"[memory]\nbudget=300\nbudget=1.5\n", 0, "budget=1.5", "not a whole number of MB; budget=300 used"},
};

TEST(ScheduleSettings, ALineNotUnderstoodIsNamedWithWhatHoldsInItsPlace) {
    for (const ProblemCase& c : kProblems) {
        const ScheduleSettings settings = ParseScheduleSettings(c.text);
        ASSERT_GT(settings.problems.size(), static_cast<std::size_t>(c.index)) << Shown(c.text);
        const SettingsProblem& p = settings.problems[c.index];
        EXPECT_EQ(p.text, c.line) << Shown(c.text);
        EXPECT_EQ(p.what, c.what) << Shown(c.text);
    }
}

TEST(ScheduleSettings, TheFileIsLeftFreeOnceRead) {
    // The user may edit or delete the file while the host runs: nothing of
    // ours may keep it open. Any module will do as the plug-in whose name it bears.
    const std::string folder = support::FreshFolder("SettingsFileLeftFree");
    support::CopyFileTo(test_environment::kNoEntryDll, folder + "\\tandrel-probe.dll");
    const std::string ini = folder + "\\tandrel-probe.ini";
    support::WriteTextFile(ini, "[schedule]\nmode=batch\n");
    HMODULE probe = LoadLibraryA((folder + "\\tandrel-probe.dll").c_str());
    ASSERT_NE(probe, nullptr) << GetLastError();
    const HMODULE own = own_module;
    own_module = probe;
    const ScheduleSettings settings = ReadScheduleSettings();
    own_module = own;
    EXPECT_EQ(settings.mode, ScheduleMode::Batch) << "the file beside the module was read";
    const BOOL deleted = DeleteFileA(ini.c_str());
    EXPECT_TRUE(deleted) << "error " << GetLastError();
    FreeLibrary(probe);
}

}  // namespace
