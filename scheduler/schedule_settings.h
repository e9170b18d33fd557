#pragma once
// The user's choices, from a text file beside the plug-in named after it
// (tandrel-kelvra-x4.ini):
//   [schedule]  mode=ahead | batch
//   [cache]     verify=1 | 0
// A missing, unreadable or malformed file, or a value not listed, means the
// default; unknown keys are ignored.
#include <string>

namespace tandrel {

enum class ScheduleMode { Ahead, Batch };

struct ScheduleSettings {
    ScheduleMode mode = ScheduleMode::Ahead;
    // Under the batch the check is off unless asked for, so that the batch
    // stays as it always was.
    bool verify = true;
};

// From the text of such a file.
ScheduleSettings ParseScheduleSettings(const std::string& text);

// The file beside this plug-in, read on the host thread before the first frame.
ScheduleSettings ReadScheduleSettings();

}  // namespace tandrel
