// The worker pool as the host and the target see it: which copies are loaded,
// which thread runs what, and how init, update and exit reach every copy.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include <algorithm>
#include <string>
#include <vector>

#include "support/scenario.h"

namespace {

using support::HostRun;
using support::Scenario;

int Count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

int CountPrefix(const std::vector<std::string>& lines, const std::string& prefix) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.compare(0, prefix.size(), prefix) == 0;
    }));
}

std::string CopyName(int n) { return "kelvra-" + std::to_string(n) + ".dll"; }

struct Pool {
    Scenario scenario;
    std::string plugin;
    Pool(int workers, const std::string& config, const std::string& name = "") : scenario(name) {
        plugin = scenario.AddPlugin("kelvra", workers);
        scenario.AddTarget("kelvra", 5);  // one copy more than any build loads
        scenario.Configure("log=1\n" + config);
    }
    HostRun Run(const std::vector<std::string>& args) const { return scenario.Run(plugin, args); }
};

TEST(Pool, LoadsTheNumberedCopiesAndInitialisesEachTwice) {
    for (int workers : {2, 3, 4}) {
        SCOPED_TRACE(workers);
        Pool pool(workers, "", "Copies" + std::to_string(workers));
        const HostRun run = pool.Run({"getft", "init", "priority", "loaded=" + CopyName(workers + 1)});
        EXPECT_TRUE(run.Has("init ret=1")) << run.Text();
        EXPECT_EQ(pool.scenario.Log("kelvra.dll"),
                  (std::vector<std::string>{"getft", "init host_thread=1 settings=set"}));
        for (int n = 2; n <= workers; ++n)
            EXPECT_EQ(pool.scenario.Log(CopyName(n)),
                      (std::vector<std::string>{"getft", "init host_thread=1 settings=null",
                                                "init host_thread=0 settings=null"}))
                << CopyName(n);
        EXPECT_TRUE(pool.scenario.Log(CopyName(workers + 1)).empty());
        EXPECT_TRUE(run.Has("loaded " + CopyName(workers + 1) + "=0")) << run.Text();
        // The host thread runs above normal once the pool is started.
        EXPECT_TRUE(run.Has("priority=1")) << run.Text();
    }
}

TEST(Pool, CopiesRecordsHoldNoHostWords) {
    Pool pool(3, "log_words=1\n");
    const HostRun run = pool.Run({"getft", "init", "exit"});
    EXPECT_EQ(Count(pool.scenario.Log("kelvra.dll"), "init-words w64=64646464 w68=68686868"), 1)
        << "the host's record, as the host filled it";
    for (int n = 2; n <= 3; ++n)
        EXPECT_EQ(Count(pool.scenario.Log(CopyName(n)), "init-words w64=00000000 w68=00000000"), 2)
            << CopyName(n);
}

TEST(Pool, WorkersRunProcAtNormalPriorityOffTheHostThread) {
    Pool pool(4, "");
    pool.scenario.ChooseSchedule(pool.plugin, "batch");
    const HostRun run = pool.Run({"--frames", "9", "getft", "init", "play=0-8", "exit"});
    // The first frame runs alone; then batches at 1 and 5. Copy n is worker
    // n-1: frames n and n+4, on its own thread.
    for (int n = 2; n <= 4; ++n) {
        const auto log = pool.scenario.Log(CopyName(n));
        EXPECT_EQ(CountPrefix(log, "proc frame="), 2) << CopyName(n);
        for (int frame : {n, n + 4})
            EXPECT_EQ(Count(log, "proc frame=" + std::to_string(frame) + " host_thread=0 priority=0"), 1)
                << CopyName(n) << " frame " << frame;
    }
    // Worker 0 computes frames 1 and 5 on its own thread; the host thread frame 0.
    const auto main_log = pool.scenario.Log("kelvra.dll");
    EXPECT_EQ(Count(main_log, "proc frame=0 host_thread=1 priority=1"), 1);
    EXPECT_EQ(Count(main_log, "proc frame=1 host_thread=0 priority=0"), 1);
    EXPECT_EQ(Count(main_log, "proc frame=5 host_thread=0 priority=0"), 1);
    EXPECT_EQ(CountPrefix(main_log, "proc frame="), 3);
}

TEST(Pool, ExitReachesEveryCopyOnceAndLeavesNothingBehind) {
    for (int workers : {2, 4}) {
        SCOPED_TRACE(workers);
        Pool pool(workers, "", "Exit" + std::to_string(workers));
        std::string copies;
        for (int n = 2; n <= workers; ++n) copies += (n > 2 ? "," : "") + CopyName(n);
        const HostRun run = pool.Run({"--frames", "9", "--track-handles", "getft", "threads", "init",
                                      "handles", "play=0-8", "loaded=" + copies, "exit",
                                      "loaded=kelvra.dll," + copies, "threads", "handles"});
        EXPECT_TRUE(run.Has("exit ret=1")) << run.Text();
        // Two events and a thread per worker, every one closed by the exit.
        EXPECT_EQ(run.Lines("handles open="),
                  (std::vector<std::string>{"handles open=" + std::to_string(3 * workers), "handles open=0"}))
            << run.Text();
        const auto threads = run.Lines("threads=");
        ASSERT_EQ(threads.size(), 2u) << run.Text();
        // Every worker thread gone: only the system's pool may keep the
        // threads that gave back the references of copies busy between calls.
        EXPECT_LE(std::atoi(threads[1].c_str() + 8), std::atoi(threads[0].c_str() + 8) + workers)
            << "every worker thread gone\n" << run.Text();
        EXPECT_TRUE(run.Has("loaded kelvra.dll=1")) << "the main module stays";
        for (int n = 2; n <= workers; ++n) {
            EXPECT_EQ(Count(run.lines, "loaded " + CopyName(n) + "=1"), 1) << run.Text();
            EXPECT_EQ(Count(run.lines, "loaded " + CopyName(n) + "=0"), 1) << run.Text();
            EXPECT_EQ(Count(pool.scenario.Log(CopyName(n)), "exit host_thread=1 same_record=1"), 1);
        }
        EXPECT_EQ(Count(pool.scenario.Log("kelvra.dll"), "exit host_thread=1 same_record=1"), 1);
    }
}

TEST(Pool, UpdateReachesEveryCopyAndAnswersWithTheTargetsResult) {
    Pool pool(3, "kelvra.dll:update_result=0\n");
    const HostRun run = pool.Run({"getft", "init", "set=a:0:42", "update=7", "exit"});
    EXPECT_TRUE(run.Has("update ret=0")) << run.Text();
    EXPECT_EQ(Count(pool.scenario.Log("kelvra.dll"), "update status=7 host_thread=1 a0=42"), 1);
    for (int n = 2; n <= 3; ++n)
        EXPECT_EQ(Count(pool.scenario.Log(CopyName(n)), "update status=7 host_thread=0 a0=42"), 1)
            << CopyName(n);
}

TEST(Pool, FrameRequestsOutsideProcAreRefusedNotHung) {
    // The second update comes after each copy has computed frames on the
    // thread it updates on: that thread is then no longer inside a proc.
    for (const char* mode : {"batch", "ahead"}) {
        SCOPED_TRACE(mode);
        Pool pool(4, "init_get_frame=1\nupdate_get_frame=1\n", std::string("OutsideProc_") + mode);
        pool.scenario.ChooseSchedule(pool.plugin, mode);
        const HostRun run =
            pool.Run({"--frames", "8", "getft", "init", "update", "play=0-7", "update", "play=0-7", "exit"});
        EXPECT_EQ(run.exit_code, 0u) << run.Text();
        EXPECT_FALSE(run.message.present) << run.message.text;
        EXPECT_EQ(run.Lines("proc ").size(), 16u) << run.Text();
        for (int n = 2; n <= 4; ++n) {
            const auto log = pool.scenario.Log(CopyName(n));
            const auto first_play = std::find_if(log.begin(), log.end(), [](const std::string& l) {
                return l.rfind("proc frame=", 0) == 0;
            });
            const auto second_update = std::find(first_play, log.end(), "update status=0 host_thread=0 a0=10");
            EXPECT_GE(CountPrefix(std::vector<std::string>(first_play, second_update), "proc frame="), 1)
                << CopyName(n) << " computed before its second update";
            EXPECT_EQ(Count(log, "init_frame=null"), 2) << CopyName(n);
            EXPECT_EQ(Count(log, "update_frame=null"), 2) << CopyName(n);
        }
    }
}

TEST(Pool, ExitWithoutInitAndSecondInitDoNotHang) {
    Pool never_started(4, "", "ExitWithoutInit");
    const HostRun exit_only = never_started.Run({"getft", "exit", "threads"});
    EXPECT_TRUE(exit_only.Has("exit ret=1")) << exit_only.Text();

    Pool twice(4, "", "SecondInit");
    const HostRun run = twice.Run({"--frames", "8", "getft", "init", "init", "play=0-7", "exit"});
    EXPECT_EQ(run.Lines("init ret=1").size(), 2u) << run.Text();
    EXPECT_EQ(run.Lines("proc ").size(), 8u) << run.Text();
    for (int n = 2; n <= 4; ++n)
        EXPECT_EQ(CountPrefix(twice.scenario.Log(CopyName(n)), "init "), 2) << "loaded once";
}

TEST(Pool, ReserveReachesTheHostOnEveryCallHitsIncluded) {
    // The batch's workers read the host's images within the call: one for
    // each, and one source besides. The look-ahead copies every image, and
    // asks for what it fetches while a frame waits for its check: the frame
    // and 2N - 1 frames before and after it. Never fewer than the 4 the
    // host keeps unasked, as it does for the filter alone.
    for (const char* mode : {"batch", "ahead"}) {
        for (int workers : {2, 3, 4}) {
            SCOPED_TRACE(std::string(mode) + " x" + std::to_string(workers));
            Pool pool(workers, "", "Reserve" + std::string(mode) + std::to_string(workers));
            pool.scenario.ChooseSchedule(pool.plugin, mode);
            const HostRun run = pool.Run({"--frames", "10", "--log-services", "getft", "init", "play=0-9"});
            const int count = std::max(std::string(mode) == "batch" ? workers + 1 : 4 * workers - 1, 4);
            EXPECT_EQ(run.Lines("reserve_frames width=64 height=16 count=" + std::to_string(count) + " flags=0")
                          .size(),
                      10u)
                << run.Text();
            EXPECT_EQ(run.Lines("reserve_frames").size(), 10u) << run.Text();
        }
    }
}

TEST(Pool, ReservationsAreForTheMaximumWhateverTheFramesSize) {
    // Frames narrower than the maximum, and of three heights: what the host
    // keeps must hold the largest of them.
    for (const char* mode : {"batch", "ahead"}) {
        SCOPED_TRACE(mode);
        Pool pool(4, "reserve=9\n", std::string("ReserveMaximum_") + mode);
        pool.scenario.ChooseSchedule(pool.plugin, mode);
        const HostRun run = pool.Run({"--frames", "12", "--size", "32x16", "--vary-height", "--log-services",
                                      "getft", "init", "play=0-11", "random=3:12", "exit"});
        EXPECT_TRUE(run.Has("violations=0")) << run.Text();
        const auto heights = run.Lines("proc frame=");
        ASSERT_EQ(heights.size(), 24u) << run.Text();
        EXPECT_NE(heights[1].find(" width=32 height=15 "), std::string::npos) << heights[1];
        const auto reserves = run.Lines("reserve_frames");
        ASSERT_GE(reserves.size(), 24u) << "the hook's, on every call\n" << run.Text();
        for (std::size_t i = 0; i < reserves.size(); ++i)
            EXPECT_EQ(reserves[i].substr(0, 40), "reserve_frames width=64 height=16 count=") << reserves[i];
    }
}

TEST(Pool, WorkersReservationsReachTheHostFromTheHostThreadOnly) {
    // The copies' targets ask for 20 on their own threads; the host thread
    // passes that on. The batch asks for 20 for each of 4 workers and 4 for
    // the sources; the look-ahead, whose images are its own, for what the
    // target asks (more than its 15).
    for (const char* mode : {"batch", "ahead"}) {
        SCOPED_TRACE(mode);
        Pool pool(4, "reserve=20\n", std::string("WorkersReserve_") + mode);
        pool.scenario.ChooseSchedule(pool.plugin, mode);
        const HostRun run = pool.Run({"--frames", "8", "--log-services", "getft", "init", "play=0-3", "exit"});
        EXPECT_TRUE(run.Has("violations=0")) << run.Text();
        const auto reserves = run.Lines("reserve_frames");
        ASSERT_GE(reserves.size(), 4u) << "the hook's, on every call\n" << run.Text();
        const bool batch = std::string(mode) == "batch";
        EXPECT_EQ(reserves[0], std::string("reserve_frames width=64 height=16 count=") + (batch ? "5" : "15") + " flags=0");
        for (std::size_t i = 1; i < reserves.size(); ++i)
            EXPECT_EQ(reserves[i], std::string("reserve_frames width=64 height=16 count=") + (batch ? "84" : "20") +
                                       " flags=0")
                << i;
        int asked = 0, computed = 0;
        for (int n = 1; n <= 4; ++n) {
            const auto log = pool.scenario.Log(n == 1 ? "kelvra.dll" : CopyName(n));
            asked += Count(log, "reserve count=20 result=1");
            computed += CountPrefix(log, "proc frame=");
        }
        EXPECT_GE(computed, 4);
        EXPECT_EQ(asked, computed) << "once per frame computed";
    }
}

TEST(Pool, ASmallerRequestDoesNotLowerWhatTheHostKeeps) {
    // The main module asks for 20, the copies for 1, each time it computes:
    // the host keeps what the largest asks for, whoever asked last (under the
    // batch for each of 4 workers and 4 sources; under the look-ahead, more
    // than its 15).
    for (const char* mode : {"batch", "ahead"}) {
        SCOPED_TRACE(mode);
        const bool batch = std::string(mode) == "batch";
        Pool pool(4, "reserve=1\nkelvra.dll:reserve=20\n", std::string("SmallerReserve_") + mode);
        pool.scenario.ChooseSchedule(pool.plugin, mode);
        const HostRun run = pool.Run({"--frames", "40", "--log-services", "getft", "init", "play=0-39", "exit"});
        EXPECT_TRUE(run.Has("violations=0")) << run.Text();
        const auto reserves = run.Lines("reserve_frames");
        ASSERT_GE(reserves.size(), 40u) << run.Text();
        EXPECT_EQ(reserves[0], std::string("reserve_frames width=64 height=16 count=") + (batch ? "5" : "15") +
                                   " flags=0")
            << "before any request";
        for (std::size_t i = 1; i < reserves.size(); ++i)
            EXPECT_EQ(reserves[i], std::string("reserve_frames width=64 height=16 count=") + (batch ? "84" : "20") +
                                       " flags=0")
                << i;
        EXPECT_GE(Count(pool.scenario.Log("kelvra.dll"), "reserve count=20 result=1"), 1);
        int smaller = 0;
        for (int n = 2; n <= 4; ++n) smaller += Count(pool.scenario.Log(CopyName(n)), "reserve count=1 result=1");
        EXPECT_GE(smaller, 4) << "the copies' requests";
    }
}

}  // namespace

namespace {

struct UnloadAfterPlayCase {
    const char* name;
    const char* callbacks;       // the target's
    bool host_calls_exit;        // before it unloads the plug-in
};

const UnloadAfterPlayCase kUnloadsAfterPlay[] = {
    {"TargetWithExit", "proc,init,exit,update", true},
    {"TargetWithoutExit", "proc,init,update", true},
    {"HostSkipsTheExit", "proc,init,exit,update", false},
    {"TargetWithoutExitHostSkipsIt", "proc,init,update", false},
};

void PrintTo(const UnloadAfterPlayCase& c, std::ostream* out) { *out << c.name; }

class UnloadAfterPlay : public ::testing::TestWithParam<UnloadAfterPlayCase> {};

TEST_P(UnloadAfterPlay, NoWorkerRunsTheModulesCodeAfterIt) {
    // The copies are still computing ahead when play stops; the host then
    // gives them time to run into code that would be gone.
    const UnloadAfterPlayCase& c = GetParam();
    Pool pool(4, std::string("work=200\ncallbacks=") + c.callbacks + "\n", std::string("UnloadAfterPlay_") + c.name);
    std::vector<std::string> session = {"--frames", "30", "getft", "init", "play=0-11"};
    if (c.host_calls_exit) session.push_back("exit");
    for (const char* command : {"unload", "sleep=400"}) session.push_back(command);
    const HostRun run = pool.Run(session);
    EXPECT_EQ(run.exit_code, 0u) << run.Text();
    EXPECT_TRUE(run.Lines("fault").empty()) << run.Text();
    EXPECT_TRUE(run.Has("violations=0")) << run.Text();
    if (c.host_calls_exit) {
        EXPECT_TRUE(run.Has("exit ret=1")) << "the plug-in always offers an exit\n" << run.Text();
        for (int n = 2; n <= 4; ++n)
            EXPECT_EQ(CountPrefix(pool.scenario.Log(CopyName(n)), "proc-end "), CountPrefix(pool.scenario.Log(CopyName(n)), "proc "))
                << "copy " << n << " ended every frame it began before the exit returned";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnloadAfterPlay, ::testing::ValuesIn(kUnloadsAfterPlay),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
