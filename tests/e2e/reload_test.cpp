// A host that frees the plug-in without the filter's exit and then loads it
// again: every frame is the filter alone's, whatever the copies were doing at
// the unload, and every module goes once no copy is inside a frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/expected_texts.h"
#include "support/scenario.h"

namespace {

using support::HostRun;
using support::Scenario;

constexpr char kPlugin[] = "tandrel-kelvra-x4.auf";
constexpr int kWorkers = 4;

std::string CopyName(int n) { return "kelvra-" + std::to_string(n) + ".dll"; }

// The plug-in, the filter and the copies it loads.
std::string EveryModule() {
    std::string names = kPlugin;
    names += ",kelvra.dll";
    for (int n = 2; n <= kWorkers; ++n) names += "," + CopyName(n);
    return names;
}

struct Installed {
    Scenario scenario;
    // Frames heavy enough that the copies are still computing when play stops.
    Installed(const std::string& config, const std::string& name) : scenario(name) {
        scenario.AddPlugin("kelvra", kWorkers);
        scenario.AddTarget("kelvra", kWorkers);
        scenario.Configure("log=1\nwork=1500\n" + config);
    }
};

// await: after the first unload, until the copies' frames in work have
// ended and the modules gone (the reload is then a fresh load); else the
// reload comes at once, maybe while a copy still holds the first load.
std::vector<std::string> Session(const std::vector<std::string>& first_load,
                                 const std::vector<std::string>& second_load, bool await = true) {
    std::vector<std::string> session = {"--frames", "30", "getft", "init"};
    session.insert(session.end(), first_load.begin(), first_load.end());
    session.push_back("unload");
    if (await) session.push_back("await-unloaded=" + EveryModule());
    session.insert(session.end(), {"reload", "getft", "init"});
    session.insert(session.end(), second_load.begin(), second_load.end());
    return session;
}

void ExpectCleanRun(const HostRun& run) {
    EXPECT_EQ(run.exit_code, 0u) << run.Text();
    EXPECT_FALSE(run.message.present) << run.message.text;
    EXPECT_TRUE(run.Lines("fault").empty()) << run.Text();
    EXPECT_TRUE(run.Lines("error").empty()) << run.Text();
    EXPECT_TRUE(run.Has("violations=0")) << run.Text();
    EXPECT_TRUE(run.Has("reload ret=1")) << run.Text();
}

// Every frame of both loads, as the filter alone gives them in the same session.
void ExpectFramesAsAlone(const Scenario& scenario, const std::vector<std::string>& session,
                         const HostRun& proxied) {
    const HostRun alone = scenario.Run("kelvra.dll", session);
    ASSERT_EQ(alone.exit_code, 0u) << alone.Text();
    ASSERT_FALSE(alone.Lines("proc ").empty()) << alone.Text();
    EXPECT_EQ(proxied.Lines("proc "), alone.Lines("proc ")) << proxied.Text();
}

// Frames the copies began in the first load and never ended: each was ended
// by the unload while it waited inside its proc for a frame.
int FramesCutOff(const Scenario& scenario) {
    int cut_off = 0;
    for (int n = 2; n <= kWorkers; ++n) {
        const std::vector<std::string> log = scenario.Log(CopyName(n));
        const auto second_load = std::find(std::find(log.begin(), log.end(), "getft") + 1, log.end(), "getft");
        for (auto line = log.begin(); line != second_load; ++line) {
            if (line->rfind("proc frame=", 0) == 0) ++cut_off;
            if (line->rfind("proc-end frame=", 0) == 0) --cut_off;
        }
    }
    return cut_off;
}

struct ReloadCase {
    const char* name;
    const char* config;  // the target's, besides its work
    const char* mode;    // the schedule
    std::vector<std::string> first_load;
    // No copy can be waiting for a frame at the unload: every frame begun
    // ends, and the first load's modules go before the reload. Else a copy
    // that waits keeps the first load, and the reload goes on with it.
    bool every_frame_ends;
};

const ReloadCase kReloads[] = {
    // The copies compute ahead, and some have a frame queued behind theirs.
    {"UnloadDuringPlay", "", "ahead", {"play=0-11"}, true},
    {"UnloadDuringPlayBackward", "", "ahead", {"play=20-9"}, true},
    // Frames past the clip's end are never fetched ahead: the copies given
    // frames from 4 on ask for one after their work, which only a call for
    // a frame answers. A copy still at work when the last call returns
    // waits inside its proc at the unload (nearly always: unless the
    // machine let every copy finish within that call).
    {"CopiesWaitingForFrames", "neighbors=26\nlate_neighbors=1\n", "ahead", {"play=0-11"}, false},
    {"ExitBeforeTheUnload", "", "ahead", {"play=0-11", "exit"}, true},
    {"BatchSchedule", "", "batch", {"play=0-11"}, true},
    {"NoFrameAsked", "", "ahead", {}, true},
};

void PrintTo(const ReloadCase& c, std::ostream* out) { *out << c.name; }

class ReloadAfterUnload : public ::testing::TestWithParam<ReloadCase> {};

TEST_P(ReloadAfterUnload, EveryFrameIsTheFiltersAloneAndEveryModuleWasFreed) {
    const ReloadCase& c = GetParam();
    Installed installed(c.config, std::string("Reload_") + c.name);
    installed.scenario.ChooseSchedule(kPlugin, c.mode);
    std::vector<std::string> session =
        Session(c.first_load, {"play=0-11", "play=29-25", "exit"}, c.every_frame_ends);
    session.insert(session.end(), {"unload", "await-unloaded=" + EveryModule()});
    const HostRun run = installed.scenario.Run(kPlugin, session);
    ExpectCleanRun(run);
    EXPECT_TRUE(run.Has("exit ret=1")) << run.Text();
    const std::vector<std::string> loaded = run.Lines("loaded ");
    const std::size_t modules = 2 + (kWorkers - 1);
    ASSERT_EQ(loaded.size(), (c.every_frame_ends ? 2 : 1) * modules) << run.Text();
    for (const std::string& line : loaded) EXPECT_EQ(line.substr(line.size() - 2), "=0") << run.Text();
    if (c.every_frame_ends) EXPECT_EQ(FramesCutOff(installed.scenario), 0);
    // Each copy's exit only where the host called the filter's: an unload
    // frees the copies without theirs, as it frees the filter alone.
    constexpr char kExit[] = "exit host_thread=1 same_record=1";
    const bool host_exits_first = std::count(c.first_load.begin(), c.first_load.end(), "exit") == 1;
    const long exits = host_exits_first ? 2 : 1;
    for (int n = 2; n <= kWorkers; ++n) {
        const std::vector<std::string> log = installed.scenario.Log(CopyName(n));
        EXPECT_EQ(std::count(log.begin(), log.end(), kExit), exits) << CopyName(n);
    }
    const std::vector<std::string> main_log = installed.scenario.Log("kelvra.dll");
    EXPECT_EQ(std::count(main_log.begin(), main_log.end(), kExit), exits);
    ExpectFramesAsAlone(installed.scenario, session, run);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReloadAfterUnload, ::testing::ValuesIn(kReloads),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReloadAfterUnload, NoThreadOrEventOfALoadOutlivesIt) {
    Installed installed("", "ReloadHandles");
    const HostRun run = installed.scenario.Run(
        kPlugin, {"--frames", "30", "--track-handles", "threads", "getft", "init", "handles", "play=0-11",
                  "unload", "await-unloaded=" + EveryModule(), "threads", "handles", "reload", "getft", "init",
                  "play=0-11", "unload", "await-unloaded=" + EveryModule(), "threads", "handles"});
    ExpectCleanRun(run);
    // Two events and a thread a worker.
    EXPECT_EQ(run.Lines("handles open="),
              (std::vector<std::string>{"handles open=" + std::to_string(3 * kWorkers), "handles open=0",
                                        "handles open=0"}))
        << run.Text();
    // None of the plug-in's own: only the system's pool may keep the
    // threads that gave the busy copies' references back, a few at most.
    const std::vector<std::string> threads = run.Lines("threads=");
    ASSERT_EQ(threads.size(), 3u) << run.Text();
    for (int i = 1; i <= 2; ++i)
        EXPECT_LE(std::atoi(threads[i].c_str() + 8), std::atoi(threads[0].c_str() + 8) + kWorkers) << run.Text();
}

TEST(ReloadAfterUnload, ASecondTableCallWithinOneLoadIsStillFatal) {
    Installed installed("", "ReloadSecondTableCall");
    const HostRun run = installed.scenario.Run(kPlugin, Session({"play=0-5"}, {"getft"}));
    EXPECT_EQ(run.exit_code, 0u) << run.Text();
    ASSERT_TRUE(run.message.present) << "no message box\n" << run.Text();
    const std::string dir = installed.scenario.dir() + "\\";
    EXPECT_EQ(run.message.text, support::UnexpectedErrorMessage(2405) +
                                    support::BoxFooter(dir + kPlugin, dir + "tandrel-kelvra-x4.log"));
    EXPECT_EQ(run.Lines("getft flags=").size(), 2u) << "the reload's first call is answered\n" << run.Text();
    EXPECT_TRUE(run.Lines("init ret=1").size() == 2u) << run.Text();
}

// Copies whose frames never end: the host goes on, the stalled copies keep
// the whole load (nothing is ended inside the filter), the reload goes on
// with it, and its frames are the filter alone's.
TEST(ReloadAfterUnload, AStalledCopyKeepsTheLoadAndTheHostGoesOn) {
    // The copies' procs from frame 20 on never return; the host asks for
    // none of them. Once it has frame 19, any copy still at work computes
    // one of them, and the last call hands them out to the copies idle then.
    std::string config;
    for (int n = 2; n <= kWorkers; ++n) config += CopyName(n) + ":stall_from=20\n";
    Installed installed(config, "ReloadStalledCopy");
    // No exit: it would wait for the stalled frames, as with no unload.
    const std::vector<std::string> session =
        Session({"play=12-19"}, {"loaded=" + EveryModule(), "play=0-5"}, false);
    const HostRun run = installed.scenario.Run(kPlugin, session);
    ExpectCleanRun(run);
    EXPECT_TRUE(run.Has("unload ret=1")) << run.Text();
    int stalled = 0;
    for (int n = 2; n <= kWorkers; ++n) {
        const std::vector<std::string> log = installed.scenario.Log(CopyName(n));
        const auto begun = [](const std::string& line) { return line.rfind("proc frame=", 0) == 0; };
        const auto stalling = std::find_if(log.begin(), log.end(), [&](const std::string& line) {
            return begun(line) && std::atoi(line.c_str() + 11) >= 20;
        });
        if (stalling == log.end()) continue;
        ++stalled;
        const std::string end = "proc-end frame=" + std::to_string(std::atoi(stalling->c_str() + 11));
        EXPECT_EQ(std::find(stalling, log.end(), end), log.end()) << CopyName(n) << ": " << *stalling;
    }
    EXPECT_GE(stalled, 1) << run.Text();
    // Still the first load's modules: one of them is inside a frame.
    for (const std::string& line : run.Lines("loaded ")) EXPECT_EQ(line.substr(line.size() - 2), "=1") << run.Text();
    ExpectFramesAsAlone(installed.scenario, session, run);
}

}  // namespace
