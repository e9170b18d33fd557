// A host whose own use grows while it plays, as an editor's cache does: at
// 3840x2160 for a filter that reads the frames before and after its own, what
// the host takes of its own succeeds through Tandrel as it does for the
// filter alone, and every frame is the filter alone's.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scenario.h"

namespace {

using support::HostRun;
using support::Scenario;

struct Played {
    HostRun alone, proxied;
    std::string report;  // the plug-in's session report
};

Played Play(int workers, const std::string& settings, const std::vector<std::string>& commands,
            const std::vector<std::string>& options = {}) {
    Scenario scenario;
    const std::string plugin = scenario.AddPlugin("kelvra", workers);
    scenario.AddTarget("kelvra", workers);
    scenario.Configure("neighbors=-1,1\n");
    scenario.WriteSettings(plugin, settings + "[report]\nfile=1\n");
    std::vector<std::string> session = {"--frames", "60", "--size", "3840x2160", "--row-bytes", "15360",
                                        "--host-work", "20000"};
    session.insert(session.end(), options.begin(), options.end());
    session.insert(session.end(), commands.begin(), commands.end());
    Played played;
    played.alone = scenario.Run("kelvra.dll", session);
    played.proxied = scenario.Run(plugin, session);
    played.report = scenario.ReportText(plugin, "work ahead given back at once for the host's memory");
    EXPECT_EQ(played.proxied.exit_code, 0u) << played.proxied.Text();
    EXPECT_FALSE(played.proxied.message.present) << played.proxied.message.text;
    EXPECT_TRUE(played.proxied.Has("violations=0")) << played.proxied.Text();
    EXPECT_EQ(played.proxied.Lines("proc "), played.alone.Lines("proc ")) << played.proxied.Text();
    return played;
}

int Count(const std::vector<std::string>& lines, const std::string& prefix) {
    int count = 0;
    for (const std::string& line : lines) count += line.rfind(prefix, 0) == 0;
    return count;
}

struct GrowthCase {
    const char* name;
    int workers;
    const char* settings;
    std::vector<std::string> options;
};

// The default budget, and a setting above all the room there is: the reserve
// is left to the host all the same. The system refusing Tandrel memory part
// way, and a host that refuses to keep what it is asked: the filter alone's
// frames, no box.
const GrowthCase kGrowth[] = {
    {"X4", 4, "", {}},
    {"X8", 8, "", {}},
    {"X4_budget_set_above_the_room", 4, "[memory]\nbudget=3000\n", {}},
    {"X8_VirtualAlloc_fails_from_the_40th", 8, "", {"--fail", "VirtualAlloc@40"}},
    {"X8_VirtualAlloc_fails_40th_to_200th", 8, "", {"--fail", "VirtualAlloc@40-200"}},
    {"X4_host_keeps_at_most_3", 4, "", {"--reserve-limit", "3"}},
};

class HostCacheGrows : public ::testing::TestWithParam<GrowthCase> {};

// A frame's worth (33 MB) more each frame, up to 800 MB: 25 steps.
TEST_P(HostCacheGrows, EveryStepSucceedsAsForTheFilterAlone) {
    const GrowthCase& c = GetParam();
    const Played played =
        Play(c.workers, c.settings, {"getft", "init", "grow=33:800", "play=0-29", "exit"}, c.options);
    const std::vector<std::string> alone = played.alone.Lines("grow ");
    ASSERT_EQ(Count(alone, "grow ret=1 "), 25) << played.alone.Text();
    const std::vector<std::string> proxied = played.proxied.Lines("grow ");
    EXPECT_EQ(Count(proxied, "grow ret=1 "), 25) << played.proxied.Text();
    EXPECT_EQ(Count(proxied, "grow ret=0 "), 0) << played.proxied.Text();
    EXPECT_TRUE(played.proxied.Has("grow ret=1 mb=8.0 total=800.0")) << played.proxied.Text();
}

INSTANTIATE_TEST_SUITE_P(Builds, HostCacheGrows, ::testing::ValuesIn(kGrowth),
                         [](const auto& info) { return std::string(info.param.name); });

struct HoldCase {
    const char* name;
    int workers;
    std::vector<std::string> options;
};

// Also with the system refusing Tandrel memory part way, and a host that
// refuses to keep what it is asked.
const HoldCase kHolds[] = {
    {"X4", 4, {}},
    {"X8", 8, {}},
    {"X8_VirtualAlloc_fails_from_the_60th", 8, {"--fail", "VirtualAlloc@60"}},
    {"X4_host_keeps_at_most_3", 4, {"--reserve-limit", "3"}},
};

class HostTakesAGigabyte : public ::testing::TestWithParam<HoldCase> {};

// 1000 MB at once after three frames: Tandrel could not have known of the
// first, and gives back what the host needs before its next frame, so that
// the second, after that frame, succeeds.
TEST_P(HostTakesAGigabyte, TheSecondTimeAfterTheNextFrame) {
    const HoldCase& c = GetParam();
    const Played played =
        Play(c.workers, "", {"getft", "init", "play=0-2", "hold=1000", "proc=3", "hold=1000", "play=4-19", "exit"},
             c.options);
    const std::vector<std::string> alone = played.alone.Lines("hold ");
    ASSERT_EQ(alone.size(), 2u) << played.alone.Text();
    ASSERT_EQ(Count(alone, "hold ret=1 mb=1000.0 "), 2) << played.alone.Text();
    const std::vector<std::string> proxied = played.proxied.Lines("hold ");
    ASSERT_EQ(proxied.size(), 2u) << played.proxied.Text();
    EXPECT_EQ(proxied[1].rfind("hold ret=1 mb=1000.0 ", 0), 0u) << played.proxied.Text();
    // Short of its reserve, the host had what the work ahead held at once.
    if (proxied[0].rfind("hold ret=0 ", 0) == 0) EXPECT_NE(played.report, "0") << played.report;
}

INSTANTIATE_TEST_SUITE_P(Builds, HostTakesAGigabyte, ::testing::ValuesIn(kHolds),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
