#include "scheduler/ahead/memory.h"

#include <algorithm>

#include "builds/build_parameters.h"
#include "diag/session_counters.h"
#include "host/reserve_negotiation.h"
#include "host/reserve_requests.h"
#include "scheduler/memory/address_room.h"
#include "scheduler/frames/frame_slots.h"
#include "scheduler/frames/page_buffer.h"
#include "scheduler/ahead/served_frames.h"

namespace tandrel {

namespace {

// Until a frame of the filter's has shown what it asks for, a job is counted
// as holding two other frames, as a filter that reads the frames before and
// after its own does: the commonest, and dear at large pictures.
constexpr int kImagesBeforeLearnt = 2;

// What the host must keep for the filter alone: what it asked for, or else
// what it reads in one frame, its source besides. A filter that never asks
// relies on what its host keeps by default, which may be more: asked for
// less than it reads, the host would let its images go while it reads them.
int32_t FilterKeeps(int reads) {
    const int32_t asked = LargestTargetRequest();
    return asked > reads + 1 ? asked : reads + 1;
}

// The frames in work lie from the request to the window's end, a stride
// apart; their neighbours, each copied once, as many again about each.
int32_t FramesAroundWindow(const NeighbourOffsets& offsets, int window, int stride) {
    int32_t starts[NeighbourOffsets::kMost];
    const int count = offsets.count();
    for (int i = 0; i < count; ++i) starts[i] = offsets[i];
    return DistinctOnStride(starts, count, 0, window, stride);
}

}  // namespace

// A frame is first fetched when it is handed out, at most `window` steps ahead
// of the request, and again by the check when it is asked for. Meanwhile the
// host thread fetches the frames asked for and served before it, and those
// handed out after it, each with the frames its filter asks for: window - 1
// steps either side, a step being the run's stride. Measured on the reference
// host, a host that keeps fewer makes frames anew for the check, and one that
// keeps these makes none.
int32_t CheckKeeps(const NeighbourOffsets& offsets, int window, int lag, int stride) {
    return offsets.FramesFetchedMeanwhile(window > 1 ? window - 1 : 0, lag, stride);
}

AheadMemory::AheadMemory() {
    // Before any picture: the whole look-ahead, for what the host hears first.
    AheadCosts costs;
    costs.workers = WORKER_COUNT;
    costs.keeps_two_rounds = CheckKeeps(NeighbourOffsets{}, 2 * WORKER_COUNT);
    costs.keeps_one_round = CheckKeeps(NeighbourOffsets{}, WORKER_COUNT);
    costs.served = kSecondRequestReach;
    plan_ = PlanAhead(costs, UINT64_MAX, INT64_MAX);
    first_keeps_ = plan_.host_keeps;
}

void AheadMemory::Choose(int64_t setting_mb, bool verify) {
    budget_.Choose(setting_mb);
    verify_ = verify;
}

bool AheadMemory::Follow(const FrameRequest& request, const NeighbourOffsets& offsets) {
    const int32_t rows = request.height > request.max_height ? request.height : request.max_height;
    const uint32_t unit = SlotBytesFor(rows, request.row_bytes);
    bool changed = false;
    if (!measured_ || unit != unit_) {
        unit_ = unit;
        host_frame_bytes_ = static_cast<uint64_t>(ImageBytes(rows, request.row_bytes));
        changed = true;
    }
    // Also between changes of size: the host's own use grows as it plays.
    budget_fell_ = false;
    const uint64_t before = budget_.bytes();
    if (budget_.Follow(unit, CommittedPageBytes()) || !measured_) {
        budget_fell_ = measured_ && budget_.bytes() < before;
        CountBudget(budget_.bytes(), budget_.room(), budget_.set());
        measured_ = true;
        changed = true;
    }
    if (FilterKeeps(Reads(offsets)) != filter_keeps_) changed = true;
    // The host has just heard this call's request. Known to refuse more than
    // it keeps, it keeps at most that; agreeing to more than that later
    // (another picture, more memory free), at least what it agreed to.
    const int32_t kept = HostKeeps();
    if (kept < host_keeps_at_most_ && HostRefuses(kept + 1)) {
        host_keeps_at_most_ = kept;
        changed = true;
    } else if (host_keeps_at_most_ != INT32_MAX && kept > host_keeps_at_most_) {
        host_keeps_at_most_ = kept;
        changed = true;
    }
    return changed && Replan(offsets);
}

bool AheadMemory::Learnt(const NeighbourOffsets& offsets) {
    learnt_ = true;
    return measured_ && Replan(offsets);
}

bool AheadMemory::ReadAlone(const NeighbourOffsets& offsets, int frames) {
    if (frames <= read_alone_) return false;
    read_alone_ = frames;
    return measured_ && Replan(offsets);
}

bool AheadMemory::HeardAgain(const NeighbourOffsets& offsets, int lag) {
    if (lag == lag_) return false;
    lag_ = lag;
    return measured_ && Replan(offsets);
}

bool AheadMemory::Strided(const NeighbourOffsets& offsets, int32_t stride) {
    if (stride < 1) stride = 1;
    if (stride == stride_) return false;
    stride_ = stride;
    return measured_ && Replan(offsets);
}

bool AheadMemory::HostBound(const NeighbourOffsets& offsets, bool host_bound) {
    if (host_bound == host_bound_) return false;
    host_bound_ = host_bound;
    return measured_ && Replan(offsets);
}

bool AheadMemory::ForgetHost(const NeighbourOffsets& offsets) {
    if (host_keeps_at_most_ == INT32_MAX) return false;
    host_keeps_at_most_ = INT32_MAX;
    return measured_ && Replan(offsets);
}

int AheadMemory::Reads(const NeighbourOffsets& offsets) const {
    const int in_jobs = learnt_ ? offsets.count() : -1;
    const int most = in_jobs > read_alone_ ? in_jobs : read_alone_;
    return most >= 0 ? most : kImagesBeforeLearnt;
}

bool AheadMemory::Replan(const NeighbourOffsets& offsets) {
    const bool known = learnt_ || read_alone_ >= 0;
    AheadCosts costs;
    costs.workers = WORKER_COUNT;
    costs.images_a_job = Reads(offsets);
    // Which frames they are is known once a job has shown them; until then
    // as though they lay on either side of each frame.
    costs.images_two_rounds =
        learnt_ ? FramesAroundWindow(offsets, 2 * WORKER_COUNT, stride_) : 2 * WORKER_COUNT + 1 + costs.images_a_job;
    costs.images_one_round =
        learnt_ ? FramesAroundWindow(offsets, WORKER_COUNT, stride_) : WORKER_COUNT + 1 + costs.images_a_job;
    filter_keeps_ = FilterKeeps(costs.images_a_job);
    costs.filter_keeps = filter_keeps_;
    // Without the check nothing is fetched twice: the host keeps what the filter asks.
    costs.keeps_two_rounds = verify_ ? CheckKeeps(offsets, 2 * WORKER_COUNT, lag_, stride_) : filter_keeps_;
    costs.keeps_one_round = verify_ ? CheckKeeps(offsets, WORKER_COUNT, lag_, stride_) : filter_keeps_;
    costs.served = kSecondRequestReach;
    costs.served_first = lag_ > 0;
    costs.frame_bytes = AllocationFootprint(unit_);
    costs.host_frame_bytes = host_frame_bytes_;
    costs.host_keeps_at_most = host_keeps_at_most_;
    costs.host_bound = host_bound_;
    AheadPlan plan = PlanAhead(costs, budget_.bytes(), budget_.units());
    // Too few kept for what the filter may read: not tried on a guess that
    // it reads nothing, until a frame of its own has shown what it reads.
    if (plan.copies == 0 && !learnt_ && !plan.host_keeps_too_few) {
        // Which frames a copy's filter asks for is learnt only from a frame
        // computed ahead: one that reads nothing else may still fit.
        costs.images_a_job = 0;
        costs.images_two_rounds = costs.images_one_round = 0;
        plan = PlanAhead(costs, budget_.bytes(), budget_.units());
    }
    // Before the filter's first frame nobody knows what it reads: the host
    // keeps what it heard first, as it did for that frame.
    if (!known && plan.host_keeps < first_keeps_) plan.host_keeps = first_keeps_;
    const bool changed = plan.window != plan_.window || plan.copies != plan_.copies ||
                         plan.buffers != plan_.buffers || plan.images != plan_.images ||
                         plan.host_keeps != plan_.host_keeps || plan.served != plan_.served;
    plan_ = plan;
    // A plan made on a guess of what the filter reads is not the session's,
    // unless nothing could be computed ahead whatever it reads.
    if (learnt_ || plan_.copies == 0) CountCuts(plan_.cuts, plan_.copies, plan_.buffers, plan_.served);
    if ((learnt_ || plan_.copies == 0) && plan_.one_round_for_host)
        CountOneRoundForHost(host_keeps_at_most_, costs.keeps_two_rounds);
    if (known && plan_.host_keeps_too_few) CountTooFewKept(host_keeps_at_most_, Reads(offsets));
    return changed;
}

bool AheadMemory::HostShort() const {
    return budget_fell_ && budget_.free() < kHostReserveBytes && CommittedPageBytes() > budget_.bytes();
}

int AheadMemory::ImageLimit() const {
    if (!measured_) return plan_.images;
    const int64_t left = budget_.units() - plan_.buffers - plan_.served;
    if (left < plan_.images) return plan_.images;
    return left > (1 << 30) ? (1 << 30) : static_cast<int>(left);
}

void AheadMemory::CountHeldNow(int32_t host_asked) const {
    CountHeld(CommittedPageBytes(), host_asked, host_frame_bytes_);
}

}  // namespace tandrel
