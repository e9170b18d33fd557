// The same session played on the target alone and through each build must give
// the same frames, byte for byte, with the same sizes and answers.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "support/scenario.h"
#include "test_environment.h"

namespace {

using support::HostRun;
using support::Scenario;

// Frames played from one end to the other are each computed exactly once:
// forward under either schedule, backward too under the look-ahead; and under
// the look-ahead, frames played back over, just served, are served again.
enum WholeRun { kNotWhole, kForward, kBackward, kPlayedBack };

struct Session {
    const char* name;
    const char* config;
    int frames;  // 0 < frames: that many; otherwise WORKER_COUNT + frames
    std::vector<std::string> commands;
    std::vector<std::string> host_options = {};
    WholeRun whole = kNotWhole;
};

bool IsWholeRun(WholeRun whole, const std::string& mode) {
    return whole == kForward || (mode == "ahead" && (whole == kBackward || whole == kPlayedBack));
}

// Forty frames around each one: more than any fixed table of inputs holds.
const std::string kFortyNeighbours =
    "neighbors=-20,-19,-18,-17,-16,-15,-14,-13,-12,-11,-10,-9,-8,-7,-6,-5,-4,-3,-2,-1,"
    "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20\n";

const Session kSessions[] = {
    {"Forward", "", 11, {"play=0-10"}, {}, kForward},
    {"Backward", "", 11, {"play=10-0"}, {}, kBackward},
    {"RandomSeeks", "", 23, {"random=7:40"}},
    {"SameFrameTwice", "", 9, {"proc=3", "proc=3", "proc=4", "proc=4", "proc=0", "proc=0"}},
    {"FewerFramesThanWorkers", "", -1, {"play=all", "play=reverse"}},
    {"ExactlyWorkersFrames", "", 0, {"play=all", "play=reverse"}},
    {"OneMoreFrameThanWorkers", "", 1, {"play=all", "play=reverse"}},
    {"SettingsWithUpdate", "", 12,
     {"play=0-2", "set=a:0:55", "update", "play=3-8", "set=b:1:-4", "update=9", "play=11-0"}},
    {"SettingsWithoutUpdate", "callbacks=proc,init,exit\n", 12,
     {"play=0-2", "set=a:0:55", "play=3-8", "set=b:1:-4", "play=11-0"}},
    {"Neighbours", "neighbors=-1,1,-20,50\n", 10, {"play=0-9", "random=3:10"}},
    {"ResultInSpare", "spare=1\n", 10, {"play=0-9", "play=5-9"}},
    {"ResultResized", "resize=1\n", 10, {"play=0-9"}},
    {"ResizedInSpare", "resize=1\nspare=1\n", 10, {"play=0-9", "play=9-0"}},
    {"SomeFramesFail", "fail_every=3\n", 13, {"play=0-12", "play=12-0"}},
    {"PrivateStateFromSettings", "state=1\n", 12,
     {"play=0-4", "set=a:0:-9", "update", "play=5-11", "set=b:0:100", "update", "random=5:12"}},
    {"SourceGrowsTallerThanSlots", "", 12, {"play=0-3", "max=64x40", "size=64x40", "play=4-11"}},
    {"RowBytesChange", "", 12, {"play=0-3", "rowbytes=512", "play=4-9", "rowbytes=128", "play=0-11"}},
    {"FramesAfterExit", "", 10, {"play=0-3", "exit", "play=4-9"}},
    {"BackwardLong", "", 21, {"play=20-0"}, {}, kBackward},
    {"AlternatingDirection", "", 16,
     {"play=0-6", "play=5-1", "play=2-9", "play=8-3", "play=4-15", "play=14-10", "play=11-12"}},
    {"SeekThenPlay", "", 30,
     {"proc=20", "play=3-12", "proc=25", "play=24-14", "proc=2", "play=3-9", "proc=29", "play=0-4"}},
    // Short plays, each after a seek: the old run's queued frames are withdrawn at it.
    {"ShortPlaysAfterSeeks", "", 40, {"play=2-7", "play=30-35", "play=14-9", "play=38-33", "play=20-25", "play=19-26"}},
    // Every second and third frame, either way: runs of that stride.
    {"EverySecondFrame", "", 40, {"proc=1", "proc=3", "proc=5", "proc=7", "proc=9", "proc=11", "proc=13", "proc=15",
                                  "proc=17", "proc=19", "proc=21", "proc=22", "proc=24", "proc=26"}},
    {"EveryThirdBackward", "", 40, {"proc=38", "proc=35", "proc=32", "proc=29", "proc=26", "proc=23", "proc=20",
                                    "proc=17", "proc=14", "proc=11", "proc=8", "proc=5", "proc=2"}},
    {"StridesWithNeighbours", "neighbors=-1,1\n", 40, {"proc=0", "proc=2", "proc=4", "proc=6", "proc=8", "proc=10",
                                                       "proc=30", "proc=27", "proc=24", "proc=21", "proc=18"}},
    {"StepsThatVary", "", 40, {"proc=0", "proc=1", "proc=3", "proc=4", "proc=6", "proc=8", "proc=10", "proc=11",
                               "proc=14", "proc=17", "proc=20", "proc=22", "proc=23", "proc=24"}},
    {"ShortPlaysWithNeighbours", "neighbors=-1,1\n", 40, {"play=2-7", "play=30-35", "play=14-9", "play=38-33"}},
    {"NeighboursBackward", "neighbors=-1,1,2\n", 14, {"play=13-0", "play=0-13"}},
    {"FailingWithSeeks", "fail_every=3\n", 13, {"proc=3", "proc=1", "proc=4", "random=11:40", "play=12-0"}},
    {"NegativeFrameAfterPlay", "", 10, {"proc=0", "proc=9", "proc=-1", "play=0-3", "proc=-1", "proc=1"}},
    // Frames before the clip, -2 among them: each has its source, alone and through the plug-in.
    {"FramesBeforeTheClip", "", 10, {"proc=-2", "proc=-3", "play=0-3", "proc=-2", "proc=1"}},
    {"ManySettings", "settings=150\n", 12,
     {"play=0-3", "set=a:149:7", "update", "play=4-8", "set=b:120:-3", "update", "play=11-0"}},
    {"ManySettingsWithoutUpdate", "settings=150\ncallbacks=proc,init,exit\n", 12,
     {"play=0-3", "set=a:149:7", "play=4-8", "set=b:120:-3", "play=11-0"}},
    {"HeightsDifferByFrame", "", 13, {"play=0-12", "random=4:20", "play=12-0"}, {"--vary-height"}},
    {"HeightsDifferResized", "resize=1\nspare=1\n", 13, {"play=0-12", "play=12-0"}, {"--vary-height"}},
    // The host lets the picture outgrow its maximum, and says so by an update.
    {"SourceTallerThanTheMaximum", "", 12, {"play=0-3", "size=64x40", "update", "play=4-11", "play=11-0"}},
    {"TemporalWithAReservedCache", "reserve=4\nneighbors=-1,1\n", 16,
     {"play=0-15", "play=15-0", "random=9:30"}, {"--reserved-cache"}},
    {"TemporalSpareWithAReservedCache", "reserve=4\nneighbors=-2,-1,1\nspare=1\n", 16,
     {"play=0-15", "play=15-0", "random=2:20"}, {"--reserved-cache"}},
    // A filter that reads its neighbours and never asks the host to keep
    // them relies on what the host keeps unasked.
    {"TemporalUnreservedWithAReservedCache", "neighbors=-1,1\n", 16,
     {"play=0-15", "play=15-0", "random=9:30"}, {"--reserved-cache"}},
    {"SeveralUpdatesInOneCall", "state=1\nneighbors=-1\n", 12,
     {"play=0-3", "in-service=update:3,update:5@2", "play=4-11"}},
    // Temporal filters: the frame before, after or both, read all through the work.
    {"NeighbourBeforeForward", "neighbors=-1\n", 14, {"play=0-13"}, {}, kForward},
    {"NeighbourBeforeBackward", "neighbors=-1\n", 14, {"play=13-0"}, {}, kBackward},
    {"NeighbourAfterForward", "neighbors=1\n", 14, {"play=0-13"}, {}, kForward},
    {"NeighbourAfterBackward", "neighbors=1\n", 14, {"play=13-0"}, {}, kBackward},
    {"NeighboursBothForward", "neighbors=-1,1\n", 14, {"play=0-13"}, {}, kForward},
    {"NeighboursBothBackward", "neighbors=-1,1\n", 14, {"play=13-0"}, {}, kBackward},
    {"NeighboursInSpare", "neighbors=-1,1\nspare=1\n", 14, {"play=0-13", "play=13-0", "random=4:20"}},
    {"NeighboursResized", "neighbors=-1,1\nresize=1\n", 14, {"play=0-13", "play=13-0"}},
    {"NeighboursFailing", "neighbors=-1,1\nfail_every=3\n", 14, {"play=0-13", "play=13-0", "random=6:20"}},
    {"NeighboursWithSettings", "neighbors=-2,1\ncallbacks=proc,init,exit\n", 14,
     {"play=0-5", "set=a:0:55", "play=6-13", "play=13-0"}},
    {"NeighboursAtTheClipsEnds", "neighbors=-3,3\n", 5, {"play=0-4", "play=4-0", "random=8:12"}},
    {"FortyNeighboursForward", kFortyNeighbours.c_str(), 16, {"play=0-15"}, {}, kForward},
    // Back over the ten frames just served: none computed again.
    {"PlayedBackOverWhatWasServed", "", 16, {"play=0-15", "play=14-6"}, {}, kPlayedBack},
    {"NeighboursPlayedBack", "neighbors=-1,1\n", 16, {"play=15-0", "play=1-9"}, {}, kPlayedBack},
    // A filter that writes into the images of the frames it reads, once its
    // own is made: every later frame still reads the host's bytes.
    {"NeighboursWrittenIntoForward", "neighbors=-1,1\nwrite_neighbors=1\n", 30, {"play=0-29"}, {}, kForward},
    {"NeighboursWrittenIntoBackward", "neighbors=-1,1\nwrite_neighbors=1\n", 30, {"play=29-0"}, {}, kBackward},
    {"NeighboursWrittenIntoWithSeeks", "neighbors=-2,-1,1\nwrite_neighbors=1\n", 30,
     {"play=0-14", "random=5:30", "play=29-15", "play=14-20"}},
    // A copy that asks for a frame the host thread has not fetched waits for
    // the next call: here that call comes with a smaller picture or rows.
    {"RowBytesShrinkWhileACopyWaits", "neighbors=-1,30\n", 12,
     {"play=0-5", "rowbytes=128", "play=6-11", "play=11-0"}, {"--row-bytes", "512"}},
    {"SizeShrinksWhileACopyWaits", "neighbors=-1,30\n", 12,
     {"play=0-5", "max=64x8", "size=64x8", "play=6-11", "play=11-0"}},
    // The same with the maximum unchanged: a picture taller than it, then
    // smaller, and no change of geometry the proxy could see but the height.
    {"TallerThanItsMaximumThenSmaller", "neighbors=-1,30\n", 12,
     {"size=64x48", "play=0-5", "size=64x8", "play=6-11", "play=11-0"}},
    // Asked a second time after the rows shrank, then the exit comes.
    {"ExitWhileACopyWaits", "neighbors=30,31\n", 12, {"play=0-5", "rowbytes=128", "proc=6"},
     {"--row-bytes", "512"}},
    // A system without WaitOnAddress: every wait of the channel is on events.
    {"WithoutWaitOnAddress", "state=1\nneighbors=-1,1\n", 12,
     {"play=0-5", "set=a:0:9", "update", "play=11-0", "random=3:10"}, {"--hide", "WaitOnAddress"}},
    // A filter that reads its neighbours down to the picture's maximum finds
    // zeros past their rows, as in the host's fresh images after the rows
    // shrank, and not the wider images the proxy's buffers held before.
    {"NeighboursReadPastTheirRowsAfterTheRowsShrink", "neighbors=-1,1\nread_past_rows=1\n", 24,
     {"play=0-11", "rowbytes=256", "play=12-23", "play=23-0"},
     {"--size", "64x16", "--max", "64x24", "--row-bytes", "512"}},
    // And one that writes there too: a copy shared again holds zeros past
    // its rows, not what the filter before wrote.
    {"NeighboursWrittenPastTheirRowsForward", "neighbors=-1,1\nread_past_rows=1\nwrite_past_rows=1\n", 30,
     {"play=0-29"}, {"--size", "64x16", "--max", "64x24"}, kForward},
    {"NeighboursWrittenPastTheirRowsBackward", "neighbors=-1,1\nread_past_rows=1\nwrite_past_rows=1\n", 30,
     {"play=29-0"}, {"--size", "64x16", "--max", "64x24"}, kBackward},
};

struct Case {
    const Session* session;
    test_environment::Build build;
    const char* mode;
};

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (const char* mode : {"ahead", "batch"})
        for (const Session& session : kSessions)
            for (const auto& build : test_environment::kBuilds) cases.push_back({&session, build, mode});
    return cases;
}

std::vector<std::string> Args(const Case& c) {
    const int frames = c.session->frames > 0 ? c.session->frames : c.build.workers + c.session->frames;
    std::vector<std::string> args = c.session->host_options;
    for (const std::string& arg : {std::string("--frames"), std::to_string(frames), std::string("getft"),
                                   std::string("init")})
        args.push_back(arg);
    args.insert(args.end(), c.session->commands.begin(), c.session->commands.end());
    args.push_back("exit");
    return args;
}

int ProcCalls(const Scenario& scenario, const std::string& module) {
    int calls = 0;
    for (const std::string& line : scenario.Log(module)) calls += line.rfind("proc ", 0) == 0;
    return calls;
}

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.session->name << " on " << c.build.target << " x" << c.build.workers << " " << c.mode;
}

class IdenticalOutput : public ::testing::TestWithParam<Case> {};

TEST_P(IdenticalOutput, SameFramesAsTheTargetAlone) {
    const Case& c = GetParam();
    const std::string target = c.build.target;
    Scenario scenario;
    const std::string plugin = scenario.AddPlugin(target, c.build.workers);
    scenario.AddTarget(target, c.build.workers);
    scenario.Configure(std::string("log=1\n") + c.session->config);
    scenario.ChooseSchedule(plugin, c.mode);

    const HostRun alone = scenario.Run(target + ".dll", Args(c));
    const int alone_calls = ProcCalls(scenario, target + ".dll");
    for (int n = 1; n <= c.build.workers; ++n)
        DeleteFileA((scenario.dir() + "\\" + target + (n == 1 ? "" : "-" + std::to_string(n)) + ".dll.log").c_str());
    const HostRun proxied = scenario.Run(plugin, Args(c));

    ASSERT_EQ(alone.exit_code, 0u) << alone.Text();
    ASSERT_EQ(proxied.exit_code, 0u) << proxied.Text();
    EXPECT_FALSE(proxied.message.present) << proxied.message.text;
    const auto expected = alone.Lines("proc ");
    const auto actual = proxied.Lines("proc ");
    ASSERT_EQ(actual.size(), expected.size()) << proxied.Text();
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(actual[i], expected[i]) << "call " << i;
    EXPECT_TRUE(proxied.Has("violations=0")) << proxied.Text();

    if (IsWholeRun(c.session->whole, c.mode)) {
        // Every frame computed exactly once: hits never run the target, which
        // alone computes every frame asked for.
        int proxied_calls = ProcCalls(scenario, target + ".dll");
        for (int n = 2; n <= c.build.workers; ++n)
            proxied_calls += ProcCalls(scenario, target + "-" + std::to_string(n) + ".dll");
        EXPECT_EQ(alone_calls, static_cast<int>(expected.size()));
        if (c.session->whole != kPlayedBack) EXPECT_EQ(alone_calls, c.session->frames);
        EXPECT_EQ(proxied_calls, c.session->frames);
    }
}

INSTANTIATE_TEST_SUITE_P(Sessions, IdenticalOutput, ::testing::ValuesIn(AllCases()),
                         [](const auto& info) {
                             return std::string(info.param.session->name) + "_" +
                                    info.param.build.target + "_x" +
                                    std::to_string(info.param.build.workers) + "_" + info.param.mode;
                         });


// A chain of two filters: dunmoss, whose output is kelvra's source. Played on
// the two filters alone and with either or both behind a plug-in of its own,
// on a host that fills every work image and on one that skips a table's that
// fills its own: the same frames, and in a whole run under the look-ahead a
// plug-in's level computes each frame once, although the filling host asks
// for each of dunmoss's frames twice.
namespace chain {

struct ChainSession {
    const char* name;
    const char* config;
    int frames;
    std::vector<std::string> commands;
    std::vector<std::string> host_options = {};
    WholeRun whole = kNotWhole;
};

const ChainSession kChainSessions[] = {
    {"Forward", "", 30, {"play=0-29"}, {}, kForward},
    {"Backward", "", 30, {"play=29-0"}, {}, kBackward},
    {"NeighboursForward", "neighbors=-1,1\n", 30, {"play=0-29"}, {}, kForward},
    {"NeighboursBackward", "neighbors=-1,1\n", 30, {"play=29-0"}, {}, kBackward},
    {"UpstreamNeighbours", "dunmoss:neighbors=-2,1\n", 24, {"play=0-23", "play=23-0"}},
    {"SeeksAndRuns", "", 30, {"random=5:20", "play=3-20", "proc=25", "play=24-10", "random=9:10"}},
    {"TurnsWithinTheWindow", "", 24, {"play=0-12", "play=11-4", "play=5-23", "play=22-15"}},
    {"UpstreamSettingsWithUpdate", "", 20, {"play=0-6", "up:set=a:0:55", "up:update", "play=7-19", "play=19-8"}},
    {"UpstreamSettingsWithoutUpdate", "", 20, {"play=0-6", "up:set=b:1:-4", "play=7-19", "play=19-8"}},
    {"DownstreamSettings", "", 20, {"play=0-6", "set=a:0:55", "update", "play=7-19", "play=19-8"}},
    {"UnreportedEdit", "neighbors=-1\n", 24, {"play=0-9", "edit=3:12-15", "play=10-23", "play=23-0"}},
    {"UpstreamResizesAndFails", "dunmoss:resize=1\ndunmoss:fail_every=4\n", 16, {"play=0-15", "play=15-0"}},
    {"HeightsDiffer", "neighbors=-1\n", 16, {"play=0-15", "random=4:10"}, {"--vary-height"}},
};

// Workers of each level's plug-in; 0 for the filter alone.
struct Pair {
    const char* name;
    int upstream, downstream;
};
const Pair kPairs[] = {{"x2x2", 2, 2}, {"x4x4", 4, 4}, {"x2x4", 2, 4}, {"x4Alone", 4, 0}, {"AloneX4", 0, 4}};

struct HostKind {
    const char* name;
    std::vector<std::string> options;
};
const HostKind kHostKinds[] = {{"Filling", {"--always-fill"}}, {"Skipping", {}}};

struct ChainCase {
    const ChainSession* session;
    const Pair* pair;
    const HostKind* host;
    const char* mode;
};

std::vector<ChainCase> AllChainCases() {
    std::vector<ChainCase> cases;
    for (const char* mode : {"ahead", "batch"})
        for (const ChainSession& session : kChainSessions)
            for (const Pair& pair : kPairs)
                for (const HostKind& host : kHostKinds)
                    // The batch, with its own tests, once.
                    if (std::string(mode) == "ahead" || std::string(pair.name) == "x4x4")
                        cases.push_back({&session, &pair, &host, mode});
    return cases;
}

void PrintTo(const ChainCase& c, std::ostream* out) {
    *out << c.session->name << " on " << c.pair->name << " " << c.host->name << " " << c.mode;
}

std::string Module(const std::string& target, int workers) {
    return workers == 0 ? target + ".dll" : "tandrel-" + target + "-x" + std::to_string(workers) + ".auf";
}

std::vector<std::string> ChainArgs(const ChainCase& c, const std::string& upstream) {
    std::vector<std::string> args = c.session->host_options;
    args.insert(args.end(), c.host->options.begin(), c.host->options.end());
    args.insert(args.end(), {"--upstream", upstream, "--frames", std::to_string(c.session->frames), "up:getft",
                             "up:init", "getft", "init"});
    args.insert(args.end(), c.session->commands.begin(), c.session->commands.end());
    args.insert(args.end(), {"exit", "up:exit"});
    return args;
}

// Frames a level's modules computed, by their logs, each module's proc
// lines into shown; the logs go after.
int LevelProcCalls(const Scenario& scenario, const std::string& target, int modules, std::string* shown = nullptr) {
    int calls = 0;
    for (int n = 1; n <= modules; ++n) {
        const std::string file = target + (n == 1 ? "" : "-" + std::to_string(n)) + ".dll";
        calls += ProcCalls(scenario, file);
        if (shown != nullptr) {
            *shown += "\n" + file + ":";
            for (const std::string& line : scenario.Log(file))
                if (line.rfind("proc ", 0) == 0) *shown += "\n  " + line;
        }
        DeleteFileA((scenario.dir() + "\\" + file + ".log").c_str());
    }
    return calls;
}

class ChainIdenticalOutput : public ::testing::TestWithParam<ChainCase> {};

TEST_P(ChainIdenticalOutput, SameFramesAsTheFiltersAlone) {
    const ChainCase& c = GetParam();
    Scenario scenario;
    const int up_modules = std::max(c.pair->upstream, 1), down_modules = std::max(c.pair->downstream, 1);
    scenario.AddTarget("dunmoss", up_modules);
    scenario.AddTarget("kelvra", down_modules);
    for (const auto& [target, workers] : {std::pair<std::string, int>{"dunmoss", c.pair->upstream},
                                          std::pair<std::string, int>{"kelvra", c.pair->downstream}}) {
        if (workers == 0) continue;
        // The downstream filter's inputs change with every change upstream,
        // unreported to it: the batch too proves them.
        scenario.WriteSettings(scenario.AddPlugin(target, workers),
                               std::string("[schedule]\nmode=") + c.mode + "\n[cache]\nverify=1\n");
    }
    scenario.Configure(std::string("log=1\n") + c.session->config);

    const HostRun alone = scenario.Run("kelvra.dll", ChainArgs(c, "dunmoss.dll"));
    LevelProcCalls(scenario, "dunmoss", up_modules);
    LevelProcCalls(scenario, "kelvra", down_modules);
    const HostRun proxied =
        scenario.Run(Module("kelvra", c.pair->downstream), ChainArgs(c, Module("dunmoss", c.pair->upstream)));

    ASSERT_EQ(alone.exit_code, 0u) << alone.Text();
    ASSERT_EQ(proxied.exit_code, 0u) << proxied.Text();
    EXPECT_FALSE(proxied.message.present) << proxied.message.text;
    const auto expected = alone.Lines("proc ");
    const auto actual = proxied.Lines("proc ");
    ASSERT_EQ(actual.size(), expected.size()) << proxied.Text();
    ASSERT_FALSE(actual.empty()) << proxied.Text();
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(actual[i], expected[i]) << "call " << i;
    EXPECT_TRUE(proxied.Has("violations=0")) << proxied.Text();

    if (IsWholeRun(c.session->whole, c.mode) && std::string(c.mode) == "ahead") {
        std::string up_frames, down_frames;
        const int up_calls = LevelProcCalls(scenario, "dunmoss", up_modules, &up_frames);
        const int down_calls = LevelProcCalls(scenario, "kelvra", down_modules, &down_frames);
        if (c.pair->upstream > 0)
            EXPECT_EQ(up_calls, c.session->frames) << "dunmoss's frames computed:" << up_frames << "\n"
                                                   << proxied.Text();
        if (c.pair->downstream > 0)
            EXPECT_EQ(down_calls, c.session->frames) << "kelvra's frames computed:" << down_frames << "\n"
                                                     << proxied.Text();
    }
}

INSTANTIATE_TEST_SUITE_P(Chains, ChainIdenticalOutput, ::testing::ValuesIn(AllChainCases()), [](const auto& info) {
    return std::string(info.param.session->name) + "_" + info.param.pair->name + "_" + info.param.host->name + "_" +
           info.param.mode;
});

}  // namespace chain

}  // namespace
