// How the per-frame hook answers when the host misbehaves or the machine runs
// short: never a crash, never a stale or failed frame passed off as good.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/paths.h"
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

TEST(FailedFrames, AreAnsweredAsAloneWhileSlowRendersGiveFailingCopiesTimeToEndAgain) {
    // A failed frame is not kept, so it is offered to a copy again; one that
    // fails at once ends during the render of another copy's source.
    Installed installed(4, "fail_every=2\nwork=0\n");
    const std::vector<std::string> session = {"--frames", "24", "--render-cost", "20000", "getft", "init",
                                              "play=0-23", "play=23-0", "exit"};
    const HostRun alone = installed.scenario.Run("kelvra.dll", session);
    const HostRun proxied = installed.scenario.Run(installed.plugin, session);
    ASSERT_EQ(proxied.exit_code, 0u) << proxied.Text();
    EXPECT_EQ(ProcLines(proxied), ProcLines(alone));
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
        // The frame being made while the setting changed may have either;
        // every later one has it. Which frame that is depends on how many
        // service calls each proc makes, so it is read off the report.
        const auto update = std::find(proxied.lines.begin(), proxied.lines.end(), "update-in-service ret=1");
        ASSERT_NE(update, proxied.lines.end()) << proxied.Text();
        auto made = std::find_if(update, proxied.lines.end(),
                                 [](const std::string& l) { return l.rfind("proc frame=", 0) == 0; });
        ASSERT_NE(made, proxied.lines.end()) << proxied.Text();
        int later = 0;
        for (auto line = made + 1; line != proxied.lines.end(); ++line) {
            if (line->rfind("proc frame=", 0) != 0) continue;
            const int frame = std::atoi(line->c_str() + 11);
            EXPECT_EQ(*line, Frame(alone, frame));
            ++later;
        }
        EXPECT_GE(later, 5) << proxied.Text();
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

namespace {

std::vector<std::string> Statuses(const std::vector<std::string>& log) {
    std::vector<std::string> statuses;
    for (const std::string& line : log)
        if (line.rfind("update status=", 0) == 0) statuses.push_back(line.substr(14, line.find(' ', 14) - 14));
    return statuses;
}

// Lines of kind `what` that a module logged while one of its procs was open.
int LinesInsideProc(const std::vector<std::string>& log, const std::string& what) {
    bool open = false;
    int inside = 0;
    for (const std::string& line : log) {
        if (line.rfind("proc frame=", 0) == 0) open = true;
        else if (line.rfind("proc-end ", 0) == 0) open = false;
        else if (line.rfind(what, 0) == 0 && open) ++inside;
    }
    return inside;
}

const char* const kModes[] = {"batch", "ahead"};

TEST(UpdatesDuringProc, EachReachesEveryModuleInOrderWithItsOwnStatus) {
    for (const char* mode : kModes) {
        SCOPED_TRACE(mode);
        Installed installed(4, "neighbors=-1\n", std::string("SeveralUpdates_") + mode);
        installed.scenario.ChooseSchedule(installed.plugin, mode);
        const HostRun run = installed.scenario.Run(
            installed.plugin, {"--frames", "12", "getft", "init", "play=0-3",
                               "in-service=update:3,update:5,update:8@2", "play=4-11", "exit"});
        ASSERT_EQ(run.exit_code, 0u) << run.Text();
        EXPECT_EQ(run.Lines("update-in-service ").size(), 3u) << run.Text();
        const std::vector<std::string> expected = {"3", "5", "8"};
        EXPECT_EQ(Statuses(installed.scenario.Log("kelvra.dll")), expected);
        for (int n = 2; n <= 4; ++n)
            EXPECT_EQ(Statuses(installed.scenario.Log("kelvra-" + std::to_string(n) + ".dll")), expected)
                << "copy " << n;
    }
}

TEST(ExitDuringProc, IsCarriedOutWhenTheCallEndsAndLeavesNothingBehind) {
    for (const char* mode : kModes) {
        for (const char* at : {"1", "3"}) {
            SCOPED_TRACE(std::string(mode) + " at service call " + at);
            Installed installed(4, "neighbors=-1,1\n", std::string("ExitDuringProc_") + mode + at);
            installed.scenario.ChooseSchedule(installed.plugin, mode);
            const std::vector<std::string> head = {"--frames", "12", "getft", "init", "play=0-3"};
            const HostRun alone = installed.scenario.Run("kelvra.dll", {"--frames", "12", "getft", "init",
                                                                        "play=0-3", "proc=9"});
            for (int n = 1; n <= 4; ++n)
                DeleteFileA((installed.scenario.dir() + "\\kelvra" + (n == 1 ? "" : "-" + std::to_string(n)) +
                             ".dll.log").c_str());
            std::vector<std::string> session = {"--track-handles"};
            session.insert(session.end(), head.begin(), head.end());
            for (const std::string& command :
                 {std::string("in-service=exit@") + at, std::string("proc=9"), std::string("handles")})
                session.push_back(command);
            const HostRun run = installed.scenario.Run(installed.plugin, session);
            ASSERT_EQ(run.exit_code, 0u) << run.Text();
            EXPECT_FALSE(run.message.present) << run.message.text;
            EXPECT_TRUE(run.Has("exit-in-service ret=1")) << run.Text();
            EXPECT_TRUE(run.Has("handles open=0")) << run.Text();
            EXPECT_EQ(Frame(run, 9), Frame(alone, 9)) << "the frame whose call the exit came in";
            for (int n = 1; n <= 4; ++n) {
                const auto log = installed.scenario.Log(n == 1 ? "kelvra.dll" : "kelvra-" + std::to_string(n) + ".dll");
                EXPECT_EQ(std::count(log.begin(), log.end(), "exit host_thread=1 same_record=1"), 1) << n;
                EXPECT_EQ(LinesInsideProc(log, "exit "), 0) << "module " << n << " ran exit inside its proc";
            }
        }
    }
}

TEST(Ahead, UpdateWhileCopiesAreBusyWaitsForTheirFramesAndServesNothingOlder) {
    Installed installed(4, "work=300\nstate=1\n");
    const std::vector<std::string> session = {"--frames", "16", "getft", "init", "play=0-5", "set=a:0:55",
                                              "update", "play=6-15", "set=b:0:9", "update", "play=15-8", "exit"};
    const HostRun alone = installed.scenario.Run("kelvra.dll", session);
    for (int n = 1; n <= 4; ++n)
        DeleteFileA((installed.scenario.dir() + "\\kelvra" + (n == 1 ? "" : "-" + std::to_string(n)) + ".dll.log").c_str());
    const HostRun run = installed.scenario.Run(installed.plugin, session);
    ASSERT_EQ(run.exit_code, 0u) << run.Text();
    EXPECT_EQ(ProcLines(run), ProcLines(alone));
    int copies_computed = 0;
    for (int n = 2; n <= 4; ++n) {
        const auto log = installed.scenario.Log("kelvra-" + std::to_string(n) + ".dll");
        EXPECT_EQ(LinesInsideProc(log, "update "), 0) << "copy " << n << " updated inside its proc";
        EXPECT_EQ(Statuses(log).size(), 2u) << "copy " << n;
        copies_computed += static_cast<int>(std::count_if(log.begin(), log.end(), [](const std::string& l) {
            return l.rfind("proc frame=", 0) == 0;
        }));
    }
    EXPECT_GT(copies_computed, 0) << "the copies took part";
}

struct UpdateWaitingCase {
    int at_call;           // the service call of the call for frame 10 the update comes from
    int last_old_frame;    // the last frame handed out before it
};

// In the call for frame 10 the check fetches frame 10 again (the first
// service call); each frame then handed out is one fetch of its source.
const UpdateWaitingCase kUpdatesWaiting[] = {{1, 17}, {2, 17}, {3, 18}, {4, 19}};

void PrintTo(const UpdateWaitingCase& c, std::ostream* out) { *out << "at service call " << c.at_call; }

class UpdateWaiting : public ::testing::TestWithParam<UpdateWaitingCase> {};

TEST_P(UpdateWaiting, NothingIsHandedOutOnceItWaitsForTheCallsEnd) {
    // The host is slow and the filter fast: the window ahead (frames 10 to 17
    // after frame 9) is always full, and a copy is free at the end of every
    // call. The update comes from inside the call for frame 10. Every frame
    // handed out after it would be computed with the old value, and thrown away.
    const UpdateWaitingCase& c = GetParam();
    Installed installed(4, "log_settings=1\n", "UpdateWaiting" + std::to_string(c.at_call));
    const HostRun run = installed.scenario.Run(
        installed.plugin, {"--frames", "40", "--host-work", "3000", "getft", "init", "play=0-9",
                           "set-in-service=a:0:99:" + std::to_string(c.at_call), "play=10-20", "exit"});
    ASSERT_EQ(run.exit_code, 0u) << run.Text();
    ASSERT_EQ(run.Lines("update-in-service").size(), 1u) << run.Text();
    int old_value_frames = 0;
    for (int n = 2; n <= 4; ++n) {
        for (const std::string& line : installed.scenario.Log("kelvra-" + std::to_string(n) + ".dll")) {
            int frame = 0, a0 = 0;
            if (std::sscanf(line.c_str(), "proc-settings frame=%d a0=%d", &frame, &a0) != 2 || a0 != 10) continue;
            ++old_value_frames;
            EXPECT_LE(frame, c.last_old_frame) << "copy " << n << " was handed frame " << frame << " after the update came";
        }
    }
    EXPECT_GT(old_value_frames, 0) << "the copies computed ahead before the update";
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateWaiting, ::testing::ValuesIn(kUpdatesWaiting),
                         [](const auto& info) { return "AtServiceCall" + std::to_string(info.param.at_call); });

TEST(Ahead, TheMainModulesProcNeverRunsWhenARelayOrTheHookReturns) {
    // Relays reach the main module between proc calls, while copies work on.
    Installed installed(4, "work=100\n");
    std::vector<std::string> session = {"--frames", "40", "getft", "init"};
    for (int i = 0; i < 8; ++i) {
        session.push_back("play=" + std::to_string(i * 5) + "-" + std::to_string(i * 5 + 4));
        session.push_back("relay=" + std::to_string(i % 7 + 1));
    }
    session.push_back("exit");
    const HostRun run = installed.scenario.Run(installed.plugin, session);
    ASSERT_EQ(run.exit_code, 0u) << run.Text();
    const auto log = installed.scenario.Log("kelvra.dll");
    EXPECT_EQ(LinesInsideProc(log, "passthrough "), 0);
    EXPECT_EQ(LinesInsideProc(log, "exit "), 0);
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("passthrough ", 0) == 0; }),
              8);
}

TEST(Ahead, ACopyThatEndsDuringACallIsHandedItsNextFrameInThatCall) {
    // Every render takes the host 100 ms and the filter computes nothing. In
    // the call for frame 2, the first served from work done ahead, the three
    // copies are handed frames 5 to 7, one render apart: the first two end
    // long before the call does, and should not idle until the host's next
    // call. A job queued behind a copy still computing covers only the last.
    Installed installed(4, "work=0\n");
    const HostRun run = installed.scenario.Run(
        installed.plugin, {"--frames", "40", "--render-cost", "100000", "--log-services", "getft", "init",
                           "play=0-2", "exit"});
    ASSERT_EQ(run.exit_code, 0u) << run.Text();
    std::vector<int> fetched;
    bool in_call = false;
    for (const std::string& line : run.lines) {
        int frame = 0;
        if (line.rfind("proc frame=1 ", 0) == 0) in_call = true;
        else if (line.rfind("proc frame=2 ", 0) == 0) break;
        else if (in_call && std::sscanf(line.c_str(), "get_frame_sized frame=%d", &frame) == 1)
            fetched.push_back(frame);
    }
    std::string shown;
    for (int frame : fetched) shown += " " + std::to_string(frame);
    // Frame 2 again for the check, one source for each copy, one queued
    // behind a busy copy, and more for the copies that ended.
    EXPECT_GT(fetched.size(), 5u) << "sources fetched in the call for frame 2:" << shown;
    for (std::size_t i = 1; i < fetched.size(); ++i)
        EXPECT_EQ(fetched[i], static_cast<int>(i) + 4) << "sources fetched in the call for frame 2:" << shown;
}

// A render costs the host 20 ms and the filter computes nothing; its one
// neighbour, 22 frames on, is fetched with the source up to frame 17 and
// asked for by the copy itself from 18 on. Played to 9, the window 10 to 17
// is ready and no copy asks for anything. The seek to 12 is served from it:
// the check fetches 12 and 34 (service calls 1 and 2), then two copies are
// handed 18 and 19 (3 and 4): 10 and 11, skipped, are kept in case a second
// stream asks for them, and the buffers left hold two frames. The first asks
// for its neighbour, 40, during the second one's render (5), and the second
// for 41 after it. The update comes from inside the at_call-th.
class UpdateInAHandOut : public ::testing::TestWithParam<int> {};

TEST_P(UpdateInAHandOut, NothingMoreIsFetchedInThatCall) {
    const int at_call = GetParam();
    Installed installed(4, "work=0\nneighbors=22\n", "UpdateInAHandOut" + std::to_string(at_call));
    const HostRun run = installed.scenario.Run(
        installed.plugin, {"--frames", "40", "--render-cost", "20000", "--log-services", "getft", "init",
                           "play=0-9", "sleep=100", "set-in-service=a:0:99:" + std::to_string(at_call), "proc=12",
                           "exit"});
    ASSERT_EQ(run.exit_code, 0u) << run.Text();
    const auto call = std::find_if(run.lines.begin(), run.lines.end(),
                                   [](const std::string& l) { return l.rfind("proc frame=9 ", 0) == 0; });
    const auto update = std::find(call, run.lines.end(), "update-in-service ret=1");
    const auto answer = std::find_if(call, run.lines.end(),
                                     [](const std::string& l) { return l.rfind("proc frame=12 ", 0) == 0; });
    ASSERT_TRUE(call < update && update < answer) << run.Text();
    int handed_before = 0;
    for (auto line = call; line != update; ++line) {
        int frame = 0;
        if (std::sscanf(line->c_str(), "get_frame_sized frame=%d", &frame) == 1 && frame > 12) ++handed_before;
    }
    EXPECT_EQ(handed_before, std::min(at_call - 2, 2)) << "frames handed out in the call for 12 up to the update\n"
                                                        << run.Text();
    // Whatever a copy asks for now is thrown away with its frame.
    std::string fetched_after;
    for (auto line = update + 1; line != answer; ++line)
        if (line->rfind("get_frame", 0) == 0) fetched_after += "\n  " + *line;
    EXPECT_EQ(fetched_after, "") << "fetched after the update in the call for frame 12";
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateInAHandOut, ::testing::Values(3, 4, 5),
                         [](const auto& info) { return "AtServiceCall" + std::to_string(info.param); });

// Frames the host was asked for (sources and others) outside 0 .. frames-1.
std::string FetchesOutsideTheClip(const HostRun& run, int frames) {
    std::string outside;
    for (const std::string& line : run.lines) {
        int frame = 0;
        if ((std::sscanf(line.c_str(), "get_frame frame=%d", &frame) == 1 ||
             std::sscanf(line.c_str(), "get_frame_sized frame=%d", &frame) == 1) &&
            (frame < 0 || frame >= frames))
            outside += "\n  " + line;
    }
    return outside;
}

TEST(Ahead, AFilterThatAsksForNoFrameOutsideItsClipGetsNoneFetchedForIt) {
    // The frames fetched with a source are those the latest frame asked for,
    // relative to it: near the clip's ends they reach past it.
    for (int workers : {2, 4}) {
        SCOPED_TRACE("x" + std::to_string(workers));
        Installed installed(workers, "neighbors=-2,-1,1,2\nneighbors_in_clip=1\n",
                            "NeighboursInClip" + std::to_string(workers));
        const std::vector<std::string> session = {"--frames", "12", "--log-services", "getft", "init",
                                                  "play=0-11", "play=11-0", "exit"};
        const HostRun alone = installed.scenario.Run("kelvra.dll", session);
        ASSERT_EQ(FetchesOutsideTheClip(alone, 12), "") << "the filter alone asked for these";
        const HostRun run = installed.scenario.Run(installed.plugin, session);
        ASSERT_EQ(run.exit_code, 0u) << run.Text();
        EXPECT_EQ(ProcLines(run), ProcLines(alone));
        EXPECT_EQ(FetchesOutsideTheClip(run, 12), "") << "the proxy asked the host for these";
    }
}

// The number a line "name: N" of the session report beside plugin gives; -1 if none.
long long ReportValue(const Scenario& scenario, const std::string& plugin, const std::string& name) {
    const std::string text =
        support::ReadTextFile(scenario.dir() + "\\" + plugin.substr(0, plugin.rfind('.')) + ".log");
    const auto at = text.find("\n" + name + ": ");
    if (at == std::string::npos) return -1;
    return std::atoll(text.c_str() + at + name.size() + 3);
}

TEST(Ahead, WorkerZeroTakesNoFrameOfALongRunTheCopiesAloneKeepUpWith) {
    // The host's own work is several times the filter's: the copies keep up
    // without worker 0, whose share stays none as long as the filter's time
    // a frame stays what one frame takes.
    Scenario scenario;
    const std::string plugin = scenario.AddPlugin("kelvra", 4);
    scenario.AddTarget("kelvra", 4);
    scenario.Configure("work=100\n");
    scenario.WriteSettings(plugin, "[report]\nfile=1\n");
    const HostRun run = scenario.Run(plugin, {"--frames", "160", "--host-work", "5000", "getft", "init",
                                              "play=0-159", "exit"});
    ASSERT_EQ(run.exit_code, 0u) << run.Text();
    const std::string report = support::ReadTextFile(scenario.dir() + "\\tandrel-kelvra-x4.log");
    // The session's first frame alone, and the run's second before any copy
    // has computed ahead.
    EXPECT_EQ(ReportValue(scenario, plugin, "computed by kelvra.dll"), 2) << report;
    EXPECT_EQ(ReportValue(scenario, plugin, "served from work done ahead"), 158) << report;
}

struct SettingsFileCase {
    const char* name;
    const char* text;  // nullptr: no file
    bool batch;
};

const SettingsFileCase kSettingsFiles[] = {
    {"NoFile", nullptr, false},
    {"Batch", "[schedule]\nmode=batch\n", true},
    {"Ahead", "[schedule]\r\nmode=ahead\r\n", false},
    {"BatchAmongUnknownKeys", "; mine\n[other]\nx=1\n[ Schedule ]\nspeed=9\n mode = Batch \n", true},
    {"WrongSection", "[cache]\nmode=batch\n", false},
    {"UnknownMode", "[schedule]\nmode=fast\n", false},
    {"Garbage", "\x01\x02[[[=\n\xff\xfe", false},
    {"Empty", "", false},
    {"CommentAfterTheValue", "[schedule]\nmode=batch ; the old way\n", true},
    {"CommentAfterTheHeader", "[schedule] ; how frames are made\nmode=batch\n", true},
    {"CrOnly", "[schedule]\rmode=batch\r", true},
    {"CrLf", "[schedule]\r\nmode=batch\r\n", true},
    {"BlanksAndCase", "\t[ SCHEDULE ] \n\tMode\t=\tBATCH # x\n", true},
    {"UnknownSectionThenSchedule", "[other]\nmode=ahead\n[schedule]\nmode=batch\n", true},
};

void PrintTo(const SettingsFileCase& c, std::ostream* out) { *out << c.name; }

class SettingsFile : public ::testing::TestWithParam<SettingsFileCase> {};

TEST_P(SettingsFile, ChoosesTheScheduleOrTheDefaultWithoutABox) {
    const SettingsFileCase& c = GetParam();
    Installed installed(4, "", std::string("SettingsFile_") + c.name);
    if (c.text != nullptr) installed.scenario.WriteSettings(installed.plugin, c.text);
    const HostRun run = installed.scenario.Run(installed.plugin, {"--frames", "10", "getft", "init", "play=9-0", "exit"});
    ASSERT_EQ(run.exit_code, 0u) << run.Text();
    EXPECT_FALSE(run.message.present) << run.message.text;
    int computed = 0;
    for (int n = 1; n <= 4; ++n)
        computed += ProcCount(installed.scenario, n == 1 ? "kelvra.dll" : "kelvra-" + std::to_string(n) + ".dll");
    // Backward, the batch computes ahead of each frame and throws most away;
    // the look-ahead computes each frame once.
    if (c.batch) EXPECT_GT(computed, 10);
    else EXPECT_EQ(computed, 10);
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingsFile, ::testing::ValuesIn(kSettingsFiles),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
