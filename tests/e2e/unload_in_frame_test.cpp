// A host that frees the plug-in without the filter's exit while a copy's
// frame is in work that needs the loader lock, holds the heap's lock, or is
// far slower than the others, or with a filter whose exit waits for a thread
// of its own: the FreeLibrary returns at once, as the filter alone's does,
// nothing is ended inside the filter, every module goes once the frame ends,
// and the reload, whether it comes before or after, plays the filter alone's
// frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/paths.h"
#include "support/scenario.h"

namespace {

using support::HostRun;
using support::Scenario;

constexpr char kPlugin[] = "tandrel-kelvra-x4.auf";
constexpr int kWorkers = 4;

std::string CopyName(int n) { return "kelvra-" + std::to_string(n) + ".dll"; }

std::string EveryModule() {
    std::string names = kPlugin;
    names += ",kelvra.dll";
    for (int n = 2; n <= kWorkers; ++n) names += "," + CopyName(n);
    return names;
}

// The host went on to its last command: no box, no fault, no refused command.
void ExpectEndedCleanly(const HostRun& run) {
    EXPECT_EQ(run.exit_code, 0u) << run.Text();
    EXPECT_FALSE(run.message.present) << run.message.text;
    EXPECT_TRUE(run.Lines("fault").empty()) << run.Text();
    EXPECT_TRUE(run.Lines("error").empty()) << run.Text();
}

// The same session played by the filter alone gives the same frames.
void ExpectTheFilterAlonesFrames(const Scenario& scenario, const std::vector<std::string>& session,
                                 const HostRun& run) {
    const HostRun alone = scenario.Run("kelvra.dll", session);
    ASSERT_FALSE(alone.Lines("proc ").empty()) << alone.Text();
    EXPECT_EQ(run.Lines("proc "), alone.Lines("proc ")) << run.Text();
}

struct UnloadCase {
    const char* name;
    // The target's: from frame 12 on, the frames the copies compute ahead as
    // the first load's last call returns, each is what the name says.
    const char* config;
    bool slow_frames;  // a copy is inside one of them at the unload
};

const UnloadCase kCases[] = {
    {"ExitWaitsForAThreadOfItsOwn", "helper_thread=1\n", false},
    {"AFrameNeedsTheLoaderLock", "slow_from=12\nslow_ms=300\nslow_loader_lock=1\n", true},
    // Past a second, and with the heap's lock for all but its first half second.
    {"AFrameHoldsTheHeapLockPastASecond", "slow_from=12\nslow_ms=2500\nslow_heap_lock_ms=2000\n", true},
    {"AFrameFarSlowerThanTheMean", "slow_from=12\nslow_ms=1500\n", true},
};

struct Param {
    UnloadCase c;
    // The reload comes at once, while the first load's frame is in work.
    bool at_once;
};

void PrintTo(const Param& p, std::ostream* out) { *out << p.c.name << (p.at_once ? "ReloadAtOnce" : "ReloadAfter"); }

std::vector<Param> Params() {
    std::vector<Param> params;
    for (const UnloadCase& c : kCases)
        for (bool at_once : {false, true}) params.push_back({c, at_once});
    return params;
}

// Frames begun in the first load (before the second getft) and never ended there or after.
int FramesCutOff(const std::vector<std::string>& log) {
    int cut_off = 0;
    for (const std::string& line : log) {
        if (line.rfind("proc frame=", 0) == 0) ++cut_off;
        if (line.rfind("proc-end frame=", 0) == 0) --cut_off;
    }
    return cut_off;
}

int SlowFramesInFirstLoad(const std::vector<std::string>& log) {
    const auto second_load = std::find(std::find(log.begin(), log.end(), "getft") + 1, log.end(), "getft");
    return static_cast<int>(std::count_if(log.begin(), second_load,
                                          [](const std::string& line) { return line.rfind("slow frame=", 0) == 0; }));
}

int ReportBlocks(const Scenario& scenario) {
    int blocks = 0;
    for (const std::string& line : support::ReadLines(scenario.dir() + "\\tandrel-kelvra-x4.log"))
        if (line.rfind("== session report ", 0) == 0) ++blocks;
    return blocks;
}

class UnloadInAFrame : public ::testing::TestWithParam<Param> {};

TEST_P(UnloadInAFrame, TheUnloadReturnsEveryModuleGoesAndTheReloadPlaysTheFiltersFrames) {
    const Param& p = GetParam();
    std::string name = std::string("UnloadInFrame_") + p.c.name + (p.at_once ? "_AtOnce" : "_After");
    Scenario scenario(name);
    scenario.AddPlugin("kelvra", kWorkers);
    scenario.AddTarget("kelvra", kWorkers);
    scenario.Configure(std::string("log=1\nwork=1500\n") + p.c.config);
    scenario.WriteSettings(kPlugin, "[schedule]\nmode=ahead\n[report]\nfile=1\n");
    std::vector<std::string> session = {"--frames", "30", "getft", "init", "play=0-11", "unload"};
    if (!p.at_once) session.push_back("await-unloaded=" + EveryModule());
    // Backward: no frame from 12 on is handed out again.
    session.insert(session.end(), {"reload", "getft", "init", "play=11-0", "play=3-7", "exit", "unload",
                                   "await-unloaded=" + EveryModule()});
    const HostRun run = scenario.Run(kPlugin, session);
    ExpectEndedCleanly(run);
    EXPECT_EQ(run.Lines("unload ret="), (std::vector<std::string>{"unload ret=1", "unload ret=1"})) << run.Text();
    EXPECT_TRUE(run.Has("reload ret=1")) << run.Text();
    EXPECT_TRUE(run.Has("exit ret=1")) << run.Text();
    const std::vector<std::string> loaded = run.Lines("loaded ");
    ASSERT_EQ(loaded.size(), (p.at_once ? 1u : 2u) * (kWorkers + 1)) << run.Text();
    for (const std::string& line : loaded) EXPECT_EQ(line.substr(line.size() - 2), "=0") << run.Text();

    int slow = 0;
    for (int n = 2; n <= kWorkers; ++n) {
        const std::vector<std::string> log = scenario.Log(CopyName(n));
        EXPECT_EQ(FramesCutOff(log), 0) << CopyName(n) << ": a frame was ended inside the filter";
        slow += SlowFramesInFirstLoad(log);
    }
    if (p.c.slow_frames) EXPECT_GE(slow, 1) << "no copy was in a slow frame at the unload";
    // The first load's, written as its modules went, unless the reload came
    // first and went on with it; and the second's at its exit.
    const int blocks = ReportBlocks(scenario);
    if (p.at_once) EXPECT_TRUE(blocks == 1 || blocks == 2) << blocks;
    else EXPECT_EQ(blocks, 2);

    const HostRun alone = scenario.Run("kelvra.dll", session);
    ASSERT_EQ(alone.exit_code, 0u) << alone.Text();
    EXPECT_EQ(alone.Lines("unload ret="), run.Lines("unload ret=")) << alone.Text();
    ASSERT_FALSE(alone.Lines("proc ").empty()) << alone.Text();
    EXPECT_EQ(run.Lines("proc "), alone.Lines("proc ")) << run.Text();
}

INSTANTIATE_TEST_SUITE_P(Cases, UnloadInAFrame, ::testing::ValuesIn(Params()), [](const auto& info) {
    return std::string(info.param.c.name) + (info.param.at_once ? "ReloadAtOnce" : "ReloadAfter");
});

// A reference the system would not give (GetModuleHandleExW fails), or a
// give-back the pool refuses (QueueUserWorkItem fails): every frame is still
// the filter alone's, with no message, and every module goes once the host
// has called the exit and freed the plug-in, also when it first freed it
// during play (the reload then goes on with the load a refused give-back kept).
struct RefusedCase {
    const char* name;
    const char* function;
    bool unload_during_play;
};
const RefusedCase kRefused[] = {
    {"NoReference", "GetModuleHandleExW", false},
    {"PoolRefuses", "QueueUserWorkItem", false},
    {"PoolRefusesAtAnUnload", "QueueUserWorkItem", true},
};

TEST(UnloadInAFrame, ARefusedReferenceLeavesEveryFrameTheFiltersAlone) {
    for (const RefusedCase& c : kRefused) {
        SCOPED_TRACE(c.name);
        Scenario scenario(std::string("UnloadRefused_") + c.name);
        scenario.AddPlugin("kelvra", kWorkers);
        scenario.AddTarget("kelvra", kWorkers);
        // Frames from 12 on are slow, so that copies are still in them as
        // frame 11's call returns (a reference is asked for), and end in the
        // pause or the unload that follows, outside any call (a give-back).
        scenario.Configure("log=1\nwork=1500\nslow_from=12\nslow_ms=100\n");
        scenario.ChooseSchedule(kPlugin, "ahead");
        std::vector<std::string> session = {"--frames", "30", "--fail", c.function, "getft", "init", "play=0-11"};
        if (c.unload_during_play)
            session.insert(session.end(), {"unload", "sleep=700", "reload", "getft", "init"});
        else
            session.insert(session.end(), {"sleep=700"});
        session.insert(session.end(), {"play=20-14", "exit", "unload", "await-unloaded=" + EveryModule()});
        const HostRun run = scenario.Run(kPlugin, session);
        ExpectEndedCleanly(run);
        EXPECT_TRUE(run.Has("exit ret=1")) << run.Text();
        for (const std::string& line : run.Lines("loaded ")) EXPECT_EQ(line.substr(line.size() - 2), "=0") << run.Text();
        const std::vector<std::string> calls = run.Lines(std::string("calls ") + c.function + "=");
        ASSERT_EQ(calls.size(), 1u) << run.Text();
        EXPECT_GE(std::atoi(calls[0].c_str() + calls[0].find("failed=") + 7), 1) << calls[0];
        ExpectTheFilterAlonesFrames(scenario, session, run);
    }
}

}  // namespace

namespace {

// A copy ends its frame between the host's calls and hands its reference to
// the system's pool, whose item starts late (a busy system); the next call
// returns with every worker at rest, and the host frees the plug-in while the
// item is still queued: the module stays mapped, and the reload that gets it
// back plays the filter alone's frames, with no message.
TEST(UnloadInAFrame, AGiveBackStillQueuedAtTheUnloadLeavesTheReloadTheFiltersFrames) {
    Scenario scenario("UnloadGiveBackQueued");
    scenario.AddPlugin("kelvra", kWorkers);
    scenario.AddTarget("kelvra", kWorkers);
    scenario.Configure("log=1\nwork=1500\nslow_from=12\nslow_ms=100\n");
    scenario.ChooseSchedule(kPlugin, "ahead");
    const std::vector<std::string> session = {"--frames", "16", "--slow-pool", "2000", "getft", "init", "play=0-11",
                                              "sleep=700", "proc=11", "unload", "reload", "getft", "init",
                                              "play=11-0", "exit", "unload", "await-unloaded=" + EveryModule()};
    const HostRun run = scenario.Run(kPlugin, session);
    ExpectEndedCleanly(run);
    EXPECT_TRUE(run.Has("reload ret=1")) << run.Text();
    EXPECT_TRUE(run.Has("exit ret=1")) << run.Text();
    for (const std::string& line : run.Lines("loaded ")) EXPECT_EQ(line.substr(line.size() - 2), "=0") << run.Text();
    ExpectTheFilterAlonesFrames(scenario, session, run);
}

}  // namespace

namespace {

// No reference can be taken (GetModuleHandleExW fails) while a copy is in a
// slow frame as the call before the unload returns: that call waits for the
// frame rather than leave the copy running in a module the host then frees.
TEST(UnloadInAFrame, NoReferenceForASlowFrameAtTheUnloadLeavesTheHostRunning) {
    Scenario scenario("UnloadNoReferenceSlow");
    scenario.AddPlugin("kelvra", kWorkers);
    scenario.AddTarget("kelvra", kWorkers);
    scenario.Configure("log=1\nwork=1500\nslow_from=12\nslow_ms=1500\n");
    scenario.ChooseSchedule(kPlugin, "ahead");
    const std::vector<std::string> session = {"--frames", "30", "--fail", "GetModuleHandleExW", "getft", "init",
                                              "play=0-11", "unload", "sleep=2000", "reload", "getft", "init",
                                              "play=11-0", "exit", "unload", "await-unloaded=" + EveryModule()};
    const HostRun run = scenario.Run(kPlugin, session);
    ExpectEndedCleanly(run);
    EXPECT_EQ(run.Lines("unload ret="), (std::vector<std::string>{"unload ret=1", "unload ret=1"})) << run.Text();
    const std::vector<std::string> loaded = run.Lines("loaded ");
    ASSERT_FALSE(loaded.empty()) << run.Text();
    for (const std::string& line : loaded) EXPECT_EQ(line.substr(line.size() - 2), "=0") << run.Text();
    int slow = 0;
    for (int n = 2; n <= kWorkers; ++n) {
        const std::vector<std::string> log = scenario.Log(CopyName(n));
        EXPECT_EQ(FramesCutOff(log), 0) << CopyName(n) << ": a frame was ended inside the filter";
        slow += SlowFramesInFirstLoad(log);
    }
    EXPECT_GE(slow, 1) << "no copy was in a slow frame at the unload";
    ExpectTheFilterAlonesFrames(scenario, session, run);
}

}  // namespace

namespace {

// Near a clip's end a copy computing ahead waits inside its proc for a frame
// that only the host's next call can give, as the host frees the plug-in:
// the FreeLibrary returns, every module goes, the session's report is
// written, and the reload plays the filter alone's frames.
TEST(UnloadInAFrame, ACopyWaitingForAFrameAtTheUnloadLetsEveryModuleGo) {
    Scenario scenario("UnloadWaitingForAFrame");
    scenario.AddPlugin("kelvra", kWorkers);
    scenario.AddTarget("kelvra", kWorkers);
    scenario.Configure("log=1\nwork=3000\nneighbors=6\n");
    scenario.WriteSettings(kPlugin, "[schedule]\nmode=ahead\n[report]\nfile=1\n");
    const std::vector<std::string> session = {"--frames", "30", "getft", "init", "play=18-22", "unload",
                                              "await-unloaded=" + EveryModule(), "reload", "getft", "init",
                                              "play=22-18", "exit", "unload", "await-unloaded=" + EveryModule()};
    const HostRun run = scenario.Run(kPlugin, session);
    ExpectEndedCleanly(run);
    EXPECT_EQ(run.Lines("unload ret="), (std::vector<std::string>{"unload ret=1", "unload ret=1"})) << run.Text();
    const std::vector<std::string> loaded = run.Lines("loaded ");
    ASSERT_EQ(loaded.size(), 2u * (kWorkers + 1)) << run.Text();
    for (const std::string& line : loaded) EXPECT_EQ(line.substr(line.size() - 2), "=0") << run.Text();
    int asks = 0;
    for (int n = 2; n <= kWorkers; ++n)
        for (const std::string& line : scenario.Log(CopyName(n))) asks += line.find("get") != std::string::npos;
    EXPECT_GE(asks, 1) << "no copy asked for a frame";
    EXPECT_EQ(ReportBlocks(scenario), 2);
    ExpectTheFilterAlonesFrames(scenario, session, run);
}

}  // namespace
