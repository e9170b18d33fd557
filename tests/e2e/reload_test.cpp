// A host that frees the plug-in without the filter's exit and then loads it
// again: the second load is as fresh as the filter alone's, whatever the
// copies were doing at the unload.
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

std::vector<std::string> Session(const std::vector<std::string>& first_load,
                                 const std::vector<std::string>& second_load) {
    std::vector<std::string> session = {"--frames", "30", "getft", "init"};
    session.insert(session.end(), first_load.begin(), first_load.end());
    session.insert(session.end(), {"unload", "loaded=" + EveryModule(), "reload", "getft", "init"});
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
    // was waited for to its end.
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
    const std::vector<std::string> session = Session(c.first_load, {"play=0-11", "play=29-25", "exit"});
    const HostRun run = installed.scenario.Run(kPlugin, session);
    ExpectCleanRun(run);
    EXPECT_TRUE(run.Has("exit ret=1")) << run.Text();
    for (const std::string& module : {std::string(kPlugin), std::string("kelvra.dll")})
        EXPECT_TRUE(run.Has("loaded " + module + "=0")) << run.Text();
    for (int n = 2; n <= kWorkers; ++n) EXPECT_TRUE(run.Has("loaded " + CopyName(n) + "=0")) << run.Text();
    if (c.every_frame_ends) EXPECT_EQ(FramesCutOff(installed.scenario), 0);
    // Each copy's exit in each load, as the pool's exit calls it; the filter's
    // own only when the host calls it.
    constexpr char kExit[] = "exit host_thread=1 same_record=1";
    for (int n = 2; n <= kWorkers; ++n) {
        const std::vector<std::string> log = installed.scenario.Log(CopyName(n));
        EXPECT_EQ(std::count(log.begin(), log.end(), kExit), 2) << CopyName(n);
    }
    const bool host_exits_first = std::count(c.first_load.begin(), c.first_load.end(), "exit") == 1;
    const std::vector<std::string> main_log = installed.scenario.Log("kelvra.dll");
    EXPECT_EQ(std::count(main_log.begin(), main_log.end(), kExit), host_exits_first ? 2 : 1);
    ExpectFramesAsAlone(installed.scenario, session, run);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReloadAfterUnload, ::testing::ValuesIn(kReloads),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReloadAfterUnload, NoThreadOrEventOfALoadOutlivesIt) {
    Installed installed("", "ReloadHandles");
    const HostRun run = installed.scenario.Run(
        kPlugin, {"--frames", "30", "--track-handles", "threads", "getft", "init", "handles", "play=0-11",
                  "unload", "threads", "handles", "reload", "getft", "init", "play=0-11", "unload", "threads",
                  "handles"});
    ExpectCleanRun(run);
    // Two events and a thread a worker.
    EXPECT_EQ(run.Lines("handles open="),
              (std::vector<std::string>{"handles open=" + std::to_string(3 * kWorkers), "handles open=0",
                                        "handles open=0"}))
        << run.Text();
    const std::vector<std::string> threads = run.Lines("threads=");
    ASSERT_EQ(threads.size(), 3u) << run.Text();
    EXPECT_EQ(threads[1], threads[0]) << run.Text();
    EXPECT_EQ(threads[2], threads[0]) << run.Text();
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

// Copies whose frames never end: the host goes on, each such copy's module
// is left loaded (it was ended inside the filter), the others are freed, and
// the next load works.
TEST(ReloadAfterUnload, AStalledCopyIsLeftBehindAndTheHostGoesOn) {
    // The copies' procs from frame 20 on never return; the host asks for
    // none of them. Once it has frame 19, any copy still at work computes
    // one of them, and the last call hands them out to the copies idle then.
    std::string config;
    for (int n = 2; n <= kWorkers; ++n) config += CopyName(n) + ":stall_from=20\n";
    Installed installed(config, "ReloadStalledCopy");
    const std::vector<std::string> session = Session({"play=12-19"}, {"play=0-5", "exit"});
    const HostRun run = installed.scenario.Run(kPlugin, session);
    ExpectCleanRun(run);
    EXPECT_TRUE(run.Has("loaded " + std::string(kPlugin) + "=0")) << run.Text();
    EXPECT_TRUE(run.Has("loaded kelvra.dll=0")) << run.Text();
    int left_loaded = 0;
    for (int n = 2; n <= kWorkers; ++n) {
        const std::vector<std::string> log = installed.scenario.Log(CopyName(n));
        const auto begun = [](const std::string& line) { return line.rfind("proc frame=", 0) == 0; };
        const auto stalling = std::find_if(log.begin(), log.end(), [&](const std::string& line) {
            return begun(line) && std::atoi(line.c_str() + 11) >= 20;
        });
        const bool stalled = stalling != log.end();
        EXPECT_TRUE(run.Has("loaded " + CopyName(n) + (stalled ? "=1" : "=0"))) << CopyName(n) << "\n" << run.Text();
        if (!stalled) continue;
        ++left_loaded;
        const std::string end = "proc-end frame=" + std::to_string(std::atoi(stalling->c_str() + 11));
        EXPECT_EQ(std::find(stalling, log.end(), end), log.end()) << CopyName(n) << ": " << *stalling;
    }
    EXPECT_GE(left_loaded, 1) << run.Text();
    ExpectFramesAsAlone(installed.scenario, session, run);
}

}  // namespace
