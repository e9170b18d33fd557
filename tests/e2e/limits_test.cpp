// Frame numbers at the top of the 32-bit range: no batch may reach past the
// clip's end by wrapping round to negative frames.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/paths.h"
#include "support/scenario.h"
#include "test_environment.h"

namespace {

using support::HostRun;
using support::Scenario;

constexpr int32_t kLargestCount = 2147483647;

struct Case {
    int workers;
    const char* mode;
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (const char* mode : {"ahead", "batch"})
        for (const auto& build : test_environment::kBuilds)
            if (std::string(build.target) == "kelvra") cases.push_back({build.workers, mode});
    return cases;
}

void PrintTo(const Case& c, std::ostream* out) { *out << "x" << c.workers << " " << c.mode; }

class TopOfTheRange : public ::testing::TestWithParam<Case> {};

TEST_P(TopOfTheRange, LastFramesAreTheTargetsOwnAndNoSourceIsOutOfRange) {
    const int workers = GetParam().workers;
    Scenario scenario;
    const std::string plugin = scenario.AddPlugin("kelvra", workers);
    scenario.AddTarget("kelvra", workers);
    support::WriteTextFile(scenario.dir() + "\\" + plugin.substr(0, plugin.size() - 4) + ".ini",
                           std::string("[schedule]\nmode=") + GetParam().mode + "\n");
    // Backwards first, so that each frame is a miss: the last N - 1 frames
    // cannot start a batch, the one before them is the last that can. Then
    // forwards through the end, where nothing lies ahead.
    std::vector<std::string> args = {"--frames", std::to_string(kLargestCount), "getft", "init"};
    for (int back = 1; back <= workers; ++back)
        args.push_back("proc=" + std::to_string(kLargestCount - back));
    args.push_back("play=" + std::to_string(kLargestCount - 2 * workers) + "-" +
                   std::to_string(kLargestCount - 1));
    args.push_back("exit");

    const HostRun alone = scenario.Run("kelvra.dll", args);
    const HostRun proxied = scenario.Run(plugin, args);

    ASSERT_EQ(alone.exit_code, 0u) << alone.Text();
    EXPECT_EQ(proxied.exit_code, 0u) << proxied.Text();
    EXPECT_TRUE(proxied.Lines("violation ").empty()) << proxied.Text();
    EXPECT_EQ(proxied.Lines("proc "), alone.Lines("proc ")) << proxied.Text();
}

INSTANTIATE_TEST_SUITE_P(Builds, TopOfTheRange, ::testing::ValuesIn(Cases()), [](const auto& info) {
    return "kelvra_x" + std::to_string(info.param.workers) + "_" + info.param.mode;
});

}  // namespace
