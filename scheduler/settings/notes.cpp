#include "scheduler/settings/notes.h"

#include <shlwapi.h>

#include "builds/build_parameters.h"
#include "diag/own_path.h"
#include "diag/run_trace.h"
#include "diag/session_report.h"
#include "diag/texts.h"

namespace tandrel {

namespace {

bool IsFile(const char* path) {
    const DWORD attributes = GetFileAttributesA(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// <filter>.auf beside <filter>.dll: the host loads the filter itself as well,
// a second time, beside this plug-in.
void TellDirectFilter() {
    char path[kOwnPathBytes];
    if (!OwnSiblingPath(".auf", path, sizeof path)) return;
    char* name = PathFindFileNameA(path);
    const std::string direct = std::string(TARGET_NAME) + ".auf";
    if (static_cast<std::size_t>(name - path) + direct.size() + 1 > sizeof path) return;
    lstrcpyA(name, direct.c_str());
    if (IsFile(path)) AddFolderNote(FilledText(Say(Text::DirectFilterBeside), {direct, std::string(TARGET_NAME) + ".dll"}));
}

}  // namespace

void ChooseSettingsLanguage() {
    const ScheduleSettings settings = ReadScheduleSettings();
    ChooseLanguage(settings.language_set ? settings.language : SystemLanguage());
}

void TellSettings(const ScheduleSettings& settings) {
    ChooseLanguage(settings.language_set ? settings.language : SystemLanguage());
    PrepareSessionReport(settings.report_file, settings.mode == ScheduleMode::Batch ? "batch" : "ahead",
                         settings.verify);
    StartTrace(settings.report_trace);
    char path[kOwnPathBytes];
    const std::string name =
        OwnSiblingPath(".ini", path, sizeof path) ? PathFindFileNameA(path) : Say(Text::TheSettingsFile);
    switch (settings.file) {
        case SettingsFile::Read:
            NoteSettingsFile(FilledText(Say(Text::SettingsRead), {name}), false);
            break;
        case SettingsFile::Missing:
            NoteSettingsFile(FilledText(Say(Text::SettingsMissing), {name}), false);
            break;
        case SettingsFile::Utf16:
            NoteSettingsFile(FilledText(Say(Text::SettingsUtf16), {name}), true);
            break;
        case SettingsFile::Unreadable:
            NoteSettingsFile(FilledText(Say(Text::SettingsUnreadable), {name, settings.unreadable_reason}), true);
            break;
    }
    for (const std::string& near_miss : settings.near_misses)
        AddSettingsNearMiss(near_miss, FilledText(Say(Text::NearMissNote), {name}));
    for (const SettingsProblem& problem : settings.problems) AddSettingsProblem(problem.line, problem.text, problem.what);
    TellDirectFilter();
}

}  // namespace tandrel
