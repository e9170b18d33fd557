// A host keeping time: steps that vary within the bound, in one direction,
// are a paced play, and its pace gives the frame it will be at later.
#include <gtest/gtest.h>

#include <vector>

#include "scheduler/ahead/play_pace.h"

namespace {

using tandrel::PlayPace;

struct PaceCase {
    const char* name;
    std::vector<int32_t> requests;  // one every 80 ms
    // After each request: 'P' paced, '-' not.
    const char* paced;
};

const PaceCase kPaceCases[] = {
    // A preview of a frame of 80 ms at 30 frames a second.
    {"DroppingFrames", {20, 22, 25, 27, 30, 33}, "--PPPP"},
    {"DroppingFramesBackward", {90, 88, 85, 83}, "--PP"},
    // Once paced, a host keeping up again asks for every frame: still the same play.
    {"KeepingUpAgain", {20, 22, 25, 26, 27, 28, 30, 31}, "--PPPPPP"},
    // Equal steps are a stride, whatever it is.
    {"EveryFrame", {0, 1, 2, 3, 4}, "-----"},
    {"EveryOtherFrame", {10, 12, 14, 16}, "----"},
    {"EveryEighth", {0, 8, 16, 24}, "----"},
    {"TheSameFrameAgain", {5, 6, 6, 7}, "----"},
    // A stride play whose host then drops a frame.
    {"AStrideThatDrops", {10, 12, 14, 17, 19}, "---PP"},
    // A step beyond the bound, or a turn, ends it; the play after it is judged anew.
    {"ALongStepEndsIt", {20, 22, 25, 34, 36, 38}, "--P---"},
    {"ATurnEndsIt", {20, 22, 25, 23, 21, 19}, "--P---"},
    {"PacedAgainAfterATurnFarBack", {20, 22, 25, 5, 3, 0}, "--P--P"},
    // A step back as far as a chain's second stream reaches: no pace for the
    // next eight requests, as a chain's first stream, whose steps may vary.
    {"AStepBackAsFarAsASecondStream", {20, 22, 25, 23, 21, 18, 16, 13, 11, 8, 6, 3, 1}, "--P--------PP"},
    {"AChainsFirstStreamSteppingByTwoAndThree", {10, 11, 9, 12, 14, 17, 19, 22, 24, 27, 29, 32}, "----------PP"},
    // Far apart: lone seeks.
    {"LoneSeeks", {5, 40, 17, 90, 60}, "-----"},
    // Steps that differ by more than one, or from a step of one, are no pace:
    // a short seek ahead after play, a chain's first stream at x4 and at x2.
    {"AShortSeekAfterPlay", {0, 1, 2, 3, 6}, "-----"},
    {"AChainsFirstStreamAtX4", {0, 1, 9, 2, 10, 3, 11}, "-------"},
    {"AChainsFirstStreamAtX2", {0, 1, 3, 2, 4, 3, 5}, "-------"},
    {"StepsTwoApart", {10, 12, 16, 18, 22}, "-----"},
    // A host that keeps up, then drops a frame: not yet a pace, the steps of 1 are every frame anyway.
    {"KeepingUpThenDropping", {0, 1, 2, 4, 5, 7}, "------"},
    {"StepsOfThreeAndFour", {0, 3, 7, 10}, "--PP"},
};

void PrintTo(const PaceCase& c, std::ostream* out) { *out << c.name; }

class PlayPaceSteps : public ::testing::TestWithParam<PaceCase> {};

TEST_P(PlayPaceSteps, PacedWhileTheStepsVaryWithinTheBound) {
    const PaceCase& c = GetParam();
    PlayPace pace;
    std::string paced;
    double at = 0;
    for (int32_t frame : c.requests) {
        pace.Heard(frame, at);
        at += 80000;
        paced += pace.Paced() ? 'P' : '-';
    }
    EXPECT_EQ(paced, c.paced);
}

INSTANTIATE_TEST_SUITE_P(Requests, PlayPaceSteps, ::testing::ValuesIn(kPaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlayPace, TheFrameDueLaterAtThePaceOfTheRecentRequests) {
    PlayPace pace;
    // 30 frames a second: frame 20 + k is due k / 30 s from the start.
    pace.Heard(20, 0);
    pace.Heard(22, 70000);
    pace.Heard(25, 170000);
    // 5 frames in 170 ms: 2 more by 85 ms on, 2.5 rounded down.
    EXPECT_EQ(pace.Due(255000), 27);
    EXPECT_EQ(pace.Due(170000), 25) << "now: the frame just asked for";
    EXPECT_EQ(pace.Due(100000), 25) << "before it";
    EXPECT_EQ(pace.Due(170000 + 10e6), 25 + 8) << "a pause is no pace: no further than the bound";
}

TEST(PlayPace, BackwardTheFrameDueLaterIsLower) {
    PlayPace pace;
    for (auto [frame, at] : {std::pair<int32_t, double>{90, 0}, {87, 100000}, {85, 160000}, {82, 250000}})
        pace.Heard(frame, at);
    ASSERT_TRUE(pace.Paced());
    // 8 frames in 250 ms: 3.2 in 100 ms.
    EXPECT_EQ(pace.Due(350000), 79);
}

TEST(PlayPace, OnlyTheLatestRequestsSetThePace) {
    PlayPace pace;
    double at = 0;
    // Slow at first, a frame every 200 ms in steps of 2 and 3.
    for (int32_t frame : {0, 2, 5, 7, 10, 12}) pace.Heard(frame, at), at += 200000;
    // Then every frame at 40 ms: eight of them make the pace alone.
    int32_t frame = 12;
    for (int i = 0; i < 8; ++i) pace.Heard(++frame, at), at += 40000;
    const double last = at - 40000;
    // 7 frames in 280 ms: 3.25 in 130 ms.
    EXPECT_EQ(pace.Due(last + 130000), frame + 3);
}

TEST(PlayPace, NoPaceBeforeTwoRequests) {
    PlayPace pace;
    pace.Heard(7, 1000);
    EXPECT_FALSE(pace.Paced());
    EXPECT_EQ(pace.Due(900000), 7);
    EXPECT_EQ(pace.FramesPerSecond(), 0);
}

TEST(PlayPace, FramesASecondOfTheRecentRequestsEitherWay) {
    PlayPace forward, backward;
    // 9 frames in 300 ms either way: 30 a second.
    forward.Heard(20, 0), forward.Heard(22, 70000), forward.Heard(25, 170000), forward.Heard(29, 300000);
    backward.Heard(50, 0), backward.Heard(47, 100000), backward.Heard(41, 300000);
    EXPECT_DOUBLE_EQ(forward.FramesPerSecond(), 30);
    EXPECT_DOUBLE_EQ(backward.FramesPerSecond(), 30);
    // A step beyond the bound begins a play of its own, with no pace yet.
    forward.Heard(60, 330000);
    EXPECT_EQ(forward.FramesPerSecond(), 0);
}

TEST(PlayPace, TheHostsOwnTimeIsFromTheAnswerToTheNextRequest) {
    PlayPace pace;
    pace.Heard(10, 0);
    pace.Answered(70000);
    pace.Heard(12, 72500);
    EXPECT_DOUBLE_EQ(pace.HostMicroseconds(), 2500);
    pace.Answered(80000);
    pace.Heard(15, 113000);
    EXPECT_DOUBLE_EQ(pace.HostMicroseconds(), 33000);
}

}  // namespace
