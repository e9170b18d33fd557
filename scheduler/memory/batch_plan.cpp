/*
 * Tries copy counts from workers - 1 down to 1 and returns the first that fits both limits, or 0
 * when not even one copy does.
 */
#include "scheduler/memory/batch_plan.h"

namespace tandrel {

int BatchCopies(const BatchCosts& costs, uint64_t bytes, int64_t units) {
    for (int copies = costs.workers - 1; copies >= 1; --copies) {
        const int64_t own = 2 * static_cast<int64_t>(copies);
        // Indexed by workers, one more than the copies.
        const int32_t keeps = costs.host_keeps[copies + 1];
        const uint64_t host = keeps > costs.filter_keeps
                                  ? static_cast<uint64_t>(keeps - costs.filter_keeps) * costs.host_frame_bytes
                                  : 0;
        if (own <= units && static_cast<uint64_t>(own) * costs.frame_bytes + host <= bytes) return copies;
    }
    return 0;
}

}  // namespace tandrel
