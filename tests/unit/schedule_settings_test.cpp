// The settings file's text: what each line chooses, and the defaults for
// everything else.
#include <gtest/gtest.h>

#include <string>

#include "scheduler/schedule_settings.h"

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

}  // namespace
