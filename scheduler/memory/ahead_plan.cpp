/*
 * Chooses how many frames to compute ahead, with how many copies and buffers, within a budget of
 * bytes and of blocks. PlanLevels tries its levels from the largest down and takes the first that
 * Afford finds to fit both limits. Room for served frames is set aside before that search if they
 * come first, or else filled from what the search leaves over. The cuts in a plan tell what had to
 * be given up.
 */
#include "scheduler/memory/ahead_plan.h"

namespace tandrel {

namespace {

struct Level {
    int window, copies, buffers;
};

int Smallest(int a, int b) { return a < b ? a : b; }

// Jobs that hold images at once: each copy's frame in work and the one
// queued behind it, as far as the window and two buffers a job allow.
int CopyJobs(const Level& level) {
    // With 3 copies, a window of 8 and 12 buffers this gives 6 jobs; with 7 buffers only 3, since
    // half a pair serves no job.
    return Smallest(Smallest(2 * level.copies, level.window), level.buffers / 2);
}

AheadPlan Afford(const AheadCosts& costs, const Level& level, int32_t keeps, uint64_t bytes, int64_t units,
                 bool* fits) {
    AheadPlan plan;
    plan.window = level.window;
    plan.copies = level.copies;
    plan.buffers = level.buffers;
    // Worker 0's frame holds copies of its neighbours too.
    const int handed = costs.images_a_job * (CopyJobs(level) + 1);
    // Jobs share images, so no more are counted than there are distinct ones: 3 images a job and 6
    // jobs make 3 * 7 = 21, but 14 distinct ones make it 14.
    const int32_t distinct = level.window == 2 * costs.workers ? costs.images_two_rounds : costs.images_one_round;
    plan.images = handed < distinct ? handed : distinct;
    plan.host_keeps = keeps;
    const int64_t own = static_cast<int64_t>(plan.buffers) + plan.images;
    plan.own_bytes = static_cast<uint64_t>(own) * costs.frame_bytes;
    // Only frames beyond those the filter keeps anyway are charged: keeping 10 where it keeps 4
    // costs 6 host frames.
    plan.host_bytes = keeps > costs.filter_keeps
                          ? static_cast<uint64_t>(keeps - costs.filter_keeps) * costs.host_frame_bytes
                          : 0;
    *fits = own <= units && plan.own_bytes + plan.host_bytes <= bytes;
    return plan;
}

}  // namespace

namespace {

AheadPlan PlanLevels(const AheadCosts& costs, uint64_t bytes, int64_t units) {
    // If the host cannot keep even one job's images, no level is tried.
    if (costs.host_keeps_at_most < costs.images_a_job) {
        AheadPlan none;
        none.host_keeps = costs.filter_keeps;
        none.host_keeps_too_few = true;
        return none;
    }
    const int n = costs.workers;
    const int copies = n - 1;
    const bool one_round_for_host = costs.host_bound && costs.keeps_two_rounds > costs.host_keeps_at_most &&
                                    costs.keeps_one_round <= costs.host_keeps_at_most;
    const int whole = 4 * copies;
    Level levels[4 * 8 + 8];
    int count = 0;
    // For 4 workers the levels are, as window, copies and buffers: 8 3 12, then 4 3 8, 4 3 7, 4 3
    // 6, then 4 2 4 and 4 1 2. The window shrinks first, then the buffers, and copies go last.
    levels[count++] = Level{2 * n, copies, whole};
    for (int buffers = Smallest(whole, 2 * n); buffers >= 2 * copies; --buffers)
        levels[count++] = Level{n, copies, buffers};
    for (int fewer = copies - 1; fewer >= 1; --fewer) levels[count++] = Level{n, fewer, 2 * fewer};

    // Level 1 is one round with its buffers whole: taken for the host only
    // as the budget affords it with every frame the check needs kept.
    // Otherwise the host's cache gains nothing from it.
    if (one_round_for_host) {
        const int32_t full = costs.keeps_one_round > costs.filter_keeps ? costs.keeps_one_round : costs.filter_keeps;
        bool fits = false;
        AheadPlan plan = Afford(costs, levels[1], full, bytes, units, &fits);
        if (fits) {
            plan.one_round_for_host = true;
            return plan;
        }
    }
    for (int i = 0; i < count; ++i) {
        const Level& level = levels[i];
        const int32_t needed = level.window == 2 * n ? costs.keeps_two_rounds : costs.keeps_one_round;
        const int32_t full = needed > costs.filter_keeps ? needed : costs.filter_keeps;
        bool fits = false;
        AheadPlan plan = Afford(costs, level, full, bytes, units, &fits);
        if (!fits && full > costs.filter_keeps) {
            // The extra frames in the host's cache are given up before the level is: the same
            // level is tried again with only what the filter keeps.
            plan = Afford(costs, level, costs.filter_keeps, bytes, units, &fits);
            plan.cuts |= kCutKeeps;
        }
        if (!fits) continue;
        if (level.window < 2 * n) plan.cuts |= kCutWindow;
        // Measured against what this level could use, not the largest one: with window 4 and 3
        // copies, 8 buffers are no cut but 7 are.
        if (level.buffers < Smallest(4 * level.copies, 2 * level.window)) plan.cuts |= kCutBuffers;
        if (level.copies < copies) plan.cuts |= kCutCopies;
        return plan;
    }
    AheadPlan none;
    none.host_keeps = costs.filter_keeps;
    none.cuts = kCutCopies;
    return none;
}

// Served frames take what is left, up to those wanted.
void KeepServed(const AheadCosts& costs, uint64_t bytes, int64_t units, AheadPlan& plan) {
    // The scarcer limit decides: 30 units less 12 buffers and 14 images leave 4 frames, but bytes
    // for only 2 more make it 2.
    const int64_t own = static_cast<int64_t>(plan.buffers) + plan.images;
    int64_t left = units - own;
    if (costs.frame_bytes > 0) {
        const uint64_t used = plan.own_bytes + plan.host_bytes;
        const int64_t by_bytes = used < bytes ? static_cast<int64_t>((bytes - used) / costs.frame_bytes) : 0;
        if (by_bytes < left) left = by_bytes;
    }
    plan.served = left <= 0 ? 0 : (left < costs.served ? static_cast<int>(left) : costs.served);
    if (plan.served < costs.served) plan.cuts |= kCutServed;
    plan.own_bytes += static_cast<uint64_t>(plan.served) * costs.frame_bytes;
}

}  // namespace

AheadPlan PlanAhead(const AheadCosts& costs, uint64_t bytes, int64_t units) {
    const uint64_t served_bytes = static_cast<uint64_t>(costs.served) * costs.frame_bytes;
    // Both comparisons are strict, so the subtractions below cannot go under zero and leave the
    // levels something. If no level fits in that remainder, the search runs again on the whole
    // budget and served frames come last.
    if (costs.served_first && costs.served > 0 && units > costs.served && bytes > served_bytes) {
        AheadPlan plan = PlanLevels(costs, bytes - served_bytes, units - costs.served);
        if (plan.copies > 0) {
            plan.served = costs.served;
            plan.own_bytes += served_bytes;
            return plan;
        }
    }
    AheadPlan plan = PlanLevels(costs, bytes, units);
    KeepServed(costs, bytes, units, plan);
    return plan;
}

}  // namespace tandrel
