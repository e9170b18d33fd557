#pragma once
#include "scheduler/frame_schedule.h"

namespace tandrel {

class BatchSchedule final : public FrameSchedule {
public:
    // verify: a cached frame is served only once its inputs prove unchanged.
    explicit BatchSchedule(bool verify) : verify_(verify) {}
    Bool32 Serve(FilterTable* host_record, FrameRequest* request) override;
    void SettleForUpdate() override;
    void SettleForExit() override;

private:
    const bool verify_;
    bool target_has_run_ = false;  // host thread
};

// Whether frames request->frame .. + WORKER_COUNT - 1 can be one batch.
bool BatchFits(const FrameRequest& request);

}  // namespace tandrel
