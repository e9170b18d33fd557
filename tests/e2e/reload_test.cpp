// A host that frees the plug-in without the filter's exit and then loads it
// again: the second load is as fresh as the filter alone's, whatever the
// copies were doing at the unload.
#include <gtest/gtest.h>

#include <algorithm>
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
    bool waits_for_frames;  // copies wait inside their procs at the unload
};

const ReloadCase kReloads[] = {
    // The copies compute ahead, and some have a frame queued behind theirs.
    {"UnloadDuringPlay", "", "ahead", {"play=0-11"}, false},
    {"UnloadDuringPlayBackward", "", "ahead", {"play=20-9"}, false},
    // Frames past the clip's end are never fetched ahead: the copies given
    // frames from 4 on ask for one after their work, which only a call for
    // a frame answers, and wait inside their procs.
    {"CopiesWaitingForFrames", "neighbors=26\nlate_neighbors=1\n", "ahead", {"play=0-11"}, true},
    {"ExitBeforeTheUnload", "", "ahead", {"play=0-11", "exit"}, false},
    {"BatchSchedule", "", "batch", {"play=0-11"}, false},
    {"NoFrameAsked", "", "ahead", {}, false},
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
    // Otherwise every frame in work at the unload was waited for to its end.
    const int cut_off = FramesCutOff(installed.scenario);
    if (c.waits_for_frames) EXPECT_GT(cut_off, 0);
    else EXPECT_EQ(cut_off, 0);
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
    EXPECT_EQ(run.message.text, support::UnexpectedErrorMessage(2405));
    EXPECT_EQ(run.Lines("getft flags=").size(), 2u) << "the reload's first call is answered\n" << run.Text();
    EXPECT_TRUE(run.Lines("init ret=1").size() == 2u) << run.Text();
}

// A copy whose frame never ends: the host goes on, that copy's module is
// left loaded (it is ended inside the filter), and the next load works.
TEST(ReloadAfterUnload, AStalledCopyIsLeftBehindAndTheHostGoesOn) {
    // The copies compute ahead to frame 20, which the host never asks for.
    Installed installed("stall_frame=20\n", "ReloadStalledCopy");
    const std::vector<std::string> session = Session({"play=12-17"}, {"play=0-5", "exit"});
    const HostRun run = installed.scenario.Run(kPlugin, session);
    ExpectCleanRun(run);
    EXPECT_TRUE(run.Has("loaded " + std::string(kPlugin) + "=0")) << run.Text();
    EXPECT_TRUE(run.Has("loaded kelvra.dll=0")) << run.Text();
    int left_loaded = 0;
    for (int n = 2; n <= kWorkers; ++n) {
        if (!run.Has("loaded " + CopyName(n) + "=1")) continue;
        ++left_loaded;
        const std::vector<std::string> log = installed.scenario.Log(CopyName(n));
        EXPECT_EQ(std::count(log.begin(), log.end(), "proc frame=20 host_thread=0 priority=0"), 1) << CopyName(n);
        EXPECT_EQ(std::count(log.begin(), log.end(), "proc-end frame=20"), 0) << CopyName(n);
    }
    EXPECT_EQ(left_loaded, 1) << run.Text();
    ExpectFramesAsAlone(installed.scenario, session, run);
}

}  // namespace
