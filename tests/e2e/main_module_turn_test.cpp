// The main module is the filter's own and single-threaded: a callback the
// host makes into it from inside a service, while worker 0 computes a frame
// there, waits for its turn. The stand-in filter logs any second thread it
// finds inside one module.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/scenario.h"

namespace {

using support::HostRun;
using support::Scenario;

struct TurnCase {
    const char* name;
    const char* mode;
    const char* call;  // in-service=CALL@SERVICE before every frame
};

// Worker 0 is posted after the frame's own fetches: the calls come from the
// fetches made while it computes (a copy's source, or a worker's neighbour).
const TurnCase kTurnCases[] = {
    {"RelayWhileTheLookAheadHandsOut_ahead", "ahead", "relay:1@4"},
    {"RelayOfAnotherArity_ahead", "ahead", "relay:4@5"},
    {"InitFromInsideAService_ahead", "ahead", "init@4"},
    {"RelayWhileTheBatchFetchesNeighbours_batch", "batch", "relay:1@6"},
    {"InitFromInsideAService_batch", "batch", "init@7"},
};

class MainModuleTurn : public ::testing::TestWithParam<TurnCase> {};

TEST_P(MainModuleTurn, NoSecondThreadEntersTheFiltersModule) {
    const TurnCase& c = GetParam();
    Scenario scenario;
    const std::string plugin = scenario.AddPlugin("kelvra", 4);
    scenario.AddTarget("kelvra", 4);
    scenario.Configure("log=1\ndetect_entry=1\nneighbors=-1,1\nwork=40\n");
    scenario.ChooseSchedule(plugin, c.mode);
    std::vector<std::string> session = {"--frames", "24", "getft", "init"};
    for (int frame = 0; frame < 24; ++frame) {
        session.push_back(std::string("in-service=") + c.call);
        session.push_back("proc=" + std::to_string(frame));
    }
    session.push_back("exit");
    const HostRun alone = scenario.Run("kelvra.dll", session);
    for (const char* module : {"kelvra.dll", "kelvra-2.dll", "kelvra-3.dll", "kelvra-4.dll"})
        DeleteFileA((scenario.dir() + "\\" + module + ".log").c_str());
    const HostRun proxied = scenario.Run(plugin, session);
    ASSERT_EQ(proxied.exit_code, 0u) << proxied.Text();
    EXPECT_FALSE(proxied.message.present) << proxied.message.text;
    EXPECT_EQ(proxied.Lines("proc "), alone.Lines("proc ")) << proxied.Text();
    // The calls were made, from inside services (a batch makes enough only
    // for the frames that start one).
    const std::string made = std::string(c.call).rfind("init", 0) == 0 ? "init-in-service" : "relay-in-service";
    EXPECT_GE(proxied.Lines(made).size(), 4u) << proxied.Text();
    for (const char* module : {"kelvra.dll", "kelvra-2.dll", "kelvra-3.dll", "kelvra-4.dll"}) {
        const auto log = scenario.Log(module);
        const auto raced = std::find_if(log.begin(), log.end(), [](const std::string& line) {
            return line.rfind("violation concurrent entry", 0) == 0;
        });
        EXPECT_EQ(raced, log.end()) << module << ": " << *raced;
    }
}

INSTANTIATE_TEST_SUITE_P(Calls, MainModuleTurn, ::testing::ValuesIn(kTurnCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
