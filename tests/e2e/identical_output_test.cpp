// The same session played on the target alone and through each build must give
// the same frames, byte for byte, with the same sizes and answers.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/scenario.h"
#include "test_environment.h"

namespace {

using support::HostRun;
using support::Scenario;

struct Session {
    const char* name;
    const char* config;
    int frames;  // 0 < frames: that many; otherwise WORKER_COUNT + frames
    std::vector<std::string> commands;
};

const Session kSessions[] = {
    {"Forward", "", 11, {"play=0-10"}},
    {"Backward", "", 11, {"play=10-0"}},
    {"RandomSeeks", "", 23, {"random=7:40"}},
    {"SameFrameTwice", "", 9, {"proc=3", "proc=3", "proc=4", "proc=4", "proc=0", "proc=0"}},
    {"FewerFramesThanWorkers", "", -1, {"play=all", "play=reverse"}},
    {"ExactlyWorkersFrames", "", 0, {"play=all", "play=reverse"}},
    {"OneMoreFrameThanWorkers", "", 1, {"play=all", "play=reverse"}},
    {"SettingsWithUpdate", "", 12,
     {"play=0-2", "set=a:0:55", "update", "play=3-8", "set=b:1:-4", "update=9", "play=11-0"}},
    {"SettingsWithoutUpdate", "callbacks=proc,init,exit\n", 12,
     {"play=0-2", "set=a:0:55", "play=3-8", "set=b:1:-4", "play=11-0"}},
    {"Neighbours", "neighbors=-1,1,-20,50\n", 10, {"play=0-9", "random=3:10"}},
    {"ResultInSpare", "spare=1\n", 10, {"play=0-9", "play=5-9"}},
    {"ResultResized", "resize=1\n", 10, {"play=0-9"}},
    {"ResizedInSpare", "resize=1\nspare=1\n", 10, {"play=0-9", "play=9-0"}},
    {"SomeFramesFail", "fail_every=3\n", 13, {"play=0-12", "play=12-0"}},
    {"PrivateStateFromSettings", "state=1\n", 12,
     {"play=0-4", "set=a:0:-9", "update", "play=5-11", "set=b:0:100", "update", "random=5:12"}},
    {"SourceGrowsTallerThanSlots", "", 12, {"play=0-3", "max=64x40", "size=64x40", "play=4-11"}},
    {"RowBytesChange", "", 12, {"play=0-3", "rowbytes=512", "play=4-9", "rowbytes=128", "play=0-11"}},
    {"FramesAfterExit", "", 10, {"play=0-3", "exit", "play=4-9"}},
};

struct Case {
    const Session* session;
    test_environment::Build build;
};

std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (const Session& session : kSessions)
        for (const auto& build : test_environment::kBuilds) cases.push_back({&session, build});
    return cases;
}

std::vector<std::string> Args(const Case& c) {
    const int frames = c.session->frames > 0 ? c.session->frames : c.build.workers + c.session->frames;
    std::vector<std::string> args = {"--frames", std::to_string(frames), "getft", "init"};
    args.insert(args.end(), c.session->commands.begin(), c.session->commands.end());
    args.push_back("exit");
    return args;
}

int ProcCalls(const Scenario& scenario, const std::string& module) {
    int calls = 0;
    for (const std::string& line : scenario.Log(module)) calls += line.rfind("proc ", 0) == 0;
    return calls;
}

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.session->name << " on " << c.build.target << " x" << c.build.workers;
}

class IdenticalOutput : public ::testing::TestWithParam<Case> {};

TEST_P(IdenticalOutput, SameFramesAsTheTargetAlone) {
    const Case& c = GetParam();
    const std::string target = c.build.target;
    Scenario scenario;
    const std::string plugin = scenario.AddPlugin(target, c.build.workers);
    scenario.AddTarget(target, c.build.workers);
    scenario.Configure(std::string("log=1\n") + c.session->config);

    const HostRun alone = scenario.Run(target + ".dll", Args(c));
    const int alone_calls = ProcCalls(scenario, target + ".dll");
    for (const char* module : {".dll", "-2.dll", "-3.dll", "-4.dll"})
        DeleteFileA((scenario.dir() + "\\" + target + module + ".log").c_str());
    const HostRun proxied = scenario.Run(plugin, Args(c));

    ASSERT_EQ(alone.exit_code, 0u) << alone.Text();
    ASSERT_EQ(proxied.exit_code, 0u) << proxied.Text();
    EXPECT_FALSE(proxied.message.present) << proxied.message.text;
    const auto expected = alone.Lines("proc ");
    const auto actual = proxied.Lines("proc ");
    ASSERT_EQ(actual.size(), expected.size()) << proxied.Text();
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(actual[i], expected[i]) << "call " << i;
    EXPECT_TRUE(proxied.Has("violations=0")) << proxied.Text();

    if (std::string(c.session->name) == "Forward") {
        // Every frame computed exactly once: hits never run the target.
        int proxied_calls = ProcCalls(scenario, target + ".dll");
        for (int n = 2; n <= c.build.workers; ++n)
            proxied_calls += ProcCalls(scenario, target + "-" + std::to_string(n) + ".dll");
        EXPECT_EQ(alone_calls, 11);
        EXPECT_EQ(proxied_calls, 11);
    }
}

INSTANTIATE_TEST_SUITE_P(Sessions, IdenticalOutput, ::testing::ValuesIn(AllCases()),
                         [](const auto& info) {
                             return std::string(info.param.session->name) + "_" +
                                    info.param.build.target + "_x" +
                                    std::to_string(info.param.build.workers);
                         });

}  // namespace
