#pragma once
// The look-ahead's memory: the budget followed as the picture's size and the
// host's own use change, the plan made again whenever the budget, the filter's requests or the
// frames it asks for change, and what was held, for the report.
//
// Host thread only.
#include <cstdint>

#include "host/host_records.h"
#include "scheduler/memory/ahead_plan.h"
#include "scheduler/memory/budget.h"
#include "scheduler/ahead/neighbour_offsets.h"

namespace tandrel {

class AheadMemory {
public:
    AheadMemory();
    // setting_mb: [memory] budget, -1 for the default; verify: the check fetches inputs again.
    void Choose(int64_t setting_mb, bool verify);
    // At the start of each call for a frame. True if the plan changed.
    bool Follow(const FrameRequest& request, const NeighbourOffsets& offsets);
    // A run of play begins with the next call: its Follow measures the room.
    void RunBegins() { budget_.RunBegins(); }
    // A frame of the filter's ended: what it asked for may have changed.
    // True if the plan changed.
    bool Learnt(const NeighbourOffsets& offsets);
    // The filter alone, on the host thread, asked for `frames` frames in one
    // of its own. True if the plan changed.
    bool ReadAlone(const NeighbourOffsets& offsets, int frames);
    // The host asked again for a frame served, lag frames behind the run's
    // head (a chain's second stream): the check of that request needs the
    // host to keep what is fetched until then. True if the plan changed.
    bool HeardAgain(const NeighbourOffsets& offsets, int lag);
    // The run's stride, 1 between runs: a window of stride s spans s times
    // the frames. True if the plan changed.
    bool Strided(const NeighbourOffsets& offsets, int32_t stride);
    int32_t stride() const { return stride_; }
    // Whether the host thread is the limit even without the check, as the
    // times measured say. True if the plan changed.
    bool HostBound(const NeighbourOffsets& offsets, bool host_bound);
    bool host_bound() const { return host_bound_; }
    // The session ends: what the host kept in it says nothing of the next.
    // True if the plan changed.
    bool ForgetHost(const NeighbourOffsets& offsets);
    const AheadPlan& plan() const { return plan_; }
    // The budget fell at this call's start, the host has less free than its
    // reserve and Tandrel holds more than the budget: what the jobs hold must
    // go now, not as they end. Whether or not the plan changed with it.
    bool HostShort() const;
    // Images the jobs may hold: what the budget leaves beside the buffers.
    int ImageLimit() const;
    // At the end of each call.
    void CountHeldNow(int32_t host_asked) const;

private:
    bool Replan(const NeighbourOffsets& offsets);
    // Frames the filter reads in one of its own, as far as known.
    int Reads(const NeighbourOffsets& offsets) const;

    MemoryBudget budget_;
    bool verify_ = true;
    bool measured_ = false;
    bool learnt_ = false;  // from a job's frame
    int read_alone_ = -1;  // the most, alone; -1 before any
    int lag_ = 0;
    int32_t stride_ = 1;
    int32_t first_keeps_ = 1;
    uint32_t unit_ = 0;
    uint64_t host_frame_bytes_ = 0;
    int32_t filter_keeps_ = 1;
    // The most the host keeps, once it refused more. Kept for the session: a
    // host asked for fewer agrees again, which says nothing of more.
    int32_t host_keeps_at_most_ = INT32_MAX;
    bool host_bound_ = false;
    bool budget_fell_ = false;  // at this call's start
    AheadPlan plan_;
};

// Frames the check needs the host to keep, for a window, the frames the
// filter asks for, how far behind the head (frames) the host asks again and
// the run's stride.
int32_t CheckKeeps(const NeighbourOffsets& offsets, int window, int lag = 0, int stride = 1);

}  // namespace tandrel
