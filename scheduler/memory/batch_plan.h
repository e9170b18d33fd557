#pragma once
// How many copies a lock-step batch affords within a memory budget: each
// holds its two slot buffers, and the host keeps every image the batch's
// workers read at once, beyond what the filter alone asks. The batch has no
// window and queues nothing: its copies are all it can give up.
#include <cstdint>

#include "builds/build_parameters.h"

namespace tandrel {

struct BatchCosts {
    int workers = 2;
    int32_t filter_keeps = 1;
    int32_t host_keeps[MAX_WORKERS + 1] = {};  // for a batch of w workers, w from 1
    uint64_t frame_bytes = 0;       // a slot buffer's address space
    uint64_t host_frame_bytes = 0;  // a frame in the host's cache
};

// The most copies, 0 to N - 1, that a batch can run with within bytes, of
// which Tandrel's own takes at most units blocks of frame_bytes.
int BatchCopies(const BatchCosts& costs, uint64_t bytes, int64_t units);

}  // namespace tandrel
