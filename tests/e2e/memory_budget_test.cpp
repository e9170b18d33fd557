// The memory budget: whatever it affords, every frame is the filter alone's;
// what it cannot afford is computed on the host's call; the look-ahead
// shrinks to fit, also when the picture grows during a session; Tandrel's
// buffers stay within it; and the session report says what it limited.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/paths.h"
#include "support/scenario.h"

namespace {

using support::HostRun;
using support::Scenario;

std::string ReportText(const Scenario& scenario, const std::string& plugin, const std::string& name) {
    return scenario.ReportText(plugin, name);
}

long long ReportNumber(const Scenario& scenario, const std::string& plugin, const std::string& name) {
    const std::string text = ReportText(scenario, plugin, name);
    return text.empty() ? -1 : std::atoll(text.c_str());
}

// MB of Tandrel's buffers at most, from "memory held at most: Tandrel's buffers N MB, ...".
long long HeldMegabytes(const Scenario& scenario, const std::string& plugin) {
    const std::string text = ReportText(scenario, plugin, "memory held at most");
    const std::string before = "Tandrel's buffers ";
    return text.rfind(before, 0) == 0 ? std::atoll(text.c_str() + before.size()) : -1;
}

int ProcLines(const Scenario& scenario, const std::string& module) {
    int procs = 0;
    for (const std::string& line : scenario.Log(module)) procs += line.rfind("proc ", 0) == 0;
    return procs;
}

struct Played {
    HostRun alone, proxied;
};

// The filter alone, then through the build with these settings, on one session.
Played Play(Scenario& scenario, const std::string& plugin, int workers, const std::string& settings,
            const std::vector<std::string>& session) {
    scenario.WriteSettings(plugin, settings + "[report]\nfile=1\n");
    Played played;
    played.alone = scenario.Run("kelvra.dll", session);
    for (int n = 2; n <= workers; ++n)
        DeleteFileA((scenario.dir() + "\\kelvra-" + std::to_string(n) + ".dll.log").c_str());
    played.proxied = scenario.Run(plugin, session);
    EXPECT_EQ(played.proxied.exit_code, 0u) << played.proxied.Text();
    EXPECT_FALSE(played.proxied.message.present) << played.proxied.message.text;
    EXPECT_TRUE(played.proxied.Has("violations=0")) << played.proxied.Text();
    EXPECT_EQ(played.proxied.Lines("proc "), played.alone.Lines("proc ")) << played.proxied.Text();
    return played;
}

struct TooSmallCase {
    const char* name;
    const char* mode;
    const char* filter;
};

const TooSmallCase kTooSmall[] = {
    {"Plain_ahead", "ahead", ""},
    {"Neighbours_ahead", "ahead", "neighbors=-1,1\n"},
    {"Plain_batch", "batch", ""},
    {"Neighbours_batch", "batch", "neighbors=-1,1\n"},
};

class BudgetTooSmall : public ::testing::TestWithParam<TooSmallCase> {};

// One MB holds no 640x360 frame buffer: nothing is computed ahead.
TEST_P(BudgetTooSmall, EveryFrameIsComputedOnTheHostsCall) {
    const TooSmallCase& c = GetParam();
    Scenario scenario;
    const std::string plugin = scenario.AddPlugin("kelvra", 4);
    scenario.AddTarget("kelvra", 4);
    scenario.Configure(std::string("log=1\n") + c.filter);
    const Played played =
        Play(scenario, plugin, 4, std::string("[schedule]\nmode=") + c.mode + "\n[memory]\nbudget=1\n",
             {"--frames", "20", "--size", "640x360", "--row-bytes", "2560", "getft", "init", "play=0-19",
              "play=19-5", "random=3:10", "exit"});
    const long long asked = ReportNumber(scenario, plugin, "frames asked");
    EXPECT_EQ(asked, static_cast<long long>(played.alone.Lines("proc ").size())) << played.proxied.Text();
    EXPECT_EQ(ReportNumber(scenario, plugin, "computed on the host's call"), asked);
    EXPECT_EQ(ReportNumber(scenario, plugin, "served from work done ahead"), 0);
    for (int n = 2; n <= 4; ++n)
        EXPECT_EQ(ProcLines(scenario, "kelvra-" + std::to_string(n) + ".dll"), 0) << "copy " << n << " computed";
    EXPECT_EQ(ReportText(scenario, plugin, "limited for memory"), "nothing computed ahead");
    EXPECT_EQ(ReportText(scenario, plugin, "memory budget").rfind("1 MB of ", 0), 0u)
        << ReportText(scenario, plugin, "memory budget");
    EXPECT_EQ(HeldMegabytes(scenario, plugin), 0);
}

INSTANTIATE_TEST_SUITE_P(Filters, BudgetTooSmall, ::testing::ValuesIn(kTooSmall),
                         [](const auto& info) { return std::string(info.param.name); });

// Frames computed ahead when play stops: the session ends with them unserved.
long long LeftBehind(const Scenario& scenario, const std::string& plugin) {
    return ReportNumber(scenario, plugin, "dropped, left behind by the run");
}

// A host slower than the copies: the look-ahead fills its window before each
// request, and play stops well before the clip's end.
const std::vector<std::string> kSlowHostPlay = {"--frames", "40", "--size", "640x360", "--row-bytes", "2560",
                                                "--host-work", "20000", "getft", "init", "play=0-19", "exit"};

// 10 MB holds eight 640x360 buffers and not twelve: one round of x4.
TEST(MemoryBudget, ABudgetForOneRoundKeepsTheLookAheadToOneRound) {
    Scenario scenario;
    const std::string plugin = scenario.AddPlugin("kelvra", 4);
    scenario.AddTarget("kelvra", 4);
    scenario.Configure("log=1\n");
    const Played played = Play(scenario, plugin, 4, "[memory]\nbudget=10\n", kSlowHostPlay);
    const std::string limited = ReportText(scenario, plugin, "limited for memory");
    EXPECT_NE(limited.find("look-ahead one round"), std::string::npos) << limited;
    EXPECT_EQ(limited.find("copies at work"), std::string::npos) << limited;
    EXPECT_EQ(limited.find("buffers"), std::string::npos) << limited;
    EXPECT_GT(ReportNumber(scenario, plugin, "served from work done ahead"), 10) << played.proxied.Text();
    // No frame was handed out further ahead than one round of four.
    const long long left = LeftBehind(scenario, plugin);
    EXPECT_GE(left, 1);
    EXPECT_LE(left, 4);
    EXPECT_LE(HeldMegabytes(scenario, plugin), 10);
}

TEST(MemoryBudget, ABudgetForEverythingCutsNothing) {
    Scenario scenario;
    const std::string plugin = scenario.AddPlugin("kelvra", 4);
    scenario.AddTarget("kelvra", 4);
    scenario.Configure("log=1\n");
    Play(scenario, plugin, 4, "[memory]\nbudget=100\n", kSlowHostPlay);
    EXPECT_EQ(ReportText(scenario, plugin, "limited for memory"), "nothing");
    EXPECT_LE(LeftBehind(scenario, plugin), 8);
    EXPECT_LE(HeldMegabytes(scenario, plugin), 100);
}

// 500 MB holds the whole look-ahead of x4 at 1280x720, and one round at 3840x2160.
TEST(MemoryBudget, APictureThatGrowsShrinksTheLookAhead) {
    Scenario scenario;
    const std::string plugin = scenario.AddPlugin("kelvra", 4);
    scenario.AddTarget("kelvra", 4);
    scenario.Configure("log=1\nneighbors=-1,1\n");
    const std::vector<std::string> session = {
        "--frames", "30", "--size", "1280x720", "--row-bytes", "5120", "getft", "init", "play=0-11",
        "max=3840x2160", "size=3840x2160", "rowbytes=15360", "play=12-23", "exit"};
    // The same, left at 1280x720: nothing was cut there.
    Play(scenario, plugin, 4, "[memory]\nbudget=500\n",
         {"--frames", "30", "--size", "1280x720", "--row-bytes", "5120", "getft", "init", "play=0-23", "exit"});
    EXPECT_EQ(ReportText(scenario, plugin, "limited for memory"), "nothing");
    const std::string log = scenario.dir() + "\\" + plugin.substr(0, plugin.rfind('.')) + ".log";
    DeleteFileA(log.c_str());

    const Played played = Play(scenario, plugin, 4, "[memory]\nbudget=500\n", session);
    const std::string limited = ReportText(scenario, plugin, "limited for memory");
    EXPECT_NE(limited.find("look-ahead one round"), std::string::npos) << limited;
    EXPECT_GT(ReportNumber(scenario, plugin, "served from work done ahead"), 12) << played.proxied.Text();
    EXPECT_LE(LeftBehind(scenario, plugin), 4);
    EXPECT_LE(HeldMegabytes(scenario, plugin), 500);
}

// The reference host as it is, not large-address-aware, keeping in its own
// memory every frame it is asked to: with the default budget x8 at 3840x2160
// for a filter that reads its neighbours ends with every frame the filter
// alone's and 500 MB still free for the host.
TEST(MemoryBudget, X8At4KWithNeighboursLeavesTheHostRoom) {
    Scenario scenario;
    const std::string plugin = scenario.AddPlugin("kelvra", 8);
    scenario.AddTarget("kelvra", 8);
    scenario.Configure("log=1\nneighbors=-1,1\n");
    const Played played = Play(scenario, plugin, 8, "",
                               {"--frames", "20", "--size", "3840x2160", "--row-bytes", "15360", "--lasting-images",
                                "--reserved-cache", "getft", "init", "play=0-19", "hold=500", "hold=0", "exit"});
    EXPECT_EQ(played.proxied.Lines("hold ret=1 mb=500.0 ").size(), 1u) << played.proxied.Text();
    EXPECT_GT(ReportNumber(scenario, plugin, "served from work done ahead"), 10) << played.proxied.Text();
}

}  // namespace
