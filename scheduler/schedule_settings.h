#pragma once
// The user's choices, from a text file beside the plug-in named after it
// (tandrel-kelvra-x4.ini):
//   [schedule]  mode=ahead | batch
//   [cache]     verify=1 | 0
//   [report]    file=0 | 1
//   [memory]    budget=MB (what Tandrel may hold and ask the host to keep)
// A ';' or '#' begins a comment anywhere on a line; lines end with LF, CRLF
// or CR alone; blanks around names, keys and values do not count, nor does
// case. Whatever is not understood leaves the default and is listed.
#include <cstdint>
#include <string>
#include <vector>

namespace tandrel {

enum class ScheduleMode { Ahead, Batch };

// A line of the file that was not understood, and what holds in its place.
struct SettingsProblem {
    int line = 0;      // from 1
    std::string text;  // the line without its comment and outer blanks
    std::string what;
};

struct ScheduleSettings {
    ScheduleMode mode = ScheduleMode::Ahead;
    // Under the batch the check is off unless asked for, so that the batch
    // stays as it always was.
    bool verify = true;
    bool report_file = false;
    int64_t memory_mb = -1;  // -1: a share of the room there is (scheduler/memory_budget.h)
    bool file_found = false;
    std::vector<SettingsProblem> problems;
};

// From the text of such a file.
ScheduleSettings ParseScheduleSettings(const std::string& text);

// The file beside this plug-in, read on the host thread before the first frame.
ScheduleSettings ReadScheduleSettings();

}  // namespace tandrel
