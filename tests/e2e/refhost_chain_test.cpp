// The reference host rendering a chain of two filters: the upstream one's
// output is the other's source, rendered for its fill and, nested inside the
// downstream filter's call, for each frame it asks for that the host does not
// hold; the host holds as many as the downstream filter reserved.
#include <windows.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/scenario.h"

namespace {

using support::HostRun;
using support::Scenario;

// dunmoss upstream, kelvra after it, both the stand-in target.
struct Chain {
    Scenario scenario;
    explicit Chain(const std::string& config) {
        scenario.AddTarget("dunmoss", 1);
        scenario.AddTarget("kelvra", 1);
        scenario.Configure(config);
    }
    HostRun Run(const std::vector<std::string>& options, const std::vector<std::string>& commands) const {
        std::vector<std::string> args = {"--upstream", "dunmoss.dll", "--frames", "10"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"up:getft", "up:init", "getft", "init"});
        args.insert(args.end(), commands.begin(), commands.end());
        args.insert(args.end(), {"exit", "up:exit"});
        return scenario.Run("kelvra.dll", args);
    }
};

std::vector<std::string> Digests(const HostRun& run) {
    std::vector<std::string> digests;
    for (const std::string& line : run.Lines("proc frame=")) digests.push_back(line.substr(line.find("digest=")));
    return digests;
}

// kelvra marked as a table that fills its own work image.
constexpr char kFillsItself[] = "kelvra:flags=0x08040000\n";

struct ChainRenderCase {
    const char* name;
    const char* config;  // of kelvra, the filter after the upstream one
    std::vector<std::string> options;
    std::vector<std::string> commands;
    // The closing line: kelvra's fetches of dunmoss's output, those the host
    // did not hold, and every render through dunmoss's proc.
    unsigned fetches, renders, procs;
};

const ChainRenderCase kChainRenderCases[] = {
    // Each frame's fill is rendered anew, and kelvra asks for nothing.
    {"EveryFillIsRendered", "", {}, {"play=0-9"}, 0, 0, 10},
    // f + 1 is not rendered yet when f asks for it, then again for its own
    // fill; 9 asks for 10, which is 9, held from its fill.
    {"TheFrameAfterIsRenderedNested", "kelvra:neighbors=1\n", {}, {"play=0-9"}, 10, 9, 19},
    // Four held by default. Each frame's fill and the frame it asks for are
    // the two latest: from 4 on, f - 2 is the fifth most recent, dropped.
    {"FourHeldByDefault", "kelvra:neighbors=-2\n", {}, {"play=0-9"}, 10, 6, 16},
    // Five reserved: f - 2 is still held.
    {"AsManyHeldAsReserved", "kelvra:neighbors=-2\nkelvra:reserve=5\n", {}, {"play=0-9"}, 10, 0, 10},
    // A table that fills its own work image is not filled: nothing renders.
    {"AFilterThatFillsItsOwnIsNotFilled", kFillsItself, {}, {"play=0-9"}, 0, 0, 0},
    // Unless the host fills every one.
    {"AHostThatFillsEveryOne", kFillsItself, {"--always-fill"}, {"play=0-9"}, 0, 0, 10},
    // A change of the upstream filter's settings drops what the host held of
    // its output: 2 is rendered for the first and the third call.
    {"AnUpstreamChangeDropsWhatWasHeld", "kelvra:neighbors=-1\n", {},
     {"proc=3", "proc=3", "up:set=a:0:5", "proc=3"}, 3, 2, 5},
};

void PrintTo(const ChainRenderCase& c, std::ostream* out) { *out << c.name; }

class ChainRenders : public ::testing::TestWithParam<ChainRenderCase> {};

TEST_P(ChainRenders, TheUpstreamFilterRendersWhatTheHostDoesNotHold) {
    const ChainRenderCase& c = GetParam();
    const Chain chain(c.config);
    const HostRun run = chain.Run(c.options, c.commands);
    ASSERT_EQ(run.exit_code, 0u) << run.Text();
    const std::string expected = "upstream fetches=" + std::to_string(c.fetches) +
                                 " renders=" + std::to_string(c.renders) + " procs=" + std::to_string(c.procs);
    ASSERT_EQ(run.Lines("upstream ").size(), 1u) << run.Text();
    EXPECT_EQ(run.Lines("upstream ")[0], expected) << run.Text();
    EXPECT_EQ(run.lines.back(), "violations=0") << run.Text();
}

INSTANTIATE_TEST_SUITE_P(Cases, ChainRenders, ::testing::ValuesIn(kChainRenderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChainOutput, TheFilterAfterReadsTheUpstreamFiltersOutput) {
    const Chain chain("kelvra:neighbors=-1,1\n");
    const std::vector<std::string> play = {"play=0-9"};
    const HostRun chained = chain.Run({}, play);
    std::vector<std::string> args = {"--frames", "10", "getft", "init", "play=0-9", "exit"};
    const HostRun alone = chain.scenario.Run("kelvra.dll", args);
    const HostRun changed = chain.Run({}, {"up:set=a:0:5", "up:update", "play=0-9"});
    const HostRun changed_back = chain.Run({}, {"up:set=a:0:5", "up:update", "play=0-9", "up:set=a:0:10",
                                                "up:update", "play=0-9"});
    for (const HostRun* run : {&chained, &alone, &changed, &changed_back})
        ASSERT_TRUE(run->exit_code == 0 && run->Has("violations=0")) << run->Text();
    const std::vector<std::string> first = Digests(chained);
    const std::vector<std::string> own = Digests(alone);
    const std::vector<std::string> other = Digests(changed);
    const std::vector<std::string> both = Digests(changed_back);
    ASSERT_EQ(first.size(), 10u) << chained.Text();
    ASSERT_EQ(own.size(), 10u) << alone.Text();
    ASSERT_EQ(other.size(), 10u) << changed.Text();
    ASSERT_EQ(both.size(), 20u) << changed_back.Text();
    for (std::size_t f = 0; f < 10; ++f) {
        EXPECT_NE(first[f], own[f]) << "frame " << f << " is the clip's through kelvra alone";
        EXPECT_NE(first[f], other[f]) << "frame " << f << " did not follow dunmoss's settings";
        EXPECT_EQ(both[f], other[f]) << "frame " << f;
        // The first setting again, rendered anew: what the host held was dropped.
        EXPECT_EQ(both[10 + f], first[f]) << "frame " << f;
    }
}

TEST(ChainOutput, FillingEveryWorkImageChangesNothingForAFilterThatDoesNotFillItsOwn) {
    const Chain chain("kelvra:neighbors=-1\n");
    const HostRun skipping = chain.Run({}, {"play=0-9", "random=3:10"});
    const HostRun filling = chain.Run({"--always-fill"}, {"play=0-9", "random=3:10"});
    ASSERT_EQ(skipping.exit_code, 0u) << skipping.Text();
    ASSERT_EQ(filling.exit_code, 0u) << filling.Text();
    EXPECT_EQ(Digests(filling), Digests(skipping));
    EXPECT_EQ(Digests(skipping).size(), 20u) << skipping.Text();
}

TEST(ChainOutput, TheUpstreamFiltersCommandsNeedAChain) {
    Scenario scenario;
    scenario.AddTarget("kelvra", 1);
    const HostRun run = scenario.Run("kelvra.dll", {"--frames", "4", "getft", "up:init", "exit"});
    EXPECT_TRUE(run.Has("error unknown command up:init")) << run.Text();
    EXPECT_TRUE(run.Lines("upstream ").empty()) << run.Text();
}

}  // namespace
