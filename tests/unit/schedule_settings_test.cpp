// The settings file's text: what each line chooses, and the defaults for
// everything else.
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
};

const SettingsCase kCases[] = {
    {"", ScheduleMode::Ahead, true},
    {"[schedule]\nmode=batch\n", ScheduleMode::Batch, false},
    {"[schedule]\nmode=batch\n[cache]\nverify=1\n", ScheduleMode::Batch, true},
    {"[cache]\nverify=0\n", ScheduleMode::Ahead, false},
    {"[cache]\nverify=yes\n", ScheduleMode::Ahead, true},
    {"[cache]\nverify=0\n[schedule]\nmode=batch", ScheduleMode::Batch, false},
    {"[CACHE]\r\n VERIFY = 0 \r\n", ScheduleMode::Ahead, false},
    {"verify=0\nmode=batch\n", ScheduleMode::Ahead, true},  // outside any section
    {"[schedule\nmode=batch\n", ScheduleMode::Ahead, true},  // a broken section header
    {"[schedule]\nmode=batch\nmode=ahead\n", ScheduleMode::Ahead, true},  // the last one holds
    {"[schedule]\n;mode=batch\n#mode=batch\n", ScheduleMode::Ahead, true},
    {"\xef\xbb\xbf[schedule]\nmode=batch\n", ScheduleMode::Batch, false},  // as an editor may save it
};

TEST(ScheduleSettings, EachLineChoosesOrLeavesTheDefault) {
    for (const SettingsCase& c : kCases) {
        const ScheduleSettings settings = ParseScheduleSettings(c.text);
        EXPECT_EQ(settings.mode, c.mode) << "\"" << c.text << "\"";
        EXPECT_EQ(settings.verify, c.verify) << "\"" << c.text << "\"";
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
