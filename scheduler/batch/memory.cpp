#include "scheduler/batch/memory.h"

#include "builds/build_parameters.h"
#include "diag/session_counters.h"
#include "host/reserve_requests.h"
#include "scheduler/memory/address_room.h"
#include "scheduler/memory/batch_plan.h"
#include "scheduler/frames/frame_slots.h"
#include "scheduler/frames/page_buffer.h"

namespace tandrel {

bool BatchMemory::Follow(const FrameRequest& request) {
    const int32_t rows = request.height > request.max_height ? request.height : request.max_height;
    const uint32_t unit = SlotBytesFor(rows, request.row_bytes);
    if (!measured_ || unit != unit_) {
        unit_ = unit;
        host_frame_bytes_ = static_cast<uint64_t>(ImageBytes(rows, request.row_bytes));
    }
    // Also between changes of size: the host's own use grows as it plays.
    const bool remeasured = budget_.Follow(unit, CommittedPageBytes()) || !measured_;
    // What the filter keeps or reads changes what every worker holds.
    if (!remeasured && BatchKeeps(1) == one_worker_keeps_) return false;
    if (remeasured) {
        CountBudget(budget_.bytes(), budget_.room(), budget_.set());
        measured_ = true;
    }
    one_worker_keeps_ = BatchKeeps(1);
    BatchCosts costs;
    costs.workers = WORKER_COUNT;
    // The filter alone holds as much as one worker, whose source is copied at once.
    costs.filter_keeps = one_worker_keeps_ > 2 ? one_worker_keeps_ - 1 : 1;
    for (int w = 1; w <= WORKER_COUNT; ++w) costs.host_keeps[w] = BatchKeeps(w);
    costs.frame_bytes = AllocationFootprint(unit_);
    costs.host_frame_bytes = host_frame_bytes_;
    const int copies = BatchCopies(costs, budget_.bytes(), budget_.units());
    CountCuts(copies < WORKER_COUNT - 1 ? static_cast<uint32_t>(kCutCopies) : 0u, copies, 2 * copies);
    if (copies == copies_) return false;
    copies_ = copies;
    SetBatchWorkers(copies + 1);
    return true;
}

void BatchMemory::CountHeldNow(int32_t host_asked) const {
    CountHeld(CommittedPageBytes(), host_asked, host_frame_bytes_);
}

}  // namespace tandrel
