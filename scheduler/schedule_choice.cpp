#include "pool/result_keeper.h"
#include "scheduler/batch_schedule.h"
#include "scheduler/frame_schedule.h"
#include "scheduler/schedule_settings.h"

namespace tandrel {

FrameSchedule& ChosenSchedule() {
    static BatchSchedule batch;
    static FrameSchedule* chosen = nullptr;
    if (chosen == nullptr) {
        const ScheduleSettings settings = ReadScheduleSettings();
        (void)settings;
        chosen = &batch;
        SetResultKeeper(chosen);
    }
    return *chosen;
}

}  // namespace tandrel
