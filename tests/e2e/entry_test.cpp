// What the host sees of the table the plug-in hands over, and what reaches the
// target through the relays and the forwarded services.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "host/host_records.h"
#include "support/scenario.h"

namespace {

using support::HostRun;
using support::Scenario;

constexpr int kRelayArity[7] = {6, 4, 2, 7, 4, 4, 5};

int Count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// The frames a module's log shows it computed.
std::vector<int> ProcFrames(const std::vector<std::string>& log) {
    std::vector<int> frames;
    for (const std::string& line : log)
        if (line.rfind("proc frame=", 0) == 0) frames.push_back(std::atoi(line.c_str() + 11));
    return frames;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += "  " + line + "\n";
    return text;
}

std::string RelayArgs(int k) {
    std::string text;
    for (int i = 1; i <= kRelayArity[k - 1]; ++i)
        text += (i > 1 ? "," : "") + std::to_string(k * 100 + i);
    return text;
}

struct Session {
    Scenario scenario;
    std::string plugin;
    explicit Session(const std::string& config, int workers = 4) {
        plugin = scenario.AddPlugin("kelvra", workers);
        scenario.AddTarget("kelvra", workers);
        scenario.Configure("log=1\n" + config);
    }
    HostRun Run(const std::vector<std::string>& args) const { return scenario.Run(plugin, args); }
};

TEST(Relays, PassEveryArgumentAndReturnTheTargetsResult) {
    for (int result : {1, 0, 7}) {
        SCOPED_TRACE(result);
        Session session("passthrough_result=" + std::to_string(result) + "\n");
        std::vector<std::string> args = {"getft"};
        for (int k = 1; k <= 7; ++k) args.push_back("relay=" + std::to_string(k));
        const HostRun run = session.Run(args);
        const auto log = session.scenario.Log("kelvra.dll");
        for (int k = 1; k <= 7; ++k) {
            EXPECT_TRUE(run.Has("relay " + std::to_string(k) + " ret=" + std::to_string(result)))
                << run.Text();
            const std::string expected = "passthrough " + std::to_string(k) + " args=" + RelayArgs(k);
            EXPECT_NE(std::find(log.begin(), log.end(), expected), log.end()) << expected;
        }
    }
}

TEST(Relays, NullPassThroughStaysNull) {
    Session session("callbacks=proc,init,p1,p2,p4,p6,p7\n");
    const HostRun run = session.Run({"getft", "relay=3", "relay=5", "relay=1"});
    EXPECT_TRUE(run.Has("relay 3 absent")) << run.Text();
    EXPECT_TRUE(run.Has("relay 5 absent")) << run.Text();
    EXPECT_TRUE(run.Has("relay 1 ret=1")) << run.Text();
}

struct TableCase {
    const char* name;
    const char* config;
    const char* getft_line;  // what the host sees of the patched table
};

const TableCase kTableCases[] = {
    {"AllCallbacks", "", "getft flags=0x08040000 proc=1 init=1 exit=1 update=1"},
    {"FlagOredIn", "flags=0x00040003\n", "getft flags=0x08040003 proc=1 init=1 exit=1 update=1"},
    {"FlagAlreadySet", "flags=0x08000001\n", "getft flags=0x08000001 proc=1 init=1 exit=1 update=1"},
    // init is hooked even when the target has none: the pool is built at init.
    {"NoInitStillHooked", "callbacks=proc,exit,update\n", "getft flags=0x08040000 proc=1 init=1 exit=1 update=1"},
    {"NoProcStaysNull", "callbacks=init,exit,update\n", "getft flags=0x08040000 proc=0 init=1 exit=1 update=1"},
    // exit too: the copies must be stopped before the host may unload the plug-in.
    {"NoExitStillHooked", "callbacks=proc,init\n", "getft flags=0x08040000 proc=1 init=1 exit=1 update=0"},
};

void PrintTo(const TableCase& c, std::ostream* out) { *out << c.name; }

class PatchedTable : public ::testing::TestWithParam<TableCase> {};

TEST_P(PatchedTable, ShowsTheHostWhatItMust) {
    Session session(GetParam().config);
    const HostRun run = session.Run({"getft", "init", "exit"});
    EXPECT_TRUE(run.Has(GetParam().getft_line)) << run.Text();
    EXPECT_EQ(run.exit_code, 0u) << run.Text();
}

INSTANTIATE_TEST_SUITE_P(Cases, PatchedTable, ::testing::ValuesIn(kTableCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InitHook, TargetWithoutInitCountsAsSuccessAndTheInitResultIsPassedOn) {
    EXPECT_TRUE(Session("callbacks=proc,exit\n").Run({"getft", "init"}).Has("init ret=1"));
    // FALSE from the target's own init is passed back, and the pool is built all the same.
    Session failing("kelvra.dll:init_result=0\n");
    const std::vector<std::string> play = {"--frames", "8", "getft", "init", "play=0-7", "exit"};
    const HostRun alone = failing.scenario.Run("kelvra.dll", play);
    std::remove((failing.scenario.dir() + "\\kelvra.dll.log").c_str());
    const HostRun run = failing.Run(play);
    EXPECT_TRUE(run.Has("init ret=0")) << run.Text();
    EXPECT_EQ(failing.scenario.Log("kelvra-2.dll").size() > 2, true) << run.Text();

    // The copies compute frames, and the frames are the target alone's.
    EXPECT_EQ(run.Lines("proc "), alone.Lines("proc ")) << run.Text();
    EXPECT_TRUE(run.Has("violations=0")) << run.Text();
    std::set<int> computed;
    for (const char* module : {"kelvra.dll", "kelvra-2.dll", "kelvra-3.dll", "kelvra-4.dll"}) {
        const auto frames = ProcFrames(failing.scenario.Log(module));
        computed.insert(frames.begin(), frames.end());
        if (std::string(module) != "kelvra.dll")
            EXPECT_FALSE(frames.empty()) << module << " computed no frame:\n"
                                         << Joined(failing.scenario.Log(module));
    }
    EXPECT_EQ(computed, (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(ForwardedServices, ReachTheHostWithTheCallersArguments) {
    // The last frames of a clip take the serial path, where the target calls
    // every service through the proxy's table.
    Session session("call_services=1\n");
    session.scenario.ChooseSchedule(session.plugin, "batch");
    const HostRun run = session.Run({"--frames", "4", "getft", "init", "proc=3", "exit"});
    const auto log = session.scenario.Log("kelvra.dll");
    ASSERT_EQ(run.Lines("host record=").size(), 1u) << run.Text();
    const std::string record = run.Lines("host record=")[0].substr(12);
    int checked = 0;
    for (int slot = 0; slot < 58; ++slot) {
        if (slot == 44 || slot == 45 || slot == 50) continue;
        const auto lines = run.Lines("service slot=" + std::to_string(slot) + " ");
        ASSERT_EQ(lines.size(), 1u) << "slot " << slot << "\n" << run.Text();
        const auto args = lines[0].substr(lines[0].find("args=") + 5);
        if (slot == 52) {
            EXPECT_EQ(args, "21074,21331") << "what the caller pushed, by the jump";
        } else {
            // The record the target was given, unchanged, then the target's values.
            std::string expected = record;
            for (int i = 1; i < tandrel::kServiceArity[slot]; ++i)
                expected += "," + std::to_string(slot * 1000 + i);
            EXPECT_EQ(args, expected) << "slot " << slot;
        }
        char result[64];
        std::snprintf(result, sizeof result, "service slot=%d result=0x%08x", slot, 0xC0DE0000u + slot);
        EXPECT_NE(std::find(log.begin(), log.end(), result), log.end()) << result;
        ++checked;
    }
    EXPECT_EQ(checked, 55);
    EXPECT_TRUE(run.Has("violations=0")) << run.Text();
}


TEST(ForwardedServices, TheHostHearsEnoughForEveryWorkerAndTheHookNeverLowersIt) {
    // The last frames of the clip take the serial path, where the target asks
    // to reserve 5 frames, the count the hook reserves itself before the
    // target has asked for any. The host then keeps 5 for each of 4 workers,
    // and 4 more for the sources the proxy fetches meanwhile.
    Session session("reserve=5\n");
    session.scenario.ChooseSchedule(session.plugin, "batch");
    const HostRun run = session.Run({"--frames", "4", "--log-services", "getft", "init", "proc=3", "proc=2"});
    EXPECT_EQ(run.Lines("reserve_frames"),
              (std::vector<std::string>{"reserve_frames width=64 height=16 count=5 flags=0",
                                        "reserve_frames width=64 height=16 count=24 flags=0",
                                        "reserve_frames width=64 height=16 count=24 flags=0"}))
        << "the hook's, the target's first, the hook's again; the target's repeat is swallowed\n"
        << run.Text();
    EXPECT_EQ(Count(session.scenario.Log("kelvra.dll"), "reserve count=5 result=1"), 2);
}

}  // namespace
