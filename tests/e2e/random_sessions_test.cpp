// Long sessions of runs either way, jumps, settings changed with and without
// update, updates from inside services, and picture, row-length and
// clip-length changes: every frame through each build and schedule must be
// the target alone's. And the same of a chain of two filters, with either
// filter's settings changed and edits upstream of both that neither hears of.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/paths.h"
#include "support/scenario.h"
#include "test_environment.h"

namespace {

using support::HostRun;
using support::Scenario;

// Turns of the loop in SessionCommands, not lines of script, since a turn may add an update after
// its setting. The tests also take it as the floor for proc lines: in a session of one filter
// about 975 turns render, and a play gives a line for each of its frames, up to 13.
constexpr int kOperations = 1500;

// A linear congruential generator whose state wraps modulo 2^32, as unsigned arithmetic defines.
// One state serves the whole session, so a draw added or dropped shifts those after it. The bound
// must not be zero.
struct Generator {
    uint32_t state;
    uint32_t Next(uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a state repeat after short cycles, the lowest merely alternating,
        // so the bottom 8 are dropped and the bound is applied to the 24 above them.
        return (state >> 8) % bound;
    }
};

// The commands of one session, from its seed. Geometry and clip length stay
// within what the host's buffers allow. In a chain a tenth of the commands
// are the upstream filter's settings or edits of the clip.
std::vector<std::string> SessionCommands(uint32_t seed, bool chain = false) {
    Generator random{seed * 2654435761u + 17};
    // Of the three only frames steers later draws; the other two are just written into commands.
    // It has to start at the 24 that the --frames option gives the host.
    int32_t frames = 24, height = 16, row_bytes = 256;
    // The first two entries are host options, the rest is script. Both tests skip them with i = 2
    // and the chain test inserts at begin() + 2, so another option here must move those offsets
    // too.
    std::vector<std::string> commands = {"--frames", "24", "getft", "init"};
    // Captures frames by reference, so a frame is picked from the clip as the last frames= command
    // left it.
    const auto frame = [&]() { return static_cast<int32_t>(random.Next(frames)); };
    for (int i = 0; i < kOperations; ++i) {
        // With chain false the draw is not made at all, so sessions of one filter do not depend on
        // this branch.
        if (chain && random.Next(10) == 0) {
            const uint32_t what = random.Next(3);
            if (what == 0) {
                commands.push_back(std::string("up:set=") + (random.Next(2) ? "a" : "b") + ":" +
                                   std::to_string(random.Next(2)) + ":" + std::to_string(random.Next(50)));
                if (random.Next(2)) commands.push_back("up:update");
            } else {
                // The end of the range is not clamped as a play's is: in a clip of 24 frames, 23
                // with a draw of 5 gives 23-28.
                const int32_t from = frame();
                commands.push_back("edit=" + std::to_string(random.Next(4)) + ":" + std::to_string(from) + "-" +
                                   std::to_string(from + static_cast<int32_t>(random.Next(6))));
            }
            continue;
        }
        // In hundredths: 45 plays, 20 single frames, 10 settings, and 5 each for an update inside
        // a service, a height, a row length, a clip length and a bare update.
        const uint32_t kind = random.Next(100);
        if (kind < 45) {
            const int32_t from = frame();
            const int32_t length = 1 + static_cast<int32_t>(random.Next(12));
            const bool backward = random.Next(2) == 1;
            // Kept inside the clip: with 24 frames, 20 and 12 forward gives play=20-23, and 3 and
            // 12 backward gives play=3-0. A backward play from 0 is the one frame 0.
            const int32_t to = std::clamp(from + (backward ? -length : length), 0, frames - 1);
            commands.push_back("play=" + std::to_string(from) + "-" + std::to_string(to));
        } else if (kind < 65) {
            commands.push_back("proc=" + std::to_string(frame()));
        } else if (kind < 75) {
            commands.push_back(std::string("set=") + (random.Next(2) ? "a" : "b") + ":" +
                               std::to_string(random.Next(2)) + ":" + std::to_string(random.Next(50)));
            // Half of the changed settings go unannounced, so the next frames must follow them
            // with no update heard.
            if (random.Next(2)) commands.push_back("update=" + std::to_string(random.Next(4)));
        } else if (kind < 80) {
            commands.push_back("in-service=update:" + std::to_string(random.Next(9)) + "@" +
                               std::to_string(1 + random.Next(3)));
        } else if (kind < 85) {
            // 4 to 16 rows, so the picture is never taller than the 16 it starts with.
            height = 4 + static_cast<int32_t>(random.Next(13));
            commands.push_back("size=64x" + std::to_string(height));
        } else if (kind < 90) {
            row_bytes = random.Next(2) ? 256 : 320;
            commands.push_back("rowbytes=" + std::to_string(row_bytes));
        } else if (kind < 95) {
            // 8 to 37 frames. The new length is stored before the next turn, or frame() would go
            // on picking from the old clip.
            frames = 8 + static_cast<int32_t>(random.Next(30));
            commands.push_back("frames=" + std::to_string(frames));
        } else {
            commands.push_back("update");
        }
    }
    commands.push_back("exit");
    return commands;
}

struct TargetKind {
    const char* name;
    const char* config;
};

// The cases keep pointers into this table, so it must stay at namespace scope. The names become
// part of test names, where gtest takes letters, digits and underscores.
const TargetKind kTargets[] = {
    {"Plain", ""},
    {"Neighbours", "neighbors=-1,2\n"},
    {"Spare", "spare=1\n"},
    {"Resizing", "resize=1\n"},
    {"Failing", "fail_every=4\n"},
};

struct Case {
    const TargetKind* target;
    test_environment::Build build;
    const char* mode;
    uint32_t seed;
};

// Seeds count up through the nested loops, so no two cases share a session. A kind or build added
// before the end renumbers the cases after it and so changes their sessions.
std::vector<Case> AllCases() {
    std::vector<Case> cases;
    uint32_t seed = 1;
    for (const char* mode : {"ahead", "batch"})
        for (const TargetKind& target : kTargets)
            for (const auto& build : test_environment::kBuilds) cases.push_back({&target, build, mode, seed++});
    return cases;
}

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.target->name << " on " << c.build.target << " x" << c.build.workers << " " << c.mode << " seed "
         << c.seed;
}

class RandomSession : public ::testing::TestWithParam<Case> {};

TEST_P(RandomSession, SameFramesAsTheTargetAlone) {
    const Case& c = GetParam();
    Scenario scenario;
    const std::string plugin = scenario.AddPlugin(c.build.target, c.build.workers);
    scenario.AddTarget(c.build.target, c.build.workers);
    scenario.Configure(c.target->config);
    // The sessions change the picture's size without telling the filter,
    // which only the check can see: the batch runs with it too.
    scenario.WriteSettings(plugin, std::string("[schedule]\nmode=") + c.mode + "\n[cache]\nverify=1\n");
    const std::vector<std::string> commands = SessionCommands(c.seed);
    // Everything after the options, getft and init included.
    std::string script;
    // Starts at 2 to leave out --frames and its value, which go on the command line below instead.
    for (std::size_t i = 2; i < commands.size(); ++i) script += commands[i] + "\n";
    const std::string script_file = scenario.dir() + "\\session.txt";
    support::WriteTextFile(script_file, script);
    const std::vector<std::string> args = {"--frames", "24", "--script", "\"" + script_file + "\""};

    const HostRun alone = scenario.Run(std::string(c.build.target) + ".dll", args);
    const HostRun proxied = scenario.Run(plugin, args);
    ASSERT_EQ(alone.exit_code, 0u) << alone.Text().substr(0, 2000);
    ASSERT_EQ(proxied.exit_code, 0u) << proxied.Text().substr(0, 2000);
    EXPECT_FALSE(proxied.message.present) << proxied.message.text;
    const auto expected = alone.Lines("proc ");
    const auto actual = proxied.Lines("proc ");
    // Lines are compared by position, so unequal counts would set different calls against each
    // other.
    ASSERT_EQ(actual.size(), expected.size());
    ASSERT_GT(actual.size(), static_cast<std::size_t>(kOperations));
    // A session that never reached the filter would compare nothing.
    ASSERT_EQ(proxied.Lines("init ret=1").size(), 1u) << proxied.Text().substr(0, 2000);
    for (const std::string& line : actual) ASSERT_EQ(line.find("absent"), std::string::npos) << line;
    // Reports up to ten differing calls and then stops, since one wrong frame early on may be
    // followed by thousands.
    int differences = 0;
    for (std::size_t i = 0; i < expected.size() && differences < 10; ++i)
        if (actual[i] != expected[i]) {
            ++differences;
            ADD_FAILURE() << "call " << i << ": " << actual[i] << "\n  alone: " << expected[i];
        }
}

INSTANTIATE_TEST_SUITE_P(Sessions, RandomSession, ::testing::ValuesIn(AllCases()), [](const auto& info) {
    return std::string(info.param.target->name) + "_" + info.param.build.target + "_x" +
           std::to_string(info.param.build.workers) + "_" + info.param.mode;
});

// dunmoss renders kelvra's source; either or both behind a plug-in.
struct ChainKind {
    const char* name;
    int upstream, downstream;  // workers; 0 for the filter alone
};
// AllChainCases picks the batch cases by the name x4x4; renaming that entry would drop them
// without any failure.
const ChainKind kChains[] = {{"x2x2", 2, 2}, {"x4x4", 4, 4}, {"x2x4", 2, 4}, {"x4Alone", 4, 0}, {"AloneX4", 0, 4}};

const TargetKind kChainTargets[] = {
    {"Plain", ""},
    {"Neighbours", "neighbors=-1,2\n"},
    {"UpstreamNeighbours", "dunmoss:neighbors=-1,1\nkelvra:neighbors=1\n"},
};

struct ChainCase {
    const TargetKind* target;
    const ChainKind* chain;
    bool fills;  // the host fills every work image, also one whose table fills its own
    const char* mode;
    uint32_t seed;
};

// 30 cases in ahead mode, from 3 configurations, 5 chains and 2 ways of filling, and 6 in batch,
// for the chain x4x4 alone: seeds 1000 to 1035.
std::vector<ChainCase> AllChainCases() {
    std::vector<ChainCase> cases;
    uint32_t seed = 1000;
    for (const char* mode : {"ahead", "batch"})
        for (const TargetKind& target : kChainTargets)
            for (const ChainKind& chain : kChains)
                for (bool fills : {true, false})
                    if (std::string(mode) == "ahead" || std::string(chain.name) == "x4x4")
                        cases.push_back({&target, &chain, fills, mode, seed++});
    return cases;
}

void PrintTo(const ChainCase& c, std::ostream* out) {
    *out << c.target->name << " on " << c.chain->name << (c.fills ? " filling " : " skipping ") << c.mode
         << " seed " << c.seed;
}

// The file the host loads for one filter of a chain: kelvra with 0 workers is kelvra.dll, with 4 a
// name ending in -kelvra-x4.auf. It has to agree with the name AddPlugin gives, which the chain
// test does not keep.
std::string Module(const std::string& target, int workers) {
    return workers == 0 ? target + ".dll" : "tandrel-" + target + "-x" + std::to_string(workers) + ".auf";
}

class RandomChainSession : public ::testing::TestWithParam<ChainCase> {};

TEST_P(RandomChainSession, SameFramesAsTheFiltersAlone) {
    const ChainCase& c = GetParam();
    Scenario scenario;
    // A filter run alone has 0 workers in its ChainKind; its target is still added, with a count
    // of 1.
    scenario.AddTarget("dunmoss", std::max(c.chain->upstream, 1));
    scenario.AddTarget("kelvra", std::max(c.chain->downstream, 1));
    for (const auto& [target, workers] : {std::pair<std::string, int>{"dunmoss", c.chain->upstream},
                                          std::pair<std::string, int>{"kelvra", c.chain->downstream}})
        if (workers > 0)
            scenario.WriteSettings(scenario.AddPlugin(target, workers),
                                   std::string("[schedule]\nmode=") + c.mode + "\n[cache]\nverify=1\n");
    scenario.Configure(c.target->config);
    std::vector<std::string> commands = SessionCommands(c.seed, true);
    // Both filters are set up before the session and ended after it.
    commands.insert(commands.begin() + 2, {"up:getft", "up:init"});
    commands.push_back("up:exit");
    std::string script;
    for (std::size_t i = 2; i < commands.size(); ++i) script += commands[i] + "\n";
    const std::string script_file = scenario.dir() + "\\session.txt";
    support::WriteTextFile(script_file, script);
    // Both runs get the same options and script and differ only in the modules loaded, so a
    // difference between them comes from the plug-ins.
    const auto args = [&](const std::string& upstream) {
        std::vector<std::string> args = {"--upstream", upstream, "--frames", "24", "--script", "\"" + script_file + "\""};
        if (c.fills) args.push_back("--always-fill");
        return args;
    };

    const HostRun alone = scenario.Run("kelvra.dll", args("dunmoss.dll"));
    const HostRun proxied = scenario.Run(Module("kelvra", c.chain->downstream), args(Module("dunmoss", c.chain->upstream)));
    ASSERT_EQ(alone.exit_code, 0u) << alone.Text().substr(0, 2000);
    ASSERT_EQ(proxied.exit_code, 0u) << proxied.Text().substr(0, 2000);
    EXPECT_FALSE(proxied.message.present) << proxied.message.text;
    const auto expected = alone.Lines("proc ");
    const auto actual = proxied.Lines("proc ");
    ASSERT_EQ(actual.size(), expected.size());
    ASSERT_GT(actual.size(), static_cast<std::size_t>(kOperations));
    // Lines matches the start of a line, so the upstream filter's up:init is not counted here and
    // has its own check below.
    ASSERT_EQ(proxied.Lines("init ret=1").size(), 1u) << proxied.Text().substr(0, 2000);
    ASSERT_EQ(proxied.Lines("up:init ret=1").size(), 1u) << proxied.Text().substr(0, 2000);
    EXPECT_TRUE(proxied.Has("violations=0")) << proxied.Text().substr(0, 2000);
    int differences = 0;
    for (std::size_t i = 0; i < expected.size() && differences < 10; ++i)
        if (actual[i] != expected[i]) {
            ++differences;
            ADD_FAILURE() << "call " << i << ": " << actual[i] << "\n  alone: " << expected[i];
        }
}

INSTANTIATE_TEST_SUITE_P(Chains, RandomChainSession, ::testing::ValuesIn(AllChainCases()), [](const auto& info) {
    return std::string(info.param.target->name) + "_" + info.param.chain->name + "_" +
           (info.param.fills ? "Filling" : "Skipping") + "_" + info.param.mode;
});

}  // namespace
