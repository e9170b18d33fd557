/*
 * Passes the outcome of reading the settings to the session report and the trace. The report is
 * prepared first, then come the note on the file itself, the near misses and the lines not
 * understood.
 */
#include "scheduler/settings_notes.h"

#include <shlwapi.h>

#include "diag/own_path.h"
#include "diag/run_trace.h"
#include "diag/session_report.h"

namespace tandrel {

void TellSettings(const ScheduleSettings& settings) {
    PrepareSessionReport(settings.report_file, settings.mode == ScheduleMode::Batch ? "batch" : "ahead",
                         settings.verify);
    StartTrace(settings.report_trace);
    char path[kOwnPathBytes];
    // The name is copied out of path; if the path cannot be had, a general phrase stands in for it
    // in the messages below.
    const std::string name = OwnSiblingPath(".ini", path, sizeof path) ? PathFindFileNameA(path) : "the settings file";
    // The flag is true just for the two cases where a file is there but its contents were not
    // used.
    switch (settings.file) {
        case SettingsFile::Read:
            NoteSettingsFile(name + ", read", false);
            break;
        case SettingsFile::Missing:
            NoteSettingsFile("none: no " + name + " beside the plug-in; the defaults hold", false);
            break;
        case SettingsFile::Utf16:
            NoteSettingsFile(name + " not read: it is saved as UTF-16 (\"Unicode\"); save it as UTF-8 or ANSI; "
                             "the defaults hold",
                             true);
            break;
        case SettingsFile::Unreadable:
            NoteSettingsFile(name + " could not be read: " + settings.unreadable_reason + "; the defaults hold", true);
            break;
    }
    for (const std::string& near_miss : settings.near_misses)
        AddSettingsNearMiss(near_miss, "not read: the settings file must be named " + name);
    for (const SettingsProblem& problem : settings.problems) AddSettingsProblem(problem.line, problem.text, problem.what);
}

}  // namespace tandrel
