#pragma once
// What the log says of the settings file: how it was read, each line not
// understood, the files that look meant to be it.
#include "scheduler/settings/schedule_settings.h"

namespace tandrel {

// Host thread, once, before the first frame is computed; prepares the report.
void TellSettings(const ScheduleSettings& settings);

// Host thread, when the host first asks for the filter table: the file's
// language, or the system's, for a fatal error before the first frame.
void ChooseSettingsLanguage();

}  // namespace tandrel
