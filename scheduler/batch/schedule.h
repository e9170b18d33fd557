#pragma once
#include <cstdint>

#include "scheduler/batch/memory.h"
#include "scheduler/frames/frame_schedule.h"

namespace tandrel {

class BatchSchedule final : public FrameSchedule {
public:
    // verify: a cached frame is served only once its inputs prove unchanged.
    // memory_mb: the [memory] budget, -1 for the default share of the room.
    BatchSchedule(bool verify, int64_t memory_mb) : verify_(verify) { memory_.Choose(memory_mb); }
    Bool32 Serve(FilterTable* host_record, FrameRequest* request) override;
    void SettleForUpdate() override;
    void SettleForExit() override;
    void SettleUncovered() override;

private:
    Bool32 ServeFrame(FilterTable* host_record, FrameRequest* request);

    const bool verify_;
    bool target_has_run_ = false;  // host thread
    BatchMemory memory_;           // host thread
};

// Whether frames request->frame .. + WORKER_COUNT - 1 can be one batch.
bool BatchFits(const FrameRequest& request);

}  // namespace tandrel
