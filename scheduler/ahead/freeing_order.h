#pragma once
// Which busy copy frees first: the one whose frame began earliest, as every
// copy computes the same filter. The run's next frames are queued behind the
// copies in that order, the nearest first. At a seek after play every copy
// is still on a frame past the old play's end, and queued in the copies' own
// order the frame after the sought one could wait behind a frame just begun
// while another copy was a moment from its end.
//
// A frame taken from the queue is seen begun only when the host thread takes
// the pass, later than it began: such a copy is taken to free later than it
// does, which costs a little time and never a wrong frame.
#include <cstdint>

#include "builds/build_parameters.h"

namespace tandrel {

// Host thread only.
class FreeingOrder {
public:
    // Copy k began a frame at ticks.
    void Began(int k, int64_t ticks) { began_[k] = ticks; }
    // Copies 1 to copies, the earliest begun first (ties in their own order),
    // into order; returns how many.
    int Order(int copies, int* order) const {
        int count = 0;
        for (int k = 1; k <= copies && k < MAX_WORKERS; ++k) {
            int i = count++;
            for (; i > 0 && began_[order[i - 1]] > began_[k]; --i) order[i] = order[i - 1];
            order[i] = k;
        }
        return count;
    }

private:
    int64_t began_[MAX_WORKERS] = {};
};

}  // namespace tandrel
