/*
 * Reads the settings on the first call, picks the ahead or the batch schedule by their mode, and
 * returns that same one from then on.
 */
#include "pool/result_keeper.h"
#include "scheduler/ahead/schedule.h"
#include "scheduler/batch/schedule.h"
#include "scheduler/frames/frame_schedule.h"
#include "scheduler/settings/schedule_settings.h"
#include "scheduler/settings/notes.h"

namespace tandrel {

FrameSchedule& ChosenSchedule() {
    static FrameSchedule* chosen = nullptr;
    if (chosen == nullptr) {
        const ScheduleSettings settings = ReadScheduleSettings();
        // Both are built whichever mode is set; being static, they keep the chosen pointer valid
        // between calls.
        static AheadSchedule ahead(settings.verify, settings.memory_mb);
        static BatchSchedule batch(settings.verify, settings.memory_mb);
        if (settings.mode == ScheduleMode::Batch) chosen = &batch;
        else {
            ahead.Select();
            chosen = &ahead;
        }
        SetResultKeeper(chosen);
        TellSettings(settings);
    }
    return *chosen;
}

}  // namespace tandrel
