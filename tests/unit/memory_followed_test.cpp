// The plans the schedules follow for a picture and a filter: what the host
// is asked to keep, the images counted, what the frames served kept take,
// and what the pools may hold, each against the budget set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "builds/build_parameters.h"
#include "host/reserve_negotiation.h"
#include "host/reserve_requests.h"
#include "scheduler/memory/address_room.h"
#include "scheduler/ahead/memory.h"
#include "scheduler/batch/memory.h"
#include "scheduler/frames/frame_slots.h"
#include "scheduler/ahead/served_frames.h"

namespace {

using namespace tandrel;

constexpr uint64_t kMegabyte = 1 << 20;
constexpr int32_t kRows = 256;
constexpr int32_t kRowBytes = 4096;

// A MB of the host's a frame, and a little more of ours: large enough that
// what the host keeps counts as much as our own buffers.
FrameRequest Picture() {
    FrameRequest request;
    std::memset(&request, 0, sizeof request);
    request.width = request.max_width = kRowBytes / 4;
    request.height = request.max_height = kRows;
    request.row_bytes = kRowBytes;
    return request;
}

uint64_t OurFrame() { return AllocationFootprint(SlotBytesFor(kRows, kRowBytes)); }
uint64_t HostFrame() { return ImageBytes(kRows, kRowBytes); }

NeighbourOffsets Reading(const std::vector<int32_t>& offsets) {
    NeighbourOffsets read;
    read.StartFrame();
    for (int32_t offset : offsets) read.Asked(offset);
    read.EndFrame();
    return read;
}

std::string Text(const std::vector<int32_t>& offsets) {
    std::string text = "reads {";
    for (int32_t offset : offsets) text += " " + std::to_string(offset);
    return text + " }";
}

std::string Shown(const AheadPlan& p) {
    return "window " + std::to_string(p.window) + ", copies " + std::to_string(p.copies) + ", buffers " +
           std::to_string(p.buffers) + ", images " + std::to_string(p.images) + ", served " +
           std::to_string(p.served) + ", host keeps " + std::to_string(p.host_keeps) + ", cuts " +
           std::to_string(p.cuts);
}

Bool32 __cdecl AgreeingHost(FilterTable*, int32_t, int32_t, int32_t, Word) { return kTrue; }

// A host that agrees to keep anything, and a filter that asked for nothing,
// whatever a test before left.
void FreshHost(int32_t filter_asks = 0) {
    for (int k = 0; k < MAX_WORKERS; ++k) RecordReserveRequest(k, 0);
    RecordReserveRequest(0, filter_asks);
    NegotiateReserve(&AgreeingHost, nullptr, kRowBytes / 4, kRows, 1000, 1, 0);
}

// The look-ahead's plan once a frame of the filter's showed what it reads,
// and the host asked again for frames lag behind the head.
struct Session {
    AheadMemory memory;
    Session(int64_t setting_mb, bool verify, const std::vector<int32_t>& reads, int lag = 0, int32_t stride = 1) {
        FreshHost();
        const NeighbourOffsets offsets = Reading(reads);
        memory.Choose(setting_mb, verify);
        memory.Follow(Picture(), offsets);
        memory.Learnt(offsets);
        if (lag > 0) memory.HeardAgain(offsets, lag);
        if (stride > 1) memory.Strided(offsets, stride);
    }
    const AheadPlan& plan() const { return memory.plan(); }
};

// Asked for fewer frames than it reads, the host lets an image go while the
// filter still reads it: every frame a filter reads, its source besides, is
// kept, with the check off and when the budget cuts the check's frames.
TEST(AheadMemory, TheHostKeepsEveryFrameTheFilterReadsWhateverIsCut) {
    struct Case {
        bool verify;
        int64_t setting_mb;
        std::vector<int32_t> reads;
        int32_t stride = 1;
    };
    const Case cases[] = {
        {false, -1, {}},
        {false, -1, {-1, 1}},
        {false, -1, {-2, -1, 1, 2}},
        {true, 30, {-1, 1}},
        {true, 20, {-2, -1, 1, 2}},
        {true, 12, {}},
        // A stride spreads the check's frames: the budget that paid for one
        // frame a step pays for fewer now.
        {true, 30, {-1, 1}, 2},
        {true, 40, {-1, 1}, 3},
        {false, -1, {-1, 1}, 3},
    };
    for (const Case& c : cases) {
        const Session session(c.setting_mb, c.verify, c.reads, 0, c.stride);
        const AheadPlan& plan = session.plan();
        const std::string shown = Text(c.reads) + (c.verify ? ", checked" : ", unchecked") + ", " +
                                  std::to_string(c.setting_mb) + " MB, stride " + std::to_string(c.stride) +
                                  ": " + Shown(plan);
        // Else the check's frames are kept, more than the filter's own.
        if (c.verify) ASSERT_TRUE(plan.cuts & kCutKeeps) << shown;
        EXPECT_GE(plan.host_keeps, static_cast<int32_t>(c.reads.size()) + 1) << shown;
    }
}

// While the host never asked again for a frame served, the frames served
// kept serve only play back over them: they take what the look-ahead
// leaves, and never cost it a copy, a round or a buffer. Once it asks
// again (a chain's second stream), they come first.
TEST(AheadMemory, FramesServedGiveWayToTheLookAheadUntilOneIsAskedAgain) {
    struct Case {
        int64_t setting_mb;
        int lag;
    };
    // x4, plain: 12 buffers of a MB and a little, and 10 served, beside what
    // the check has the host keep.
    const Case cases[] = {{15, 0}, {20, 0}, {22, 0}, {15, 3}, {20, 3}};
    for (const Case& c : cases) {
        const Session session(c.setting_mb, true, {}, c.lag);
        const AheadPlan& plan = session.plan();
        const std::string shown =
            std::to_string(c.setting_mb) + " MB, asked again " + std::to_string(c.lag) + " behind: " + Shown(plan);
        if (c.lag == 0) {
            EXPECT_EQ(plan.window, 2 * WORKER_COUNT) << shown;
            EXPECT_EQ(plan.copies, WORKER_COUNT - 1) << shown;
            EXPECT_EQ(plan.buffers, 4 * (WORKER_COUNT - 1)) << shown;
            EXPECT_LT(plan.served, kSecondRequestReach) << "what the look-ahead leaves is short of all: " << shown;
        } else {
            EXPECT_EQ(plan.served, kSecondRequestReach) << shown;
            EXPECT_GE(plan.copies, 1) << shown;
            EXPECT_LT(plan.buffers, 4 * (WORKER_COUNT - 1)) << "a budget that affords all: " << shown;
        }
    }
}

// The images the jobs may hold, beside the buffers and the frames served
// kept, fit in the budget: the image pool takes no room that these hold.
TEST(AheadMemory, ImagesHeldStayWithinWhatTheBudgetLeaves) {
    struct Case {
        int64_t setting_mb;
        int lag;
    };
    const Case cases[] = {{40, 0}, {60, 0}, {200, 0}, {40, 3}, {60, 3}};
    for (const Case& c : cases) {
        const Session session(c.setting_mb, true, {-1, 1}, c.lag);
        const AheadPlan& plan = session.plan();
        const int limit = session.memory.ImageLimit();
        const int64_t blocks = static_cast<int64_t>(c.setting_mb * kMegabyte / OurFrame());
        const std::string shown = std::to_string(c.setting_mb) + " MB, " + std::to_string(blocks) +
                                  " blocks, asked again " + std::to_string(c.lag) + " behind: " + Shown(plan) +
                                  "; image limit " + std::to_string(limit);
        ASSERT_GT(plan.served, 0) << shown;
        EXPECT_GE(limit, plan.images) << shown;
        EXPECT_LE(limit + plan.buffers + plan.served, blocks) << shown;
    }
}

// Every distinct frame the jobs of a window read at once is an image of
// ours: their neighbours, each copied once however many jobs read it.
// In a run of stride s the window's frames lie s apart, and neighbours that
// fall between them are each a frame of their own.
TEST(AheadMemory, ThePlanCountsEveryDistinctFrameTheJobsRead) {
    struct Case {
        std::vector<int32_t> reads;
        int32_t stride;
    };
    const Case cases[] = {{{-1, 1}, 1},     {{1, 2}, 1},  {{-1, 1, 2}, 1}, {{-2, -1, 1, 2}, 1},
                          {{-1, 1}, 2},     {{-1, 1}, 3}, {{-2, 2}, 2},    {{-2, -1, 1, 2}, 3}};
    for (const Case& c : cases) {
        const Session session(500, true, c.reads, 0, c.stride);
        const AheadPlan& plan = session.plan();
        const std::string shown = Text(c.reads) + ", stride " + std::to_string(c.stride) + ": " + Shown(plan);
        ASSERT_EQ(plan.window, 2 * WORKER_COUNT) << shown;
        // The request and every frame of the window ahead of it.
        std::set<int32_t> read;
        for (int32_t step = 0; step <= plan.window; ++step)
            for (int32_t offset : c.reads) read.insert(step * c.stride + offset);
        // No more than the jobs that hold images at once read: each copy's
        // frame and the one queued behind it, and worker 0's.
        const int jobs = std::min({2 * plan.copies, plan.window, plan.buffers / 2}) + 1;
        const int held = std::min(static_cast<int>(read.size()), static_cast<int>(c.reads.size()) * jobs);
        EXPECT_EQ(plan.images, held) << shown << "; distinct " << read.size();
    }
}

// What the host is asked to keep for the check: every distinct frame fetched
// from window - 1 steps behind a frame to window - 1 ahead, a step being the
// run's stride, each with the frames the filter reads about it.
TEST(AheadMemory, TheHostKeepsWhatTheCheckFetchesMeanwhileAtTheRunsStride) {
    struct Case {
        std::vector<int32_t> reads;
        int32_t stride;
    };
    const Case cases[] = {{{}, 1}, {{-1, 1}, 1}, {{}, 2}, {{-1, 1}, 2}, {{-1, 1}, 3}, {{-2, 2}, 2}, {{1}, 8}};
    for (const Case& c : cases) {
        const Session session(500, true, c.reads, 0, c.stride);
        const AheadPlan& plan = session.plan();
        const std::string shown = Text(c.reads) + ", stride " + std::to_string(c.stride) + ": " + Shown(plan);
        ASSERT_EQ(plan.window, 2 * WORKER_COUNT) << shown;
        std::set<int32_t> fetched;
        for (int32_t step = 1 - plan.window; step <= plan.window - 1; ++step) {
            fetched.insert(step * c.stride);
            for (int32_t offset : c.reads) fetched.insert(step * c.stride + offset);
        }
        EXPECT_EQ(plan.host_keeps, static_cast<int32_t>(fetched.size())) << shown;
    }
}

// The stride changes within a session: the plan with it, and back.
TEST(AheadMemory, ThePlanFollowsTheRunsStride) {
    Session session(500, true, {-1, 1});
    const NeighbourOffsets offsets = Reading({-1, 1});
    const AheadPlan one = session.plan();
    EXPECT_FALSE(session.memory.Strided(offsets, 1)) << Shown(session.plan());
    ASSERT_TRUE(session.memory.Strided(offsets, 3)) << Shown(session.plan());
    EXPECT_GT(session.plan().host_keeps, one.host_keeps) << Shown(session.plan()) << " against " << Shown(one);
    EXPECT_GT(session.plan().images, one.images) << Shown(session.plan()) << " against " << Shown(one);
    ASSERT_TRUE(session.memory.Strided(offsets, 1)) << Shown(session.plan());
    EXPECT_EQ(session.plan().host_keeps, one.host_keeps) << Shown(session.plan()) << " against " << Shown(one);
    EXPECT_EQ(session.plan().images, one.images) << Shown(session.plan()) << " against " << Shown(one);
}

// A batch's copies, their two buffers each and what the host keeps for them
// beyond what the filter alone has it keep (what it asked for, or its
// source), fit in the budget, and one copy more would not.
TEST(BatchMemory, AffordsAsManyCopiesAsTheBudgetPaysForAndNoMore) {
    struct Case {
        int32_t filter_asks;
        int64_t setting_mb;
    };
    const Case cases[] = {{3, 8}, {3, 14}, {3, 19}, {3, 20}, {3, 100}, {0, 4}, {0, 7}, {0, 9}, {0, 10}};
    for (const Case& c : cases) {
        FreshHost(c.filter_asks);
        BatchMemory memory;
        memory.Choose(c.setting_mb);
        memory.Follow(Picture());
        const int copies = memory.copies();
        const int32_t alone = c.filter_asks > 1 ? c.filter_asks : 1;
        const auto cost = [&](int n) -> uint64_t {
            if (n == 0) return 0;  // the filter alone
            const int32_t beyond = BatchKeeps(n + 1) - alone;
            return 2 * n * OurFrame() + (beyond > 0 ? beyond : 0) * HostFrame();
        };
        const uint64_t budget = static_cast<uint64_t>(c.setting_mb) * kMegabyte;
        const std::string shown = "the filter asks " + std::to_string(c.filter_asks) + ", " +
                                  std::to_string(c.setting_mb) + " MB: " + std::to_string(copies) +
                                  " copies, costing " + std::to_string(cost(copies) / 1024) + " KB";
        EXPECT_LE(cost(copies), budget) << shown;
        if (copies < WORKER_COUNT - 1)
            EXPECT_GT(cost(copies + 1), budget) << shown << "; one more " << cost(copies + 1) / 1024 << " KB";
    }
}

}  // namespace
