// The reference host as a stricter host than most: images that last only
// until the call that got them returns, a frame cache that keeps only what
// was reserved, frames of their own heights, edits upstream of the filter, a
// noisy input, work of its own, a cost for every frame it does not hold and a
// module it can unload; and what the stand-in target folds into its output.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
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

// A filter that reads its first neighbour's image of the previous call again.
constexpr char kStaleReader[] = "neighbors=-1\nstale_read=1\n";

struct LifetimeCase {
    const char* name;
    std::vector<std::string> options;
    bool dies;
};

const LifetimeCase kLifetimeCases[] = {
    {"Default", {}, true},
    {"ReservedCache", {"--reserved-cache"}, true},
    {"LastingImages", {"--lasting-images"}, false},
    {"LastingImagesInTheReservedCache", {"--lasting-images", "--reserved-cache"}, false},
};

void PrintTo(const LifetimeCase& c, std::ostream* out) { *out << c.name; }

class ImageLifetime : public ::testing::TestWithParam<LifetimeCase> {};

TEST_P(ImageLifetime, AnImageFromAnEarlierCallIsUnreadableUnlessImagesLast) {
    const LifetimeCase& c = GetParam();
    Alone alone(kStaleReader);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--frames", "10", "getft", "init", "play=0-3", "exit"});
    const HostRun run = alone.Run(args);
    const std::vector<Proc> procs = Procs(run);
    if (c.dies) {
        EXPECT_EQ(run.exit_code, static_cast<unsigned long>(EXCEPTION_ACCESS_VIOLATION)) << run.Text();
        // Frame 0 had nothing to read again; frame 1 reads frame 0's neighbour.
        ASSERT_EQ(procs.size(), 1u) << run.Text();
        EXPECT_EQ(procs[0].frame, 0) << run.Text();
        const std::vector<std::string> faults = run.Lines("fault code=0xc0000005 read=");
        ASSERT_EQ(faults.size(), 1u) << run.Text();
        EXPECT_NE(faults[0].find(" thread=host"), std::string::npos) << faults[0];
    } else {
        EXPECT_EQ(run.exit_code, 0u) << run.Text();
        EXPECT_EQ(procs.size(), 4u) << run.Text();
        EXPECT_TRUE(run.Lines("fault").empty()) << run.Text();
        EXPECT_TRUE(run.Has("violations=0")) << run.Text();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageLifetime, ::testing::ValuesIn(kLifetimeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImageLifetime, ACopyHoldsTheFramesBytesWhileTheCallLasts) {
    // Neighbours on both sides and frames of their own heights, read during the call.
    Alone alone("neighbors=-1,1\n");
    const std::vector<std::string> play = {"--vary-height", "--frames", "8", "getft", "init", "play=all",
                                           "play=reverse"};
    std::vector<std::string> lasting = play;
    lasting.insert(lasting.begin(), "--lasting-images");
    const HostRun strict_run = alone.Run(play), lasting_run = alone.Run(lasting);
    const std::vector<std::string> strict = Digests(strict_run);
    EXPECT_EQ(strict.size(), 16u) << strict_run.Text();
    EXPECT_EQ(strict, Digests(lasting_run)) << strict_run.Text() << lasting_run.Text();
    EXPECT_TRUE(strict_run.Has("violations=0")) << strict_run.Text();
}

struct RenderCase {
    const char* name;
    const char* config;
    std::vector<std::string> commands;  // on a clip of 10 frames
    unsigned fetches, renders;
};

// Worked out by hand. The host holds the most recently fetched distinct
// frames, as many as the last reserve (4 before any); the target alone has
// each proc's frame fetched by the host's fill, then asks for its
// neighbours, then reserves.
const RenderCase kRenderCases[] = {
    // 0: 0 (-1 is 0, held); 1: 1 (0 held); then f evicts f-1, so f-1 again.
    {"ReserveTwoForward", "neighbors=-1\nreserve=2\n", {"play=0-5"}, 12, 1 + 1 + 2 * 4},
    // Three held: f-1 is still there.
    {"ReserveThreeForward", "neighbors=-1\nreserve=3\n", {"play=0-5"}, 12, 6},
    // One held: from frame 1 on, f and f-1 both.
    {"ReserveOneForward", "neighbors=-1\nreserve=1\n", {"play=0-5"}, 12, 1 + 2 * 5},
    // Four held by default.
    {"NoReserveForward", "neighbors=-1\n", {"play=0-5"}, 12, 6},
    // 5 and 4 at the start; then f is held and only f-1 is new; 0's -1 is 0.
    {"NoReserveBackward", "neighbors=-1\n", {"play=5-0"}, 12, 6},
    // 9: 9, 8 (10 is 9); 0: 0 (-1 is 0), 1.
    {"OutsideTheClipIsItsEnd", "neighbors=-1,1\n", {"proc=9", "proc=0"}, 6, 4},
    // No fill of the host's own: only what it asks for; the second play is all held.
    {"FillingItself", kOnlyAsked, {"play=0-3", "play=0-3"}, 8, 4},
    // An edit drops what the host held, wherever it is.
    {"AfterAnEdit", kOwnSource, {"proc=2", "proc=2", "edit=5:7", "proc=2", "proc=2"}, 4, 2},
};

void PrintTo(const RenderCase& c, std::ostream* out) { *out << c.name; }

class RenderCount : public ::testing::TestWithParam<RenderCase> {};

TEST_P(RenderCount, CountsEveryFetchOfAFrameTheHostDoesNotHold) {
    const RenderCase& c = GetParam();
    Alone alone(c.config);
    const std::string expected = "fetches=" + std::to_string(c.fetches) + " renders=" + std::to_string(c.renders);
    for (const std::vector<std::string>& cost : {std::vector<std::string>{}, {"--render-cost", "50"}}) {
        std::vector<std::string> args = cost;
        args.insert(args.end(), {"--frames", "10", "getft", "init"});
        args.insert(args.end(), c.commands.begin(), c.commands.end());
        const HostRun run = alone.Run(args);
        SCOPED_TRACE(cost.empty() ? "without a cost" : "with a cost");
        ASSERT_GE(run.lines.size(), 2u) << run.Text();
        EXPECT_EQ(run.lines[run.lines.size() - 2], expected) << run.Text();
        EXPECT_EQ(run.lines.back(), "violations=0") << run.Text();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RenderCount, ::testing::ValuesIn(kRenderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RenderCost, IsSpentInsideTheCallThatFetches) {
    Alone alone("neighbors=-1\nreserve=1\n");
    const HostRun run = alone.Run({"--render-cost", "20000", "--timing", "--frames", "10", "getft", "init", "play=0-5"});
    ASSERT_TRUE(run.Has("fetches=12 renders=11")) << run.Text();
    double total_us = 0;
    for (const Proc& proc : Procs(run)) total_us += proc.us;
    // A busy wait lasts at least what it is asked for, on any machine: a lower bound only.
    EXPECT_GE(total_us, 11 * 20000.0) << run.Text();
}

struct UnloadCase {
    const char* name;
    bool through_plugin;
    const char* after;  // the command after unload
};

const UnloadCase kUnloadCases[] = {
    {"Proc", false, "proc=1"},         {"Play", false, "play=0-2"}, {"Init", false, "init"},
    {"Exit", false, "exit"},           {"Update", false, "update"}, {"Relay", false, "relay=1"},
    {"GetFilterTable", false, "getft"}, {"UnloadAgain", false, "unload"},
    {"PluginAfterItsExit", true, "proc=1"},
};

void PrintTo(const UnloadCase& c, std::ostream* out) { *out << c.name; }

class Unload : public ::testing::TestWithParam<UnloadCase> {};

TEST_P(Unload, LaterCallsIntoTheModuleAreRefused) {
    const UnloadCase& c = GetParam();
    Scenario scenario;
    const std::string module = c.through_plugin ? scenario.AddPlugin("kelvra", 4) : "kelvra.dll";
    scenario.AddTarget("kelvra", 4);
    scenario.Configure(kOwnSource);
    // The plug-in's exit ends its workers: nothing of it runs when it goes.
    const HostRun run = scenario.Run(module, {"--frames", "10", "getft", "init", "play=0-5", "exit", "unload",
                                              "sleep=100", c.after, "loaded=" + module});
    EXPECT_EQ(run.exit_code, 0u) << run.Text();
    EXPECT_TRUE(run.Has("unload ret=1")) << run.Text();
    EXPECT_EQ(run.Lines("error").size(), 1u) << run.Text();
    EXPECT_TRUE(run.Has("error unloaded")) << run.Text();
    EXPECT_TRUE(run.Has("loaded " + module + "=0")) << run.Text();
    EXPECT_EQ(Procs(run).size(), 6u) << run.Text();
    EXPECT_TRUE(run.Has("violations=0")) << run.Text();
}

INSTANTIATE_TEST_SUITE_P(Cases, Unload, ::testing::ValuesIn(kUnloadCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Reload, LoadsTheFreedModuleAgainAndItsTableCallIsAFirstOne) {
    Alone alone("log=1\n");
    const HostRun run = alone.Run({"--frames", "10", "getft", "init", "play=0-2", "unload", "reload", "getft", "init",
                                   "play=0-2"});
    EXPECT_TRUE(run.Has("reload ret=1")) << run.Text();
    EXPECT_TRUE(run.Lines("error").empty()) << run.Text();
    EXPECT_EQ(run.Lines("getft flags=").size(), 2u) << run.Text();
    EXPECT_TRUE(run.Lines("getft again").empty()) << run.Text();
    EXPECT_EQ(Procs(run).size(), 6u) << run.Text();
    const std::vector<std::string> log = alone.scenario.Log("kelvra.dll");
    EXPECT_EQ(std::count(log.begin(), log.end(), "getft"), 2) << "the module's own entry, each load";

    const HostRun loaded = alone.Run({"getft", "reload", "getft"});
    EXPECT_TRUE(loaded.Has("error reload while loaded")) << loaded.Text();
    EXPECT_TRUE(loaded.Has("getft again table=set")) << "still the first load\n" << loaded.Text();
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
