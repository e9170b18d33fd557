// What a memory budget affords: the look-ahead gives up what the host keeps
// first, then its second round, then buffers, then copies; the batch gives
// up copies; the default budget is a share of the room.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "host/reserve_negotiation.h"
#include "scheduler/ahead/memory.h"
#include "scheduler/memory/ahead_plan.h"
#include "scheduler/memory/batch_plan.h"
#include "scheduler/memory/budget.h"

namespace {

using namespace tandrel;

constexpr uint64_t kFrame = 1 << 20;  // every frame costs a MB, ours and the host's alike

AheadCosts Plain(int workers) {
    AheadCosts costs;
    costs.workers = workers;
    costs.filter_keeps = 1;
    costs.keeps_two_rounds = 4 * workers - 1;
    costs.keeps_one_round = 2 * workers - 1;
    costs.frame_bytes = costs.host_frame_bytes = kFrame;
    return costs;
}

// Reads the frames before and after its own: two a job, those of the window
// and one on either side of it at once.
AheadCosts Neighbours(int workers) {
    AheadCosts costs = Plain(workers);
    costs.images_a_job = 2;
    costs.images_two_rounds = 2 * workers + 3;
    costs.images_one_round = workers + 3;
    costs.filter_keeps = 3;
    costs.keeps_two_rounds = 4 * workers + 1;
    costs.keeps_one_round = 2 * workers + 1;
    return costs;
}

struct AheadCase {
    const char* name;
    AheadCosts costs;
    int64_t frames;  // the budget, in frames
    int64_t units;   // the blocks the address space has room for
    AheadPlan expected;
};

std::string Shown(const AheadPlan& p) {
    return "window " + std::to_string(p.window) + ", copies " + std::to_string(p.copies) + ", buffers " +
           std::to_string(p.buffers) + ", images " + std::to_string(p.images) + ", host keeps " +
           std::to_string(p.host_keeps) + ", cuts " + std::to_string(p.cuts);
}

AheadPlan Plan(int window, int copies, int buffers, int images, int32_t keeps, uint32_t cuts) {
    AheadPlan plan;
    plan.window = window;
    plan.copies = copies;
    plan.buffers = buffers;
    plan.images = images;
    plan.host_keeps = keeps;
    plan.cuts = cuts;
    return plan;
}

constexpr uint32_t kAllButCopies = kCutKeeps | kCutWindow | kCutBuffers;

const AheadCase kAheadCases[] = {
    // x4, plain: 12 buffers and 14 frames kept beyond the filter's own.
    {"PlainWhole", Plain(4), 26, 1000, Plan(8, 3, 12, 0, 15, 0)},
    {"PlainTheHostKeepsItsOwn", Plain(4), 25, 1000, Plan(8, 3, 12, 0, 1, kCutKeeps)},
    {"PlainTheHostKeepsItsOwnToTheLast", Plain(4), 12, 1000, Plan(8, 3, 12, 0, 1, kCutKeeps)},
    {"PlainOneRound", Plain(4), 11, 1000, Plan(4, 3, 8, 0, 1, kCutKeeps | kCutWindow)},
    {"PlainOneRoundFewerBuffers", Plain(4), 7, 1000, Plan(4, 3, 7, 0, 1, kAllButCopies)},
    {"PlainTwoBuffersACopy", Plain(4), 6, 1000, Plan(4, 3, 6, 0, 1, kAllButCopies)},
    {"PlainTwoCopies", Plain(4), 5, 1000, Plan(4, 2, 4, 0, 1, kAllButCopies | kCutCopies)},
    {"PlainOneCopy", Plain(4), 2, 1000, Plan(4, 1, 2, 0, 1, kAllButCopies | kCutCopies)},
    {"PlainNothing", Plain(4), 1, 1000, Plan(0, 0, 0, 0, 1, kCutCopies)},
    // The address space has fewer blocks than the budget would pay for.
    {"PlainFragmented", Plain(4), 1000, 8, Plan(4, 3, 8, 0, 7, kCutWindow)},
    // x4, neighbours: 12 buffers, 11 images shared between the jobs, 14 kept.
    {"NeighboursWhole", Neighbours(4), 37, 1000, Plan(8, 3, 12, 11, 17, 0)},
    {"NeighboursTheHostKeepsItsOwn", Neighbours(4), 23, 1000, Plan(8, 3, 12, 11, 3, kCutKeeps)},
    // One round: eight buffers, jobs for four frames and seven images, 6 kept.
    {"NeighboursOneRound", Neighbours(4), 22, 1000, Plan(4, 3, 8, 7, 9, kCutWindow)},
    {"NeighboursOneRoundTheHostKeepsItsOwn", Neighbours(4), 15, 1000,
     Plan(4, 3, 8, 7, 3, kCutKeeps | kCutWindow)},
    // x8, neighbours at a large picture: 6 copies of 7, 12 buffers, 11 images.
    {"NeighboursX8SixCopies", Neighbours(8), 23, 1000, Plan(8, 6, 12, 11, 3, kAllButCopies | kCutCopies)},
    {"NeighboursX8FiveCopies", Neighbours(8), 22, 1000, Plan(8, 5, 10, 11, 3, kAllButCopies | kCutCopies)},
    // Too little for a copy and worker 0's two images.
    {"NeighboursNothing", Neighbours(4), 5, 1000, Plan(0, 0, 0, 0, 3, kCutCopies)},
};

class AheadPlans : public ::testing::TestWithParam<AheadCase> {};

TEST_P(AheadPlans, AreTheFastestThatFit) {
    const AheadCase& c = GetParam();
    const AheadPlan plan = PlanAhead(c.costs, static_cast<uint64_t>(c.frames) * kFrame, c.units);
    EXPECT_EQ(plan.window, c.expected.window) << Shown(plan);
    EXPECT_EQ(plan.copies, c.expected.copies) << Shown(plan);
    EXPECT_EQ(plan.buffers, c.expected.buffers) << Shown(plan);
    EXPECT_EQ(plan.images, c.expected.images) << Shown(plan);
    EXPECT_EQ(plan.host_keeps, c.expected.host_keeps) << Shown(plan);
    EXPECT_EQ(plan.cuts, c.expected.cuts) << Shown(plan);
    // Whatever it is, it fits.
    EXPECT_LE(plan.own_bytes + plan.host_bytes, static_cast<uint64_t>(c.frames) * kFrame) << Shown(plan);
    EXPECT_LE(static_cast<int64_t>(plan.own_bytes / kFrame), c.units) << Shown(plan);
}

INSTANTIATE_TEST_SUITE_P(Budgets, AheadPlans, ::testing::ValuesIn(kAheadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AheadPlans, NeverCostMoreAsTheBudgetGrows) {
    for (const AheadCosts& costs : {Plain(2), Plain(4), Plain(8), Neighbours(2), Neighbours(8)}) {
        int last_copies = 0, last_window = 0, last_buffers = 0;
        for (int64_t frames = 0; frames <= 80; ++frames) {
            const AheadPlan plan = PlanAhead(costs, static_cast<uint64_t>(frames) * kFrame, 1000);
            EXPECT_GE(plan.copies, last_copies) << frames << " frames: " << Shown(plan);
            EXPECT_GE(plan.window, last_window) << frames << " frames: " << Shown(plan);
            if (plan.window == last_window && plan.copies == last_copies)
                EXPECT_GE(plan.buffers, last_buffers) << frames << " frames: " << Shown(plan);
            last_copies = plan.copies;
            last_window = plan.window;
            last_buffers = plan.buffers;
        }
        EXPECT_EQ(last_copies, costs.workers - 1);
        EXPECT_EQ(last_window, 2 * costs.workers);
    }
}

// A host that keeps fewer frames than asked, and whose thread is the limit:
// x4, plain, where two rounds' check needs 15 and one round's 7. Between the
// two, one round, whose check finds every frame still kept; below one
// round's, the host makes the frame again for the check however few are
// handed out, and two rounds stay. Where the copies are the limit, two.
TEST(AheadPlans, OneRoundWhereTheHostKeepsOnlyWhatItsCheckNeeds) {
    struct Case {
        int32_t host_keeps_at_most;
        bool host_bound;
        int64_t frames;  // the budget
        AheadPlan expected;
        bool for_host;
    };
    const Case cases[] = {
        {INT32_MAX, true, 1000, Plan(8, 3, 12, 0, 15, 0), false},
        {15, true, 1000, Plan(8, 3, 12, 0, 15, 0), false},
        {14, true, 1000, Plan(4, 3, 8, 0, 7, 0), true},
        {7, true, 1000, Plan(4, 3, 8, 0, 7, 0), true},
        {6, true, 1000, Plan(8, 3, 12, 0, 15, 0), false},
        // A budget that cannot keep one round's check frames: the plan the
        // budget alone gives, whose check has the host make frames again
        // either way (two rounds at 12 frames, one below 11).
        {10, true, 12, Plan(8, 3, 12, 0, 1, kCutKeeps), false},
        {10, true, 7, Plan(4, 3, 7, 0, 1, kAllButCopies), false},
        // Just enough for one round whole and its 7 kept: 8 buffers, 6 beyond the filter's own.
        {10, true, 14, Plan(4, 3, 8, 0, 7, 0), true},
        {10, true, 13, Plan(8, 3, 12, 0, 1, kCutKeeps), false},
        {10, false, 1000, Plan(8, 3, 12, 0, 15, 0), false},
    };
    for (const Case& c : cases) {
        AheadCosts costs = Plain(4);
        costs.host_keeps_at_most = c.host_keeps_at_most;
        costs.host_bound = c.host_bound;
        const AheadPlan plan = PlanAhead(costs, static_cast<uint64_t>(c.frames) * kFrame, 1000);
        const std::string shown = "host keeps " + std::to_string(c.host_keeps_at_most) +
                                  (c.host_bound ? ", host bound" : ", copies bound") + ", budget " +
                                  std::to_string(c.frames) + ": " + Shown(plan);
        EXPECT_EQ(plan.window, c.expected.window) << shown;
        EXPECT_EQ(plan.copies, c.expected.copies) << shown;
        EXPECT_EQ(plan.buffers, c.expected.buffers) << shown;
        EXPECT_EQ(plan.host_keeps, c.expected.host_keeps) << shown;
        EXPECT_EQ(plan.cuts, c.expected.cuts) << shown;
        EXPECT_EQ(plan.one_round_for_host, c.for_host) << shown;
    }
}

// A host known to keep fewer frames than a job reads: nothing ahead, whatever
// the budget; as many as it reads, or a filter that reads none, the look-ahead.
TEST(AheadPlans, NothingAheadWhereTheHostKeepsFewerThanAJobReads) {
    const struct {
        int reads;
        int32_t host_keeps_at_most;
        bool nothing_ahead;
    } cases[] = {{2, 1, true}, {2, 0, true}, {3, 2, true}, {2, 2, false}, {0, 0, false}, {2, INT32_MAX, false}};
    for (const auto& c : cases) {
        AheadCosts costs = Neighbours(4);
        costs.images_a_job = c.reads;
        costs.host_keeps_at_most = c.host_keeps_at_most;
        const AheadPlan plan = PlanAhead(costs, 1000 * kFrame, 1000);
        const std::string shown = "reads " + std::to_string(c.reads) + ", host keeps " +
                                  std::to_string(c.host_keeps_at_most) + ": " + Shown(plan);
        EXPECT_EQ(plan.host_keeps_too_few, c.nothing_ahead) << shown;
        EXPECT_EQ(plan.copies == 0, c.nothing_ahead) << shown;
        if (c.nothing_ahead) EXPECT_EQ(plan.host_keeps, costs.filter_keeps) << shown;
    }
}

// A host that keeps at most host_limit frames, answering as it keeps.
int32_t host_limit = 0;

Bool32 __cdecl LimitedHost(FilterTable*, int32_t, int32_t, int32_t count, Word) {
    return count > host_limit ? kFalse : kTrue;
}

// What the host refused is remembered by the look-ahead's plan: asked for
// fewer, the host agrees, which says nothing of more; agreeing to more than
// before raises what it is known to keep; the exit forgets it. x4, a plain
// filter: two rounds' check needs 15 frames kept, one round's 7.
TEST(AheadMemory, RemembersWhatTheHostRefusedUntilTheExit) {
    NeighbourOffsets offsets;
    FrameRequest request;
    std::memset(&request, 0, sizeof request);
    request.width = request.max_width = 64;
    request.height = request.max_height = 16;
    request.row_bytes = 256;
    AheadMemory memory;
    memory.Choose(-1, true);
    memory.HostBound(offsets, true);
    ASSERT_EQ(memory.plan().window, 8);
    const auto heard = [&](int32_t limit, int32_t want) {
        host_limit = limit;
        NegotiateReserve(&LimitedHost, nullptr, 64, 16, want, 1, 0);
        memory.Follow(request, offsets);
        return memory.plan();
    };
    AheadPlan plan = heard(8, 15);
    EXPECT_EQ(plan.window, 4) << "the host keeps 8 of 15: " << Shown(plan);
    EXPECT_TRUE(plan.one_round_for_host);
    plan = heard(8, 7);
    EXPECT_EQ(plan.window, 4) << "agreeing to 7 says nothing of 15: " << Shown(plan);
    plan = heard(12, 12);
    EXPECT_EQ(plan.window, 4) << "12 is still short of 15: " << Shown(plan);
    plan = heard(15, 15);
    EXPECT_EQ(plan.window, 8) << "the host keeps 15 now: " << Shown(plan);
    plan = heard(8, 15);
    ASSERT_EQ(plan.window, 4) << Shown(plan);
    EXPECT_TRUE(memory.ForgetHost(offsets));
    EXPECT_EQ(memory.plan().window, 8) << "after the exit: " << Shown(memory.plan());
    // Where the copies are the limit, two rounds whatever the host keeps.
    plan = heard(8, 15);
    ASSERT_EQ(plan.window, 4) << Shown(plan);
    EXPECT_TRUE(memory.HostBound(offsets, false));
    EXPECT_EQ(memory.plan().window, 8) << Shown(memory.plan());
}

// Ten frames served kept for a second request, a MB each. While no frame was
// asked for again they take what the look-ahead leaves; once the host asks
// again, they come before it, unless no copy would be left at work.
AheadCosts WithServed(AheadCosts costs, bool asked_again) {
    costs.served = 10;
    costs.served_first = asked_again;
    return costs;
}

struct ServedCase {
    const char* name;
    AheadCosts costs;
    int64_t frames;
    int served;
    int window;
    int copies;
    bool served_cut;
};

const ServedCase kServedCases[] = {
    {"AllOfThemBesideTheWholeLookAhead", WithServed(Plain(4), false), 36, 10, 8, 3, false},
    {"WhatTheLookAheadLeaves", WithServed(Plain(4), false), 30, 4, 8, 3, true},
    {"NoneBeforeTheLookAheadGivesWay", WithServed(Plain(4), false), 26, 0, 8, 3, true},
    {"AskedAgainBeforeTheLookAhead", WithServed(Plain(4), true), 30, 10, 8, 3, false},
    {"AskedAgainBeforeTheSecondRound", WithServed(Plain(4), true), 20, 10, 4, 3, false},
    {"AskedAgainButNotBeforeEveryCopy", WithServed(Plain(4), true), 11, 3, 4, 3, true},
    {"AskedAgainBeforeAllButOneCopy", WithServed(Plain(4), true), 12, 10, 4, 1, false},
};

class ServedPlans : public ::testing::TestWithParam<ServedCase> {};

TEST_P(ServedPlans, KeepWhatTheirRankAffords) {
    const ServedCase& c = GetParam();
    const AheadPlan plan = PlanAhead(c.costs, static_cast<uint64_t>(c.frames) * kFrame, 1000);
    EXPECT_EQ(plan.served, c.served) << Shown(plan);
    EXPECT_EQ(plan.window, c.window) << Shown(plan);
    EXPECT_EQ(plan.copies, c.copies) << Shown(plan);
    EXPECT_EQ((plan.cuts & kCutServed) != 0, c.served_cut) << Shown(plan);
    EXPECT_LE(plan.own_bytes + plan.host_bytes, static_cast<uint64_t>(c.frames) * kFrame) << Shown(plan);
    EXPECT_EQ(plan.own_bytes, static_cast<uint64_t>(plan.buffers + plan.images + plan.served) * kFrame)
        << Shown(plan);
}

INSTANTIATE_TEST_SUITE_P(Budgets, ServedPlans, ::testing::ValuesIn(kServedCases),
                         [](const auto& info) { return std::string(info.param.name); });

BatchCosts Batch(int workers) {
    BatchCosts costs;
    costs.workers = workers;
    costs.filter_keeps = 1;
    // A filter that keeps nothing: a source each, and one more.
    for (int w = 1; w <= workers; ++w) costs.host_keeps[w] = w + 1;
    costs.frame_bytes = costs.host_frame_bytes = kFrame;
    return costs;
}

TEST(BatchPlans, GiveUpCopiesUntilTheyFit) {
    struct Case {
        int64_t frames, units;
        int copies;
    };
    // Each copy: two slot buffers, and the host keeps one frame more.
    const Case cases[] = {{100, 1000, 3}, {10, 1000, 3}, {9, 1000, 2}, {7, 1000, 2},
                          {6, 1000, 1}, {4, 1000, 1}, {3, 1000, 0}, {100, 3, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(BatchCopies(Batch(4), static_cast<uint64_t>(c.frames) * kFrame, c.units), c.copies)
            << c.frames << " frames, " << c.units << " blocks";
}

TEST(MemoryBudgets, AreTwoFifthsOfTheRoomUnlessSetAndNoMoreThanFits) {
    constexpr uint64_t kMegabyte = 1 << 20;
    struct Case {
        int64_t setting_mb;
        uint64_t room_mb;
        int64_t fitting;
        uint64_t bytes_mb;
        int64_t units;
    };
    // Blocks of 5 MB.
    const Case cases[] = {
        {-1, 1000, 200, 400, 80}, {-1, 1000, 50, 400, 50}, {50, 1000, 200, 50, 10},
        // A setting is an upper bound: never more than the room.
        {5000, 1000, 200, 1000, 200}, {0, 1000, 200, 0, 0}, {4, 1000, 200, 4, 0},
    };
    for (const Case& c : cases) {
        const Budget budget = BudgetFor(c.setting_mb, c.room_mb * kMegabyte, c.fitting, 5 * kMegabyte, 0);
        EXPECT_EQ(budget.bytes, c.bytes_mb * kMegabyte) << c.setting_mb << " MB set, " << c.room_mb << " MB room";
        EXPECT_EQ(budget.units, c.units) << c.setting_mb << " MB set, " << c.room_mb << " MB room";
    }
}

}  // namespace
