#pragma once
// The lock-step batch's memory: the budget followed as the picture's size and
// the host's own use change, and the copies a batch may run made again
// whenever it or the filter's requests change.
//
// Host thread only.
#include <cstdint>

#include "host/host_records.h"
#include "scheduler/memory/budget.h"

namespace tandrel {

class BatchMemory {
public:
    void Choose(int64_t setting_mb) { budget_.Choose(setting_mb); }
    // At the start of each call for a frame. True if the copies changed;
    // the host then hears what to keep for them at its next fetch.
    bool Follow(const FrameRequest& request);
    int copies() const { return copies_; }
    // At the end of each call.
    void CountHeldNow(int32_t host_asked) const;

private:
    MemoryBudget budget_;
    bool measured_ = false;
    uint32_t unit_ = 0;
    uint64_t host_frame_bytes_ = 0;
    int32_t one_worker_keeps_ = -1;
    int copies_ = -1;
};

}  // namespace tandrel
