#pragma once
// The look-ahead: the numbered copies compute the next frames in the
// direction of play, also after the proc call that handed them over has
// returned, while the main module computes only frames the host is waiting
// for.
#include <cstdint>

#include "scheduler/frame_schedule.h"

namespace tandrel {

class AheadSchedule final : public FrameSchedule {
public:
    // verify: a frame computed ahead is served only once its inputs, fetched
    // again, prove unchanged. memory_mb: the [memory] budget, -1 for the
    // default share of the room there is.
    AheadSchedule(bool verify, int64_t memory_mb);
    // Once chosen, before the first frame: what the host is asked to keep.
    void Select();
    Bool32 Serve(FilterTable* host_record, FrameRequest* request) override;
    void SettleForUpdate() override;
    void SettleForExit() override;
};

}  // namespace tandrel
