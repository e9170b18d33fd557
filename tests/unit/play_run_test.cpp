// Following the host's requests: a run, its direction and its head, with a
// chain's two streams of one play taken as one run, and lone seeks as seeks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scheduler/ahead/play_pace.h"
#include "scheduler/ahead/play_run.h"

namespace {

using tandrel::PlayRun;
using Step = PlayRun::Step;

char Letter(Step step) {
    switch (step) {
        case Step::kSame: return '=';
        case Step::kAhead: return 'A';
        case Step::kBehind: return 'H';
        case Step::kBegun: return 'B';
        case Step::kSeek: return 'S';
    }
    return '?';
}

constexpr uint32_t kAnyRuns = UINT32_MAX;

struct RunCase {
    const char* name;
    std::vector<int32_t> requests;
    // How far past the head the look-ahead reaches: 2N for a build of N workers.
    int look_ahead;
    // One letter a request: S seek, B a run begun, A ahead, H behind the
    // head, = the head again.
    const char* steps;
    int32_t direction, head;
    bool playing;
    // Runs begun, each seek one and each turn after it another: what was
    // counted in one run (worker 0's share, frames served) starts again;
    // kAnyRuns where a case does not say.
    uint32_t runs = kAnyRuns;
    int32_t stride = 1;
    // Followed as the look-ahead does, with the pace of the requests (one every 80 ms).
    bool paced = false;
};

// Ten behind the head, as the served frames kept up to x4.
constexpr int kBehind = 10;

const RunCase kRunCases[] = {
    // A chain at x4 + x4: the downstream look-ahead asks 8 ahead, the host's
    // render behind it. One forward run.
    {"TwoStreamsAtX4", {0, 1, 9, 2, 10, 3, 11, 4, 12}, 8, "SBAHAHAHA", 1, 12, true, 1},
    // At x2 the step back from n + 2 to n + 1 does not turn the play.
    {"TwoStreamsAtX2", {0, 1, 3, 2, 4, 3, 5, 4, 6}, 4, "SBAHAHAHA", 1, 6, true, 1},
    {"TwoStreamsBackward", {40, 39, 31, 38, 30, 37, 29}, 8, "SBAHAHA", -1, 29, true, 2},
    // With a neighbour before and after: 8, 7 and 9 fetched together.
    {"TwoStreamsWithNeighbours", {0, 1, 9, 8, 10, 2, 11, 3, 12}, 8, "SBAHAHAHA", 1, 12, true, 1},
    // Outside the window the run breaks; the seek after play is followed.
    {"ASeekFarAheadBreaksIt", {0, 1, 9, 2, 30, 31}, 8, "SBAHSB", 1, 31, true, 2},
    {"ASeekFarBackBreaksIt", {20, 21, 22, 23, 12, 11}, 8, "SBAASB", -1, 11, true, 3},
    {"AsFarBackAsKeptContinues", {20, 21, 22, 23, 13}, 8, "SBAAH", 1, 23, true, 1},
    // Ahead, only as far as the look-ahead reaches.
    {"BeyondTheLookAheadBreaksIt", {0, 1, 10}, 8, "SBS", 1, 10, true, 2},
    {"AtTheLookAheadsEdgeContinues", {0, 1, 9}, 8, "SBA", 1, 9, true, 1},
    {"WithoutALookAheadOnlyTheNextContinues", {0, 1, 3}, 0, "SBS", 1, 3, true, 2},
    // Lone seeks are no run, and nothing is computed ahead for them.
    {"LoneSeeksStayLone", {5, 17, 3, 11, 12 + 8}, 8, "SSSSS", 1, 20, false, 5},
    {"SameFrameTwice", {3, 3, 4, 4}, 8, "S=B=", 1, 4, true, 1},
    // Played back over what was just served: behind the head, until outside
    // the window, where the run in the other direction begins.
    {"TurningWithinTheWindow", {0, 1, 2, 3, 4, 5, 4, 3, 2, 1, 0}, 8, "SBAAAAHHHHH", 1, 5, true, 1},
    {"TurningBeyondIt", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1, 0}, 8, "SBAAAAAAAAAAASB", -1, 0, true, 3},
    // Two equal steps from a lone request begin a run of that stride.
    {"EveryOtherFrame", {10, 12, 14, 16, 18}, 8, "SSBAA", 1, 18, true, kAnyRuns, 2},
    {"EveryThirdBackward", {40, 37, 34, 31, 28}, 8, "SSBAA", -1, 28, true, kAnyRuns, 3},
    {"EveryEighth", {0, 8, 16, 24}, 8, "SSBA", 1, 24, true, kAnyRuns, 8},
    // Without the pace, that is: to the look-ahead, steps that vary are a host
    // keeping time (the cases with the pace, below).
    {"UnequalStepsStayLone", {5, 7, 10, 14, 19}, 8, "SSSSS", 1, 19, false},
    {"StepsBeyondTheBoundStayLone", {0, 9, 18, 27}, 8, "SSSS", 1, 27, false},
    // The window ahead counts in strides; beyond it the run breaks.
    {"AStrideRunsWindow", {0, 3, 6, 6 + 3 * 8}, 8, "SSBA", 1, 30, true, kAnyRuns, 3},
    {"BeyondAStrideRunsWindow", {0, 3, 6, 6 + 3 * 8 + 1}, 8, "SSBS", 1, 31, true, kAnyRuns, 3},
    // The next frame continues a stride run without changing its stride.
    {"TheNextFrameInAStrideRun", {10, 12, 14, 15, 17}, 8, "SSBAA", 1, 17, true, kAnyRuns, 2},
    // A host dropping a frame now and then plays every frame; one that
    // settles on a longer step is followed.
    {"DroppingNowAndThen", {0, 1, 2, 4, 5, 6, 8, 9, 10}, 8, "SBAAAAAAA", 1, 10, true, kAnyRuns, 1},
    {"SettlingOnEveryOther", {0, 1, 2, 4, 6, 8, 10}, 8, "SBAAAAA", 1, 10, true, kAnyRuns, 2},
    // A chain's two streams, the first moving the head on by two at a time
    // for three calls: the second's requests between them keep every frame
    // the run's. Behind on the stride, they do not.
    {"TheSecondStreamBetweenStrides", {16, 17, 18, 20, 22, 19, 24, 21, 26, 23, 28}, 8, "SBAAAHAHAHA", 1, 28, true, 1,
     1},
    {"BehindOnTheStride", {10, 12, 14, 16, 18, 14, 20}, 8, "SSBAAHA", 1, 20, true, kAnyRuns, 2},
    // A seek breaks a stride run as any other; the next run has its own.
    {"ASeekAfterAStrideRun", {0, 2, 4, 6, 50, 51, 52}, 8, "SSBASBA", 1, 52, true, kAnyRuns, 1},
    // A host keeping time, dropping frames: steps that vary begin a run of
    // every frame, and it stays one as the steps go on varying, with no run
    // begun anew.
    {"APreviewDroppingFrames", {20, 22, 25, 27, 30, 33, 35, 38, 39, 40, 41}, 8, "SSBAAAAAAAA", 1, 41, true, 2, 1, true},
    {"APreviewBackward", {90, 88, 85, 83, 80, 79}, 8, "SSBAAA", -1, 79, true, 3, 1, true},
    // Equal steps are a stride, with the pace or without.
    {"AStrideWithThePace", {10, 12, 14, 16, 18}, 8, "SSBAA", 1, 18, true, kAnyRuns, 2, true},
    // A stride run whose host drops a frame: every frame from there on.
    {"AStrideThatDrops", {10, 12, 14, 17, 19}, 8, "SSBAA", 1, 19, true, 3, 1, true},
    // A seek or a turn ends the pace; the play after it is judged anew.
    {"ASeekEndsThePace", {20, 22, 25, 40, 42, 44}, 8, "SSBSSB", 1, 44, true, kAnyRuns, 2, true},
    {"ATurnEndsThePace", {20, 22, 25, 27, 12, 10, 8, 6}, 8, "SSBASSBA", -1, 6, true, kAnyRuns, 2, true},
    // With the pace, a chain's two streams are one run as without it, and a short seek after play no pace.
    {"TwoStreamsAtX2WithThePace", {0, 1, 3, 2, 4, 3, 5, 4, 6}, 4, "SBAHAHAHA", 1, 6, true, 1, 1, true},
    {"AShortSeekAfterPlayWithThePace", {0, 1, 2, 3, 6, 7, 8, 9}, 8, "SBAAAAAA", 1, 9, true, kAnyRuns, 1, true},
};

void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

class PlayRunSteps : public ::testing::TestWithParam<RunCase> {};

TEST_P(PlayRunSteps, FollowsTheRequestsAsOnePlay) {
    const RunCase& c = GetParam();
    PlayRun run(kBehind, c.look_ahead);
    tandrel::PlayPace pace;
    double at = 0;
    std::string steps;
    for (int32_t frame : c.requests) {
        if (c.paced) {
            pace.Heard(frame, at);
            at += 80000;
            run.Pace(pace.Paced());
        }
        const Step classified = run.Classify(frame);
        const Step followed = run.Follow(frame);
        EXPECT_EQ(Letter(classified), Letter(followed)) << "frame " << frame;
        steps += Letter(followed);
    }
    EXPECT_EQ(steps, c.steps);
    EXPECT_EQ(run.direction(), c.direction);
    EXPECT_EQ(run.head(), c.head);
    EXPECT_EQ(run.Playing(), c.playing);
    if (c.runs != kAnyRuns) EXPECT_EQ(run.runs_begun(), c.runs);
    if (c.playing) EXPECT_EQ(run.stride(), c.stride);
}

TEST(PlayRun, AStrideRunCountsInStrides) {
    PlayRun run(kBehind, 8);
    for (int32_t frame : {100, 98, 96, 94}) run.Follow(frame);
    ASSERT_EQ(run.stride(), 2);
    ASSERT_EQ(run.direction(), -1);
    EXPECT_EQ(run.Position(98), 0) << "the run begins at the lone request before it";
    EXPECT_EQ(run.Position(94), 2);
    EXPECT_EQ(run.Position(93), 2) << "between strides, rounded down";
    EXPECT_EQ(run.Position(99), -1);
    EXPECT_EQ(run.Ahead(94, 3), 88);
    EXPECT_TRUE(run.InWindow(92, 94, 8));
    EXPECT_FALSE(run.InWindow(93, 94, 8)) << "between strides";
    EXPECT_TRUE(run.InWindow(78, 94, 8));
    EXPECT_FALSE(run.InWindow(76, 94, 8)) << "9 strides ahead";
    EXPECT_TRUE(run.AroundHead(78, 10, 8));
    EXPECT_FALSE(run.AroundHead(91, 10, 8)) << "between strides ahead";
    EXPECT_TRUE(run.AroundHead(103, 10, 8)) << "behind counts in frames";
    EXPECT_DOUBLE_EQ(run.StridesFromHead(93), 0.5);
}

TEST(PlayRun, AChangeOfStrideBeginsARunAtTheHead) {
    PlayRun run(kBehind, 8);
    for (int32_t frame : {0, 1, 2, 3}) run.Follow(frame);
    const uint32_t runs = run.runs_begun();
    for (int32_t frame : {5, 7}) run.Follow(frame);
    EXPECT_EQ(run.stride(), 1) << "two steps of 2 of the last three";
    EXPECT_EQ(run.runs_begun(), runs);
    run.Follow(9);
    EXPECT_EQ(run.stride(), 2) << "all three of the last";
    EXPECT_EQ(run.runs_begun(), runs + 1);
    EXPECT_EQ(run.Position(9), 0);
    EXPECT_EQ(run.Position(13), 2);
    for (int32_t frame : {10, 12, 14}) run.Follow(frame);
    EXPECT_EQ(run.stride(), 1) << "the next frame asked for again";
    EXPECT_EQ(run.runs_begun(), runs + 2);
    EXPECT_EQ(run.Position(10), 0);
    EXPECT_EQ(run.Position(14), 4);
}

INSTANTIATE_TEST_SUITE_P(Requests, PlayRunSteps, ::testing::ValuesIn(kRunCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlayRun, PositionsCountFromTheRunsStartWhicheverStreamAsks) {
    PlayRun run(kBehind, 8);
    for (int32_t frame : {20, 21}) run.Follow(frame);
    const uint32_t runs = run.runs_begun();
    for (int32_t frame : {29, 22, 30, 23}) run.Follow(frame);
    EXPECT_EQ(run.runs_begun(), runs) << "no run begun within the window";
    EXPECT_EQ(run.Position(20), 0);
    EXPECT_EQ(run.Position(30), 10);
    EXPECT_EQ(run.FromHead(23), -7);
    EXPECT_TRUE(run.AroundHead(20, 10, 8)) << "10 behind the head";
    EXPECT_FALSE(run.AroundHead(19, 10, 8));
    EXPECT_TRUE(run.AroundHead(38, 10, 8));
    EXPECT_FALSE(run.AroundHead(39, 10, 8));
}

}  // namespace
