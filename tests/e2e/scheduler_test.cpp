// How the per-frame hook answers when the host misbehaves or the machine runs
// short: never a crash, never a stale or failed frame passed off as good.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/scenario.h"

namespace {

using support::HostRun;
using support::Scenario;

std::vector<std::string> ProcLines(const HostRun& run) { return run.Lines("proc "); }

std::string Frame(const HostRun& run, int frame) {
    for (const std::string& line : run.Lines("proc frame=" + std::to_string(frame) + " ")) return line;
    return "(frame " + std::to_string(frame) + " not played)";
}

int ProcCount(const Scenario& scenario, const std::string& module) {
    const auto log = scenario.Log(module);
    return static_cast<int>(std::count_if(log.begin(), log.end(),
                                          [](const std::string& l) { return l.rfind("proc ", 0) == 0; }));
}

struct Installed {
    Scenario scenario;
    std::string plugin;
    Installed(int workers, const std::string& config, const std::string& name = "") : scenario(name) {
        plugin = scenario.AddPlugin("kelvra", workers);
        scenario.AddTarget("kelvra", workers);
        scenario.Configure("log=1\n" + config);
    }
};

TEST(NullSource, FrameIsAnsweredFalseAndTheOthersAreUnchanged) {
    // Batch: frame 0 and 4 start batches (4 as worker 0's own source, 2 and 7
    // in a slot), frame 10 is on the serial path. Then seeks, both ways.
    for (const char* mode : {"batch", "ahead"}) {
        for (int null_frame : {4, 2, 7, 10}) {
            SCOPED_TRACE(std::string(mode) + " " + std::to_string(null_frame));
            Installed installed(4, "", "NullSource" + std::string(mode) + std::to_string(null_frame));
            installed.scenario.ChooseSchedule(installed.plugin, mode);
            const std::vector<std::string> play = {"--frames", "11", "getft", "init", "play=0-10",
                                                   "random=5:30", "play=10-0"};
            const HostRun alone = installed.scenario.Run("kelvra.dll", play);
            std::vector<std::string> with_null = play;
            with_null.insert(with_null.begin() + 2, "null-source=" + std::to_string(null_frame));
            const HostRun proxied = installed.scenario.Run(installed.plugin, with_null);
            ASSERT_EQ(proxied.exit_code, 0u) << proxied.Text();
            const auto expected = ProcLines(alone);
            const auto actual = ProcLines(proxied);
            ASSERT_EQ(actual.size(), expected.size()) << proxied.Text();
            for (std::size_t i = 0; i < actual.size(); ++i) {
                if (expected[i].rfind("proc frame=" + std::to_string(null_frame) + " ", 0) == 0)
                    EXPECT_NE(actual[i].find(" ret=0 "), std::string::npos) << actual[i];
                else
                    EXPECT_EQ(actual[i], expected[i]) << "call " << i;
            }
        }
    }
}

TEST(SlotMemory, FailedCommitsTakeTheSerialPath) {
    Installed installed(4, "");
    const std::vector<std::string> play = {"--frames", "9", "getft", "init", "play=0-8", "exit"};
    const HostRun alone = installed.scenario.Run("kelvra.dll", play);
    DeleteFileA((installed.scenario.dir() + "\\kelvra.dll.log").c_str());
    std::vector<std::string> failing = {"--fail", "VirtualAlloc"};
    failing.insert(failing.end(), play.begin(), play.end());
    const HostRun proxied = installed.scenario.Run(installed.plugin, failing);
    ASSERT_EQ(proxied.exit_code, 0u) << proxied.Text();
    EXPECT_EQ(ProcLines(proxied), ProcLines(alone));
    // Frame 0 is worker 0's in every batch; without slots the main module does all nine.
    EXPECT_EQ(ProcCount(installed.scenario, "kelvra.dll"), 9);
    for (int n = 2; n <= 4; ++n) EXPECT_EQ(ProcCount(installed.scenario, "kelvra-" + std::to_string(n) + ".dll"), 0);
}

TEST(FailedFrames, AreNotServedFromTheCache) {
    Installed installed(4, "fail_every=2\n");
    const HostRun proxied = installed.scenario.Run(installed.plugin, {"--frames", "8", "getft", "init", "play=0-7"});
    for (int f = 0; f < 8; ++f)
        EXPECT_NE(Frame(proxied, f).find(f % 2 ? " ret=0 " : " ret=1 "), std::string::npos) << Frame(proxied, f);
}

TEST(UpdateDuringProc, IsCarriedOutWhenTheCallEnds) {
    // The host changes a setting and calls update from inside a service made
    // during proc: from the first source fetch, and from a worker's request
    // for a neighbouring frame in the middle of a batch.
    for (int at_call : {1, 6}) {
        SCOPED_TRACE(at_call);
        Installed installed(4, "state=1\nneighbors=-1,1\n", "UpdateDuringProc" + std::to_string(at_call));
        const HostRun alone = installed.scenario.Run(
            "kelvra.dll", {"--frames", "12", "getft", "init", "play=0-3", "set=a:0:99", "update", "play=4-11"});
        for (const char* module : {"kelvra.dll", "kelvra-2.dll", "kelvra-3.dll", "kelvra-4.dll"})
            DeleteFileA((installed.scenario.dir() + "\\" + module + ".log").c_str());
        const HostRun proxied = installed.scenario.Run(
            installed.plugin, {"--frames", "12", "getft", "init", "play=0-3",
                           "set-in-service=a:0:99:" + std::to_string(at_call), "play=4-11", "exit"});
        ASSERT_EQ(proxied.exit_code, 0u) << proxied.Text();
        EXPECT_FALSE(proxied.message.present) << proxied.message.text;
        EXPECT_EQ(proxied.Lines("update-in-service ret=1").size(), 1u) << proxied.Text();
        // Frame 4 was being made while the setting changed; every later one has it.
        for (int f = 5; f < 12; ++f) EXPECT_EQ(Frame(proxied, f), Frame(alone, f));
        for (int n = 2; n <= 4; ++n) {
            const auto log = installed.scenario.Log("kelvra-" + std::to_string(n) + ".dll");
            EXPECT_NE(std::find(log.begin(), log.end(), "update status=0 host_thread=0 a0=99"), log.end())
                << "copy " << n;
        }
    }
}

TEST(UpdateDuringProc, WaitsForTheTargetsProcEvenAfterAForwardedGetFrame) {
    // Serial path (the clip's last frame): the target asks for a neighbour
    // through get_frame, then calls other services; the host calls update
    // from inside the first of those.
    Installed installed(4, "neighbors=-1\ncall_services=1\n");
    installed.scenario.ChooseSchedule(installed.plugin, "batch");
    const HostRun run = installed.scenario.Run(
        installed.plugin, {"--frames", "10", "getft", "init", "set-in-service=a:0:5:3", "proc=9"});
    ASSERT_EQ(run.exit_code, 0u) << run.Text();
    EXPECT_EQ(run.Lines("update-in-service ret=1").size(), 1u) << run.Text();
    const auto log = installed.scenario.Log("kelvra.dll");
    const auto end = std::find(log.begin(), log.end(), "proc-end frame=9");
    const auto update = std::find(log.begin(), log.end(), "update status=0 host_thread=1 a0=5");
    ASSERT_NE(end, log.end());
    ASSERT_NE(update, log.end());
    EXPECT_LT(end - log.begin(), update - log.begin()) << "the target's update ran inside its own proc";
}

TEST(SettingsWithoutUpdate, CachedFramesAreNotServedForNewValues) {
    Installed installed(4, "callbacks=proc,init,exit\n");
    const std::vector<std::string> session = {"--frames", "9", "getft", "init", "proc=0", "set=a:1:3", "play=1-8"};
    const HostRun alone = installed.scenario.Run("kelvra.dll", session);
    const HostRun proxied = installed.scenario.Run(installed.plugin, session);
    EXPECT_EQ(ProcLines(proxied), ProcLines(alone));
}

}  // namespace
