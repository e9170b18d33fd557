// The reference host as a stricter host than most: a frame cache that keeps
// only what was reserved, frames of their own heights, edits upstream of the
// filter, a noisy input and work of its own; and what the stand-in target
// folds into its output.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "support/scenario.h"

namespace {

using support::HostRun;
using support::Scenario;

struct Proc {
    int frame = -1, height = -1;
    double us = -1;
    std::string digest;
};

std::vector<Proc> Procs(const HostRun& run) {
    std::vector<Proc> procs;
    for (const std::string& line : run.Lines("proc frame=")) {
        Proc proc;
        char digest[17] = {};
        const int fields = std::sscanf(line.c_str(), "proc frame=%d ret=%*d width=%*d height=%d digest=%16s us=%lf",
                                       &proc.frame, &proc.height, digest, &proc.us);
        if (fields < 3) ADD_FAILURE() << "unreadable: " << line;
        proc.digest = digest;
        procs.push_back(proc);
    }
    return procs;
}

std::vector<std::string> Digests(const HostRun& run) {
    std::vector<std::string> digests;
    for (const Proc& proc : Procs(run)) digests.push_back(proc.digest);
    return digests;
}

// Which of the frames the first play=all gave are different in the second.
std::set<int> ChangedBetweenPlays(const HostRun& run, int frames) {
    const std::vector<std::string> digests = Digests(run);
    std::set<int> changed;
    if (digests.size() != 2u * frames) {
        ADD_FAILURE() << "expected two plays of " << frames << " frames\n" << run.Text();
        return changed;
    }
    for (int f = 0; f < frames; ++f)
        if (digests[f] != digests[frames + f]) changed.insert(f);
    return changed;
}

std::string Show(const std::set<int>& frames) {
    std::string text = "{";
    for (int f : frames) text += (text.size() > 1 ? "," : "") + std::to_string(f);
    return text + "}";
}

// The target alone, as the host loads a filter without the plug-in.
struct Alone {
    Scenario scenario;
    Alone(const std::string& config, const std::string& name = "") : scenario(name) {
        scenario.AddTarget("kelvra", 1);
        scenario.Configure(config);
    }
    HostRun Run(const std::vector<std::string>& args) const { return scenario.Run("kelvra.dll", args); }
};

constexpr char kOwnSource[] = "";
constexpr char kAsksNext[] = "neighbors=1\n";
// Marked as filling its work image itself: all it reads is what it asks for.
constexpr char kOnlyAsked[] = "flags=0x08000000\nneighbors=0\n";

TEST(ReservedCache, KeepsOnlyWhatTheFilterReserved) {
    // Two neighbours a frame, asked for before reserving: frame 0 runs on the
    // host's own default of four.
    const std::vector<std::string> play = {"--frames", "8", "getft", "init", "play=all"};
    const auto digests = [&play](int reserve, bool cache) {
        Alone alone("neighbors=-1,1\nreserve=" + std::to_string(reserve) + "\n",
                    "ReservedCache" + std::to_string(reserve) + (cache ? "on" : "off"));
        std::vector<std::string> args = play;
        if (cache) args.insert(args.begin(), "--reserved-cache");
        const HostRun run = alone.Run(args);
        EXPECT_TRUE(run.Has("violations=0")) << run.Text();
        return Digests(run);
    };
    const std::vector<std::string> plain = digests(1, false);
    ASSERT_EQ(plain.size(), 8u);
    EXPECT_EQ(digests(4, false), plain) << "without the option the reserve changes nothing";
    const std::vector<std::string> kept = digests(4, true), overwritten = digests(1, true);
    ASSERT_EQ(kept.size(), 8u);
    ASSERT_EQ(overwritten.size(), 8u);
    for (int f = 0; f < 8; ++f) EXPECT_EQ(kept[f], plain[f]) << "frame " << f;
    EXPECT_EQ(overwritten[0], plain[0]) << "frame 0 ran before the filter reserved one";
    for (int f = 1; f < 8; ++f) EXPECT_NE(overwritten[f], plain[f]) << "frame " << f;
}

struct HeightCase {
    const char* name;
    bool through_plugin;
    std::vector<std::string> options;
    std::vector<int> heights;  // of frames 0..5
};

const HeightCase kHeightCases[] = {
    {"Alone", false, {"--vary-height"}, {16, 15, 14, 16, 15, 14}},
    {"ThroughPlugin", true, {"--vary-height"}, {16, 15, 14, 16, 15, 14}},
    {"NeverBelowOneRow", false, {"--vary-height", "--size", "64x2"}, {2, 1, 1, 2, 1, 1}},
    {"OneHeightWithoutTheOption", true, {}, {16, 16, 16, 16, 16, 16}},
};

void PrintTo(const HeightCase& c, std::ostream* out) { *out << c.name; }

class VaryHeight : public ::testing::TestWithParam<HeightCase> {};

TEST_P(VaryHeight, EachFrameHasItsOwnHeight) {
    const HeightCase& c = GetParam();
    Scenario scenario;
    const std::string module = c.through_plugin ? scenario.AddPlugin("kelvra", 4) : "kelvra.dll";
    scenario.AddTarget("kelvra", 4);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--frames", "6", "getft", "init", "play=all", "exit"});
    const HostRun run = scenario.Run(module, args);
    std::vector<int> heights;
    for (const Proc& proc : Procs(run)) heights.push_back(proc.height);
    EXPECT_EQ(heights, c.heights) << run.Text();
    EXPECT_TRUE(run.Has("violations=0")) << run.Text();
}

INSTANTIATE_TEST_SUITE_P(Cases, VaryHeight, ::testing::ValuesIn(kHeightCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct EditCase {
    const char* name;
    const char* config;
    bool through_plugin;
    std::vector<std::string> edits;  // between two plays of frames 0..9
    std::set<int> changed;
};

const EditCase kEditCases[] = {
    {"Range", kOwnSource, false, {"edit=5:3-4"}, {3, 4}},
    {"OneFrame", kOwnSource, false, {"edit=5:6-6"}, {6}},
    {"ToTheEnd", kOwnSource, false, {"edit=5:7"}, {7, 8, 9}},
    {"SeedZeroRestores", kOwnSource, false, {"edit=5:2-6", "edit=0:3-5"}, {2, 6}},
    {"AskedOnlyLeavesTheHostsFill", kOwnSource, false, {"edit-asked=5:3-4"}, {}},
    {"AskedOnlyReachesGetFrame", kAsksNext, false, {"edit-asked=5:3-4"}, {2, 3}},
    {"EditReachesBoth", kAsksNext, false, {"edit=5:3-4"}, {2, 3, 4}},
    {"AskedOnlyOverAnEdit", kOnlyAsked, false, {"edit=5:2-6", "edit-asked=0:3-5"}, {2, 6}},
    {"EditReachesGetFrameSized", kOwnSource, true, {"edit=5:3-4"}, {3, 4}},
    {"AskedOnlyLeavesGetFrameSized", kOwnSource, true, {"edit-asked=5:3-4"}, {}},
    {"NoisyFill", kOwnSource, false, {"noisy=1"}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {"NoisyGetFrame", kOnlyAsked, false, {"noisy=1"}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {"NoisyGetFrameSized", kOwnSource, true, {"noisy=1"}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
};

void PrintTo(const EditCase& c, std::ostream* out) { *out << c.name; }

class UpstreamEdit : public ::testing::TestWithParam<EditCase> {};

TEST_P(UpstreamEdit, ChangesExactlyTheFramesItNames) {
    const EditCase& c = GetParam();
    Scenario scenario;
    const std::string module = c.through_plugin ? scenario.AddPlugin("kelvra", 2) : "kelvra.dll";
    scenario.AddTarget("kelvra", 2);
    scenario.Configure(c.config);
    std::vector<std::string> args = {"--frames", "10", "getft", "init", "play=all"};
    args.insert(args.end(), c.edits.begin(), c.edits.end());
    args.push_back("play=all");
    const HostRun run = scenario.Run(module, args);
    EXPECT_EQ(Show(ChangedBetweenPlays(run, 10)), Show(c.changed)) << run.Text();
    EXPECT_TRUE(run.Has("violations=0")) << run.Text();
}

INSTANTIATE_TEST_SUITE_P(Cases, UpstreamEdit, ::testing::ValuesIn(kEditCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UpstreamEdit, SameSeedSameBytesInEveryRun) {
    Alone alone(kOnlyAsked);
    const std::vector<std::string> args = {"getft", "init", "proc=2", "edit=7:2-2", "proc=2", "edit=9:2-2",
                                           "proc=2", "edit=7:2-2", "proc=2", "edit=0:2-2", "proc=2"};
    const std::vector<std::string> digests = Digests(alone.Run(args));
    ASSERT_EQ(digests.size(), 5u);
    EXPECT_EQ(std::set<std::string>({digests[0], digests[1], digests[2]}).size(), 3u)
        << digests[0] << " " << digests[1] << " " << digests[2];
    EXPECT_EQ(digests[3], digests[1]) << "seed 7 again";
    EXPECT_EQ(digests[4], digests[0]) << "seed 0 is the original";
    EXPECT_EQ(Digests(alone.Run(args)), digests) << "a second run";
}

TEST(Noisy, EveryFetchDiffersUntilTurnedOff) {
    for (const char* config : {kOwnSource, kOnlyAsked}) {
        SCOPED_TRACE(config);
        Alone alone(config, std::string("Noisy") + (*config ? "Asked" : "Own"));
        const std::vector<std::string> digests = Digests(alone.Run(
            {"getft", "init", "proc=4", "noisy=1", "proc=4", "proc=4", "proc=4", "noisy=0", "proc=4"}));
        ASSERT_EQ(digests.size(), 5u);
        EXPECT_EQ(std::set<std::string>(digests.begin(), digests.begin() + 4).size(), 4u)
            << digests[0] << " " << digests[1] << " " << digests[2] << " " << digests[3];
        EXPECT_EQ(digests[4], digests[0]);
    }
}

TEST(HostWork, TakesItsTimeOutsideTheFiltersCall) {
    Alone alone("");
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    const HostRun run = alone.Run({"--host-work", "100000", "--timing", "getft", "init", "play=all"});
    QueryPerformanceCounter(&end);
    const double ms = (end.QuadPart - start.QuadPart) * 1e3 / frequency.QuadPart;
    const std::vector<Proc> procs = Procs(run);
    ASSERT_EQ(procs.size(), 10u) << run.Text();
    // A busy wait lasts at least what it is asked for, on any machine; how
    // long the filter's own call takes is the benchmark's to say, not a test's.
    EXPECT_GE(ms, 1000.0) << "ten frames of 100 ms of the host's own";
}

TEST(TargetSettings, EveryValueOfLongArraysCounts) {
    Alone alone("settings=200\n");
    // a[i] = 10 + 3i and b[i] = 5 + 7i: setting them back gives the first frame again.
    const std::vector<std::string> digests =
        Digests(alone.Run({"getft", "proc=0", "set=a:150:1", "proc=0", "set=b:199:1", "proc=0",
                           "set=a:150:460", "set=b:199:1398", "proc=0"}));
    ASSERT_EQ(digests.size(), 4u);
    EXPECT_EQ(std::set<std::string>(digests.begin(), digests.begin() + 3).size(), 3u)
        << digests[0] << " " << digests[1] << " " << digests[2];
    EXPECT_EQ(digests[3], digests[0]);
}

TEST(TargetSettings, InitLogsTheRecordsHostWordsOnlyWhenAsked) {
    for (const bool words : {true, false}) {
        Alone alone(std::string("log=1\n") + (words ? "log_words=1\n" : ""), words ? "Words" : "NoWords");
        alone.Run({"getft", "init"});
        std::vector<std::string> expected = {"getft", "init host_thread=1 settings=set"};
        if (words) expected.push_back("init-words w64=64646464 w68=68686868");
        EXPECT_EQ(alone.scenario.Log("kelvra.dll"), expected);
    }
}

}  // namespace
