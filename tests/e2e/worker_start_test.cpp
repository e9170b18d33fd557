// A worker whose thread, or an event it waits on, the system cannot give:
// the plug-in goes on as the filter alone, with no box, every frame the
// filter alone's, and the session report says how many workers did not start.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/scenario.h"

namespace {

using support::HostRun;
using support::Scenario;

struct StartCase {
    const char* name;
    const char* filter;  // target.cfg beyond log=1
    const char* mode;
    int workers;
};

const StartCase kStartCases[] = {
    {"Plain_ahead_x4", "", "ahead", 4},
    {"Plain_batch_x4", "", "batch", 4},
    {"Neighbours_ahead_x4", "neighbors=-1,1\n", "ahead", 4},
    {"Neighbours_batch_x4", "neighbors=-1,1\n", "batch", 4},
    {"Neighbours_ahead_x2", "neighbors=-1,1\n", "ahead", 2},
};

const std::vector<std::string> kPlay = {"--frames", "12", "getft", "init", "play=0-11", "play=11-0",
                                        "random=3:8", "update", "play=0-5", "exit"};

std::vector<std::string> With(std::vector<std::string> options, const std::vector<std::string>& session) {
    options.insert(options.end(), session.begin(), session.end());
    return options;
}

// How often the plug-in called function, from the host's "calls FUNCTION=N failed=M".
int CallsOf(const HostRun& run, const std::string& function) {
    for (const std::string& line : run.Lines("calls " + function + "="))
        return std::atoi(line.c_str() + 7 + function.size());
    ADD_FAILURE() << "no count of " << function << " in\n" << run.Text();
    return 0;
}

class WorkerCannotStart : public ::testing::TestWithParam<StartCase> {
protected:
    void SetUp() override {
        const StartCase& c = GetParam();
        plugin_ = scenario_.AddPlugin("kelvra", c.workers);
        scenario_.AddTarget("kelvra", c.workers);
        scenario_.Configure(std::string("log=1\n") + c.filter);
        scenario_.WriteSettings(plugin_, std::string("[schedule]\nmode=") + c.mode + "\n[report]\nfile=1\n");
    }

    // The session played alone and through the plug-in with options before it.
    HostRun ExpectTheFilterAlones(const std::vector<std::string>& options) {
        const HostRun alone = scenario_.Run("kelvra.dll", With(options, kPlay));
        DeleteFileA((scenario_.dir() + "\\" + plugin_.substr(0, plugin_.rfind('.')) + ".log").c_str());
        const HostRun proxied = scenario_.Run(plugin_, With(options, kPlay));
        EXPECT_EQ(proxied.exit_code, 0u) << proxied.Text();
        EXPECT_FALSE(proxied.message.present) << proxied.message.text;
        EXPECT_TRUE(proxied.Lines("error").empty()) << proxied.Text();
        EXPECT_FALSE(proxied.Lines("proc ").empty()) << proxied.Text();
        EXPECT_EQ(proxied.Lines("proc "), alone.Lines("proc ")) << proxied.Text();
        return proxied;
    }

    Scenario scenario_;
    std::string plugin_;
};

// Each call of either in turn refused, once and from then on.
TEST_P(WorkerCannotStart, EachThreadOrEventRefusedGivesTheFilterAlonesFramesAndIsReported) {
    const int workers = GetParam().workers;
    for (const char* function : {"_beginthreadex", "CreateEventA"}) {
        const HostRun counted = ExpectTheFilterAlones({"--fail", std::string(function) + "@1000000000"});
        EXPECT_EQ(scenario_.ReportText(plugin_, "workers not started"), "0");
        const int calls = CallsOf(counted, function);
        ASSERT_GT(calls, 0) << counted.Text();
        // The calls made while the module loads (its runtime's) come first.
        const HostRun loaded = scenario_.Run(plugin_, {"--fail", std::string(function) + "@1000000000", "getft"});
        const int before = CallsOf(loaded, function);
        // Two events a worker, made before its thread.
        const int each = std::string(function) == "CreateEventA" ? 2 : 1;
        ASSERT_EQ(calls, before + each * workers) << "one thread, or two events, a worker, and nothing later";
        for (int k = 1; k <= calls; ++k) {
            for (const bool for_good : {false, true}) {
                const std::string fail =
                    function + ("@" + std::to_string(k) + (for_good ? "" : "-" + std::to_string(k)));
                SCOPED_TRACE(fail);
                ExpectTheFilterAlones({"--fail", fail});
                // The first worker refused one, and those after it, are not started.
                const int first_refused = k > before ? (k - before - 1) / each : for_good ? 0 : workers;
                EXPECT_EQ(scenario_.ReportText(plugin_, "workers not started"),
                          std::to_string(workers - first_refused));
                // With any worker short, the filter alone computes every frame.
                if (first_refused < workers)
                    EXPECT_EQ(scenario_.ReportText(plugin_, "computed by kelvra.dll"),
                              scenario_.ReportText(plugin_, "frames asked"));
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Filters, WorkerCannotStart, ::testing::ValuesIn(kStartCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A worker the heap could not make as the plug-in loads is one not started
// either: a session in which the filter alone computed every frame says why.
TEST(WorkerCannotStart, AWorkerTheHeapCouldNotMakeIsReported) {
    Scenario scenario;
    const std::string plugin = scenario.AddPlugin("kelvra", 4);
    scenario.AddTarget("kelvra", 4);
    scenario.Configure("log=1\n");
    scenario.WriteSettings(plugin, "[schedule]\nmode=ahead\n[report]\nfile=1\n");
    const std::string log = scenario.dir() + "\\tandrel-kelvra-x4.log";
    const HostRun loaded = scenario.Run(plugin, {"--fail", "malloc@1000000000", "getft"});
    const int at_load = CallsOf(loaded, "malloc");
    ASSERT_GT(at_load, 0) << loaded.Text();
    const std::vector<std::string> session = {"--frames", "12", "getft", "init", "play=0-11", "exit"};
    const HostRun alone = scenario.Run("kelvra.dll", session);
    int alone_sessions = 0;
    for (int k = 1; k <= at_load; ++k) {
        const std::string fail = "malloc@" + std::to_string(k) + "-" + std::to_string(k);
        SCOPED_TRACE(fail);
        DeleteFileA(log.c_str());
        std::vector<std::string> options = {"--fail", fail};
        options.insert(options.end(), session.begin(), session.end());
        const HostRun proxied = scenario.Run(plugin, options);
        // A heap that fails inside the runtime's own start fails the load.
        if (proxied.Lines("proc ").empty()) continue;
        EXPECT_EQ(proxied.exit_code, 0u) << proxied.Text();
        EXPECT_FALSE(proxied.message.present) << proxied.message.text;
        EXPECT_EQ(proxied.Lines("proc "), alone.Lines("proc ")) << proxied.Text();
        if (scenario.ReportText(plugin, "computed by kelvra.dll") != scenario.ReportText(plugin, "frames asked"))
            continue;
        ++alone_sessions;
        EXPECT_NE(scenario.ReportText(plugin, "workers not started"), "0") << "nothing says why the copies sat idle";
    }
    EXPECT_GT(alone_sessions, 0) << "no allocation at load left the filter alone: the test shows nothing";
}

// The host has left almost no room: with a hold a little larger in each
// session, some leave too little for a worker's thread, and the filter alone
// plays on. Those that leave too little for the plug-in to load the filter
// at all (which a host loads alone before it holds anything) end in that
// box, and no other.
TEST(WorkerCannotStart, AHostHoldingAlmostAllMemoryPlaysOnAsTheFilterAlone) {
    Scenario scenario;
    const std::string plugin = scenario.AddPlugin("kelvra", 2);
    scenario.AddTarget("kelvra", 2);
    scenario.Configure("log=1\nneighbors=-1,1\n");
    scenario.WriteSettings(plugin, "[schedule]\nmode=ahead\n[report]\nfile=1\n");
    const std::string log = scenario.dir() + "\\tandrel-kelvra-x2.log";
    int short_of_threads = 0;
    for (int hold = 1680; hold <= 1780; hold += 5) {
        SCOPED_TRACE("hold=" + std::to_string(hold));
        const std::vector<std::string> session = {"--row-bytes", "2624", "--max", "640x360", "--frames", "8",
                                                  "hold=" + std::to_string(hold), "getft", "init", "play=0-7",
                                                  "play=7-0", "exit"};
        const HostRun alone = scenario.Run("kelvra.dll", session);
        ASSERT_TRUE(alone.Has("init ret=1")) << alone.Text();
        DeleteFileA(log.c_str());
        const HostRun proxied = scenario.Run(plugin, session);
        EXPECT_EQ(proxied.exit_code, 0u) << proxied.Text();
        if (proxied.message.present) {
            EXPECT_EQ(scenario.ReportText(plugin, "code"), "2286") << proxied.message.text;
            continue;
        }
        EXPECT_TRUE(proxied.Has("init ret=1")) << proxied.Text();
        EXPECT_EQ(proxied.Lines("proc "), alone.Lines("proc ")) << proxied.Text();
        if (std::atoi(scenario.ReportText(plugin, "workers not started").c_str()) > 0) ++short_of_threads;
    }
    EXPECT_GT(short_of_threads, 0) << "no hold left too little room for a thread: the test shows nothing";
}

}  // namespace
