// The trace of a session against what the host and the report saw: one call
// span for every frame the host asked for, as many compute spans for each
// module as its log has frames, the host thread's parts inside its calls, and
// no file at all unless it was asked for.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/paths.h"
#include "support/scenario.h"
#include "support/trace_spans.h"

namespace {

using support::HostRun;
using support::Scenario;
using support::Span;

std::string Stem(const std::string& plugin) { return plugin.substr(0, plugin.rfind('.')); }

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string Module(int n) { return n == 1 ? "kelvra.dll" : "kelvra-" + std::to_string(n) + ".dll"; }

int ProcLines(const std::vector<std::string>& lines) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                          [](const std::string& l) { return l.rfind("proc frame=", 0) == 0; }));
}

// "proc frame=12 ..." -> 12
int FrameOf(const std::string& proc) { return std::stoi(proc.substr(std::string("proc frame=").size())); }

struct TraceCase {
    const char* name;
    const char* mode;
    int workers;
    int frames;  // in the clip
    std::vector<std::string> commands;
};

const TraceCase kCases[] = {
    {"AheadForward", "ahead", 4, 24, {"play=0-23", "exit"}},
    {"AheadBackwardAndSeeks", "ahead", 2, 24, {"play=23-0", "random=3:12", "play=5-15", "exit"}},
    {"BatchForward", "batch", 3, 24, {"play=0-23", "exit"}},
    // Written a piece at a time: many times what one piece holds.
    {"AheadForwardLong", "ahead", 4, 600, {"play=0-599", "exit"}},
};

void PrintTo(const TraceCase& c, std::ostream* out) { *out << c.name; }

class RunTrace : public ::testing::TestWithParam<TraceCase> {};

TEST_P(RunTrace, SaysWhoComputedWhatAndWhatTheHostThreadDid) {
    const TraceCase& c = GetParam();
    Scenario scenario(std::string("Trace_") + c.name);
    const std::string plugin = scenario.AddPlugin("kelvra", c.workers);
    scenario.AddTarget("kelvra", c.workers);
    scenario.Configure("log=1\n");
    scenario.WriteSettings(plugin, std::string("[schedule]\nmode=") + c.mode + "\n[report]\nfile=1\ntrace=1\n");
    std::vector<std::string> args = {"--frames", std::to_string(c.frames), "getft", "init"};
    args.insert(args.end(), c.commands.begin(), c.commands.end());
    const HostRun run = scenario.Run(plugin, args);
    ASSERT_EQ(run.exit_code, 0u) << run.Text();

    const std::string path = scenario.dir() + "\\" + Stem(plugin) + ".trace";
    ASSERT_TRUE(Exists(path)) << path;
    const std::vector<Span> spans = support::ReadTrace(path);
    const std::string text = support::ReadTextFile(path);

    // Every call of the host's, for the frames it asked for, in its order.
    std::vector<int> asked, called;
    for (const std::string& proc : run.Lines("proc ")) asked.push_back(FrameOf(proc));
    const std::vector<const Span*> calls = support::HostCalls(spans);
    for (const Span* call : calls) called.push_back(call->frame);
    EXPECT_EQ(called, asked) << text;

    // Each module's frames, as its own log counts them.
    for (int n = 1; n <= c.workers; ++n) {
        const std::string lane = "w" + std::to_string(n - 1);
        const long long computed = std::count_if(spans.begin(), spans.end(), [&](const Span& s) {
            return s.lane == lane && s.what == "compute";
        });
        EXPECT_EQ(computed, ProcLines(scenario.Log(Module(n)))) << Module(n) << "\n" << text;
    }

    // Every span ends after it begins; each part of the host thread's lies
    // inside its call for the frame it names, or, named for no frame (the
    // copies settled at an update or the exit), outside every call.
    for (const Span& span : spans) {
        EXPECT_LE(span.from, span.to) << span.lane << " " << span.what << " " << span.frame;
        if (span.lane != "host" || span.what == "call") continue;
        const bool inside = std::any_of(calls.begin(), calls.end(), [&](const Span* call) {
            return (span.frame == -1 || call->frame == span.frame) && call->from <= span.from && span.to <= call->to;
        });
        EXPECT_EQ(inside, span.frame != -1) << span.what << " " << span.frame << " " << span.from << "-" << span.to
                                            << "\n" << text;
    }
}

INSTANTIATE_TEST_SUITE_P(Sessions, RunTrace, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Off by default: a report alone writes no trace.
TEST(RunTraceOff, NoFileWithoutTheKey) {
    Scenario scenario;
    const std::string plugin = scenario.AddPlugin("kelvra", 2);
    scenario.AddTarget("kelvra", 2);
    scenario.Configure("");
    scenario.WriteSettings(plugin, "[report]\nfile=1\n");
    const HostRun run = scenario.Run(plugin, {"--frames", "8", "getft", "init", "play=0-7", "exit"});
    ASSERT_EQ(run.exit_code, 0u) << run.Text();
    EXPECT_TRUE(Exists(scenario.dir() + "\\" + Stem(plugin) + ".log"));
    EXPECT_FALSE(Exists(scenario.dir() + "\\" + Stem(plugin) + ".trace"));
}

}  // namespace
