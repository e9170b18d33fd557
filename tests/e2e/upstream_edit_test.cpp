// Edits upstream of the filter that the host never reports to it: a frame
// computed ahead must prove its inputs unchanged before it is served.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/paths.h"
#include "support/scenario.h"

namespace {

using support::HostRun;
using support::Scenario;

constexpr int kFrames = 16;

struct TargetKind {
    const char* name;
    const char* config;
    bool asks;  // asks for other frames: its edits reach get_frame only
};

const TargetKind kTargets[] = {
    {"Plain", "", false},
    {"Neighbours", "neighbors=-1,1\n", true},
    {"Spare", "spare=1\n", false},
    {"Resizing", "resize=1\n", false},
};

struct Case {
    const TargetKind* target;
    int workers;
    const char* mode;
};

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (const char* mode : {"ahead", "batch"})
        for (const TargetKind& target : kTargets)
            for (int workers : {2, 4}) cases.push_back({&target, workers, mode});
    return cases;
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.target->name << " x" << c.workers << " " << c.mode; }

// Plays `played` frames one way, edits what comes next (everything from
// there on, or one frame), and plays on to the end. Or narrows the picture
// within its maximum: the same bytes, only the width is new.
std::vector<std::vector<std::string>> EditSessions(const TargetKind& target, int workers) {
    std::vector<std::vector<std::string>> sessions;
    const std::string edit = target.asks ? "edit-asked=" : "edit=";
    for (int played = 1; played <= 2 * workers + 1; ++played) {
        const int next = played;  // forward: frames 0 .. played-1 played
        sessions.push_back({"play=0-" + std::to_string(played - 1), edit + "7:" + std::to_string(next),
                            "play=" + std::to_string(next) + "-" + std::to_string(kFrames - 1)});
        sessions.push_back({"play=0-" + std::to_string(played - 1), "size=32x16",
                            "play=" + std::to_string(next) + "-" + std::to_string(kFrames - 1)});
        sessions.push_back({"play=0-" + std::to_string(played - 1),
                            edit + "3:" + std::to_string(next + 1) + "-" + std::to_string(next + 1),
                            "play=" + std::to_string(next) + "-" + std::to_string(kFrames - 1)});
        const int back = kFrames - 1 - played;  // backward: the frames above it played
        sessions.push_back({"play=" + std::to_string(kFrames - 1) + "-" + std::to_string(back + 1),
                            edit + "5:0-" + std::to_string(back), "play=" + std::to_string(back) + "-0"});
    }
    return sessions;
}

struct Outcome {
    int sessions = 0;
    int with_stale_frames = 0;
};

Outcome Play(const Case& c, const std::string& verify) {
    Scenario scenario(std::string("Edit_") + c.target->name + std::to_string(c.workers) + c.mode + verify);
    const std::string plugin = scenario.AddPlugin("kelvra", c.workers);
    scenario.AddTarget("kelvra", c.workers);
    scenario.Configure(c.target->config);
    scenario.WriteSettings(plugin, std::string("[schedule]\nmode=") + c.mode + "\n[cache]\nverify=" + verify + "\n");
    Outcome outcome;
    for (const auto& commands : EditSessions(*c.target, c.workers)) {
        std::vector<std::string> args = {"--frames", std::to_string(kFrames), "getft", "init"};
        args.insert(args.end(), commands.begin(), commands.end());
        const HostRun alone = scenario.Run("kelvra.dll", args);
        const HostRun proxied = scenario.Run(plugin, args);
        EXPECT_EQ(proxied.exit_code, 0u) << proxied.Text();
        const auto expected = alone.Lines("proc ");
        const auto actual = proxied.Lines("proc ");
        EXPECT_EQ(actual.size(), expected.size());
        ++outcome.sessions;
        if (actual != expected) {
            ++outcome.with_stale_frames;
            if (verify == "1") {
                std::string session;
                for (const std::string& command : commands) session += command + " ";
                for (std::size_t i = 0; i < std::min(actual.size(), expected.size()); ++i)
                    EXPECT_EQ(actual[i], expected[i]) << session << "call " << i;
            }
        }
    }
    return outcome;
}

class UnreportedEdit : public ::testing::TestWithParam<Case> {};

TEST_P(UnreportedEdit, WithTheCheckEveryFrameIsTheTargetAlones) {
    const Outcome checked = Play(GetParam(), "1");
    EXPECT_EQ(checked.with_stale_frames, 0) << "of " << checked.sessions << " sessions";
}

TEST_P(UnreportedEdit, WithoutTheCheckFramesComputedAheadComeFromBeforeTheEdit) {
    // What the check mends: the same sessions give stale frames without it.
    const Outcome unchecked = Play(GetParam(), "0");
    EXPECT_GT(unchecked.with_stale_frames, 0) << "of " << unchecked.sessions << " sessions";
}

INSTANTIATE_TEST_SUITE_P(Targets, UnreportedEdit, ::testing::ValuesIn(AllCases()), [](const auto& info) {
    return std::string(info.param.target->name) + "_x" + std::to_string(info.param.workers) + "_" +
           info.param.mode;
});

// Frame or call numbers, for failure messages and comparisons.
std::string Show(const std::vector<int>& numbers) {
    std::string text;
    for (int number : numbers) text += " " + std::to_string(number);
    return text;
}

// After a pause the look-ahead has computed the 2N frames after the last one
// asked, and none further: with the check off, an edit made during the pause
// reaches the frames from the 2N+1-th on, and those before it come from
// before the edit. At x2 and x3 the buffers cannot hold a copy's frame in
// work and the whole window at once, so fewer may be ready at a pause.
class PauseBeforeAnEdit : public ::testing::TestWithParam<int> {};

TEST_P(PauseBeforeAnEdit, WithoutTheCheckExactlyTheWindowComesFromBeforeIt) {
    const int workers = GetParam();
    Scenario scenario("PauseBeforeAnEdit" + std::to_string(workers));
    const std::string plugin = scenario.AddPlugin("kelvra", workers);
    scenario.AddTarget("kelvra", workers);
    scenario.WriteSettings(plugin, "[cache]\nverify=0\n");
    // The host's own work keeps every frame of the run the copies', and
    // leaves them the time to fill the window before each call.
    const std::vector<std::string> session = {"--frames", "60", "--host-work", "3000", "getft", "init",
                                              "play=0-29", "sleep=200", "edit=7:30", "play=30-59", "exit"};
    const HostRun alone = scenario.Run("kelvra.dll", session);
    const HostRun proxied = scenario.Run(plugin, session);
    ASSERT_EQ(proxied.exit_code, 0u) << proxied.Text();
    const auto expected = alone.Lines("proc ");
    const auto actual = proxied.Lines("proc ");
    ASSERT_EQ(actual.size(), expected.size()) << proxied.Text();
    std::vector<int> from_before;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        int frame = 0;
        if (actual[i] != expected[i] && std::sscanf(actual[i].c_str(), "proc frame=%d", &frame) == 1)
            from_before.push_back(frame);
    }
    std::vector<int> window;
    for (int frame = 30; frame < 30 + 2 * workers; ++frame) window.push_back(frame);
    EXPECT_EQ(Show(from_before), Show(window)) << "frames that differ from the filter alone's on the edited clip";
}

INSTANTIATE_TEST_SUITE_P(Workers, PauseBeforeAnEdit, ::testing::Values(4, 8),
                         [](const auto& info) { return "x" + std::to_string(info.param); });

int CopiesComputed(const Scenario& scenario, int workers) {
    int computed = 0;
    for (int n = 2; n <= workers; ++n) {
        const auto log = scenario.Log("kelvra-" + std::to_string(n) + ".dll");
        computed += static_cast<int>(std::count_if(log.begin(), log.end(), [](const std::string& l) {
            return l.rfind("proc frame=", 0) == 0;
        }));
    }
    return computed;
}

TEST(NoisyInput, TheCopiesRestWhileChecksKeepFailing) {
    // Every fetch gives new bytes: no frame computed ahead can ever be served.
    Scenario scenario;
    const std::string plugin = scenario.AddPlugin("kelvra", 4);
    scenario.AddTarget("kelvra", 4);
    scenario.Configure("log=1\n");
    const HostRun noisy = scenario.Run(plugin, {"--frames", "240", "getft", "init", "noisy=1", "play=0-239", "exit"});
    ASSERT_EQ(noisy.exit_code, 0u) << noisy.Text();
    EXPECT_EQ(noisy.Lines("proc ").size(), 240u);
    const int wasted = CopiesComputed(scenario, 4);
    // Without rests the copies compute several frames for every one asked
    // (908 here, tried). With them they try again after 8, 16, ... 128
    // frames, a few frames a try: about 30, more on a loaded machine, where
    // they finish more before each failed check (80 frames and a bound of
    // 30 failed there).
    EXPECT_LT(wasted, 60) << "frames the copies computed for nothing";

    // Once the input is steady again, the copies take their part.
    Scenario steady("NoisyThenSteady");
    const std::string steady_plugin = steady.AddPlugin("kelvra", 4);
    steady.AddTarget("kelvra", 4);
    steady.Configure("log=1\n");
    const HostRun run = steady.Run(steady_plugin, {"--frames", "400", "getft", "init", "noisy=1", "play=0-79",
                                                   "noisy=0", "play=80-399", "exit"});
    ASSERT_EQ(run.exit_code, 0u) << run.Text();
    EXPECT_GT(CopiesComputed(steady, 4), 150) << "of the 320 steady frames";
}

// The calls from `from` to `to` whose check failed: the host was asked for
// the call's own frame twice, for the check and then to compute it anew. A
// frame served passes its check; one computed without a check is fetched
// once. A call's fetches come before its answer in the host's report.
std::vector<int> CallsFailingTheirCheck(const HostRun& run, int from, int to) {
    std::vector<int> calls;
    std::vector<int> fetched;
    for (const std::string& line : run.lines) {
        int frame = 0;
        if (std::sscanf(line.c_str(), "get_frame_sized frame=%d", &frame) == 1) {
            fetched.push_back(frame);
        } else if (std::sscanf(line.c_str(), "proc frame=%d", &frame) == 1) {
            if (std::count(fetched.begin(), fetched.end(), frame) >= 2 && frame >= from && frame <= to)
                calls.push_back(frame);
            fetched.clear();
        }
    }
    return calls;
}

// What the rests give for a noisy stretch up to frame `last` whose first
// check fails in the call for `first`: the copies go on after one failure;
// the second in a row, in the next call, begins a rest of 8 calls, the last
// of which hands out frames again; the next call's check fails at once and
// rests twice as long, up to 256.
std::vector<int> FailuresOfNoisyStretch(int first, int last) {
    std::vector<int> calls = {first, first + 1};
    for (int rest = 8, failure = first + 1; failure + rest + 1 <= last; rest = std::min(2 * rest, 256)) {
        failure += rest + 1;
        calls.push_back(failure);
    }
    return calls;
}

TEST(NoisyInput, TheCopiesRestAfterTwoFailedChecksLongerEachTimeAndFromEightAgainAfterSteadyPlay) {
    // Noisy, then steady long enough for the longest rest so far to end and
    // a check to pass, then noisy again: its rests start from 8 again. The
    // host's own work keeps every frame of the run the copies'.
    Scenario scenario;
    const std::string plugin = scenario.AddPlugin("kelvra", 4);
    scenario.AddTarget("kelvra", 4);
    scenario.WriteSettings(plugin, "[report]\nfile=1\n");
    const HostRun run = scenario.Run(plugin, {"--frames", "500", "--host-work", "2000", "--log-services", "getft",
                                              "init", "noisy=1", "play=0-139", "noisy=0", "play=140-399", "noisy=1",
                                              "play=400-459", "exit"});
    ASSERT_EQ(run.exit_code, 0u) << run.Text();

    // The session's first frame is computed alone; the second begins the
    // run, and its copies' frames are the first checked.
    const std::vector<int> first = CallsFailingTheirCheck(run, 0, 139);
    EXPECT_EQ(Show(first), Show(FailuresOfNoisyStretch(2, 139))) << "calls failing their check, first noisy stretch";
    // The frames computed before the noise fail their checks from 400 on.
    const std::vector<int> second = CallsFailingTheirCheck(run, 400, 459);
    EXPECT_EQ(Show(second), Show(FailuresOfNoisyStretch(400, 459)))
        << "calls failing their check, second noisy stretch";
    EXPECT_EQ(Show(CallsFailingTheirCheck(run, 140, 399)), "") << "calls failing their check, steady play";

    const std::string report = support::ReadTextFile(scenario.dir() + "\\tandrel-kelvra-x4.log");
    int failed_checks = -1, rests = -1;
    const auto at = report.find("failed checks: ");
    ASSERT_NE(at, std::string::npos) << report;
    ASSERT_EQ(std::sscanf(report.c_str() + at, "failed checks: %d rests: %d", &failed_checks, &rests), 2) << report;
    EXPECT_EQ(failed_checks, static_cast<int>(first.size() + second.size())) << report;
    // In each stretch the first failure rests not, and every one after does.
    EXPECT_EQ(rests, failed_checks - 2) << report;
}

}  // namespace
