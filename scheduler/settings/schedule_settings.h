#pragma once
// The user's choices, from a text file beside the plug-in named after it
// (tandrel-kelvra-x4.ini):
//   [schedule]  mode=ahead | batch
//   [cache]     verify=1 | 0
//   [report]    file=0 | 1, trace=0 | 1, language=ja | en
//   [memory]    budget=MB (what Tandrel may hold and ask the host to keep;
//               600, 600MB, 600 MB, 600M or 1GB)
// A switch also takes yes/no, on/off and true/false. A ';' or '#' begins a
// comment anywhere on a line; lines end with LF, CRLF or CR alone; blanks
// around names, keys and values do not count, nor does case. Whatever is not
// understood leaves the default and is listed, with the name probably meant,
// in the file's language. UTF-8, with or without a byte-order mark, or code
// page 932; full-width ASCII reads as ASCII (scheduler/settings/twins.h).
#include <cstdint>
#include <string>
#include <vector>

#include "diag/language.h"

namespace tandrel {

enum class ScheduleMode { Ahead, Batch };

// A line of the file that was not understood, and what holds in its place.
struct SettingsProblem {
    int line = 0;      // from 1
    std::string text;  // the line without its comment and outer blanks
    std::string what;
};

// What became of the file beside the plug-in.
enum class SettingsFile {
    Missing,     // none: the defaults, as for an empty file
    Read,
    Utf16,       // saved as UTF-16: not read, the defaults hold
    Unreadable,  // there, but it could not be opened or read: the defaults hold
};

struct ScheduleSettings {
    ScheduleMode mode = ScheduleMode::Ahead;
    // Under the batch the check is off unless asked for, so that the batch
    // stays as it always was.
    bool verify = true;
    bool report_file = false;
    // A trace of the session's frames beside the report (diag/run_trace.h).
    bool report_trace = false;
    // language=: the language the log speaks; without it, the system's.
    bool language_set = false;
    Language language = Language::English;
    int64_t memory_mb = -1;  // -1: a share of the room there is (scheduler/memory/budget.h)
    SettingsFile file = SettingsFile::Missing;
    std::string unreadable_reason;  // the system's, for SettingsFile::Unreadable
    std::vector<SettingsProblem> problems;
    // With the file missing: files beside the plug-in that look meant to be it.
    std::vector<std::string> near_misses;
};

// From the text of such a file.
ScheduleSettings ParseScheduleSettings(const std::string& text);

// Whether bytes read as a settings file are UTF-16, which the file is not read as.
bool LooksUtf16(const std::string& bytes);

// The file beside this plug-in, read on the host thread before the first frame.
ScheduleSettings ReadScheduleSettings();

}  // namespace tandrel
