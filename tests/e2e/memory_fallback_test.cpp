// Memory that runs out: whatever allocation the proxy is refused, every frame
// is the filter alone's, no box is shown and the host goes on; the frames
// that took the slower way are counted in the session report.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/scenario.h"

namespace {

using support::HostRun;
using support::Scenario;

struct MemoryCase {
    const char* name;
    const char* filter;  // target.cfg beyond log=1
    const char* mode;
    int workers;
};

const MemoryCase kMemoryCases[] = {
    {"Plain_ahead_x4", "work=2\n", "ahead", 4},
    {"Plain_batch_x4", "work=2\n", "batch", 4},
    {"Neighbours_ahead_x4", "work=2\nneighbors=-1,1\n", "ahead", 4},
    {"Neighbours_batch_x4", "work=2\nneighbors=-1,1\n", "batch", 4},
    {"Neighbours_ahead_x2", "work=2\nneighbors=-1,1\n", "ahead", 2},
    {"FarNeighbours_ahead_x3", "work=2\nneighbors=-3,2,5\n", "ahead", 3},
};

const std::vector<std::string> kPlay = {"--frames", "16", "--size", "320x180", "--row-bytes", "1280",
                                        "getft", "init", "play=0-15", "play=15-0", "random=9:12", "exit"};

std::vector<std::string> With(std::vector<std::string> options, const std::vector<std::string>& session) {
    options.insert(options.end(), session.begin(), session.end());
    return options;
}

// The number on the report's line "name: N"; -1 if there is none.
long long ReportValue(const Scenario& scenario, const std::string& plugin, const std::string& name) {
    const std::string text = scenario.ReportText(plugin, name);
    return text.empty() ? -1 : std::atoll(text.c_str());
}

class MemoryRefused : public ::testing::TestWithParam<MemoryCase> {
protected:
    void SetUp() override {
        const MemoryCase& c = GetParam();
        plugin_ = scenario_.AddPlugin("kelvra", c.workers);
        scenario_.AddTarget("kelvra", c.workers);
        scenario_.Configure(std::string("log=1\n") + c.filter);
        scenario_.WriteSettings(plugin_, std::string("[schedule]\nmode=") + c.mode + "\n[report]\nfile=1\n");
        alone_ = scenario_.Run("kelvra.dll", kPlay);
    }

    // Plays the session with the proxy's allocations failing as fail says.
    void ExpectTheFilterAlones(const std::string& fail) {
        SCOPED_TRACE(fail);
        DeleteFileA((scenario_.dir() + "\\" + plugin_.substr(0, plugin_.rfind('.')) + ".log").c_str());
        const HostRun proxied = scenario_.Run(plugin_, With({"--fail", fail}, kPlay));
        EXPECT_EQ(proxied.exit_code, 0u) << proxied.Text();
        EXPECT_FALSE(proxied.message.present) << proxied.message.text;
        EXPECT_TRUE(proxied.Lines("error").empty()) << proxied.Text();
        EXPECT_EQ(proxied.Lines("proc "), alone_.Lines("proc ")) << proxied.Text();
        last_fallbacks_ = ReportValue(scenario_, plugin_, "slower for want of memory");
        EXPECT_GE(last_fallbacks_, 0) << "no report line";
    }

    Scenario scenario_;
    std::string plugin_;
    HostRun alone_;
    long long last_fallbacks_ = -1;
};

TEST_P(MemoryRefused, FromTheFirstAllocationEveryFrameIsTheFilterAlones) {
    ExpectTheFilterAlones("VirtualAlloc");
    // Without any buffer of its own, worker 0 reads the host's images: every
    // frame of a neighbour-asking filter past the first is computed so. Where
    // the room the walk can prove (its probes fail too) is below the host's
    // reserve, the budget affords nothing and nothing is tried.
    const std::string budget = scenario_.ReportText(plugin_, "memory budget");
    const bool afforded = budget.rfind("0 MB of ", 0) != 0;
    if (!afforded)
        EXPECT_EQ(scenario_.ReportText(plugin_, "limited for memory"), "nothing computed ahead") << budget;
    if (afforded && std::string(GetParam().mode) == "ahead" &&
        std::string(GetParam().filter).find("neighbors") != std::string::npos)
        EXPECT_GT(last_fallbacks_, 0) << budget;
}

// How often the proxy called function in the session, read off the host's
// closing "calls FUNCTION=N failed=M".
int CallsOf(const HostRun& run, const std::string& function) {
    for (const std::string& line : run.Lines("calls " + function + "="))
        return std::atoi(line.c_str() + 7 + function.size());
    ADD_FAILURE() << "no count of " << function << " in\n" << run.Text();
    return 0;
}

// At most count calls from first to last, evenly spread, both ends included.
std::vector<int> Spread(int first, int last, int count) {
    std::vector<int> picked;
    if (last < first) return picked;
    const int span = last - first;
    for (int i = 0; i < count; ++i) {
        const int k = first + (count == 1 ? 0 : span * i / (count - 1));
        if (picked.empty() || picked.back() != k) picked.push_back(k);
    }
    return picked;
}

TEST_P(MemoryRefused, AtEachAllocationSiteEveryFrameIsTheFilterAlones) {
    // The calls are counted with a K beyond any; then each call in turn is
    // refused, once ("@K-K", memory that comes back) and from then on ("@K").
    const HostRun counted = scenario_.Run(plugin_, With({"--fail", "VirtualAlloc@1000000000"}, kPlay));
    const int pages = CallsOf(counted, "VirtualAlloc");
    ASSERT_GT(pages, 0) << counted.Text();
    for (int k : Spread(1, pages, 10)) {
        ExpectTheFilterAlones("VirtualAlloc@" + std::to_string(k) + "-" + std::to_string(k));
        ExpectTheFilterAlones("VirtualAlloc@" + std::to_string(k));
    }
    // The heap: each call made once the first frame has been computed, once.
    // The runtime's own while the module loads, and the settings file's,
    // read at the first frame, come before.
    const HostRun started =
        scenario_.Run(plugin_, {"--fail", "malloc@1000000000", "--frames", "16", "--size", "320x180",
                                "--row-bytes", "1280", "getft", "init", "proc=0"});
    const HostRun heap = scenario_.Run(plugin_, With({"--fail", "malloc@1000000000"}, kPlay));
    for (int k : Spread(CallsOf(started, "malloc") + 1, CallsOf(heap, "malloc"), 10))
        ExpectTheFilterAlones("malloc@" + std::to_string(k) + "-" + std::to_string(k));
}

// The heap failing once the first frame is out: not once but several calls
// in a row, and for good. The runtime's nothrow new and a lock it takes on
// first use both allocate when one fails, which must end in a null, not in
// the process ending.
struct HeapFailure {
    const char* what;
    int calls;  // in a row; 0: for good
};
const HeapFailure kHeapFailures[] = {{"three in a row", 3}, {"for good", 0}};

TEST_P(MemoryRefused, AfterTheFirstFrameTheHeapFailingInARowOrForGoodGivesTheFilterAlones) {
    const HostRun started =
        scenario_.Run(plugin_, {"--fail", "malloc@1000000000", "--frames", "16", "--size", "320x180",
                                "--row-bytes", "1280", "getft", "init", "proc=0"});
    const HostRun heap = scenario_.Run(plugin_, With({"--fail", "malloc@1000000000"}, kPlay));
    // A filter and schedule that allocate nothing after the first frame are
    // still played with the heap failing from there on.
    const int first = CallsOf(started, "malloc") + 1;
    const int last = std::max(first, CallsOf(heap, "malloc"));
    for (const HeapFailure& failure : kHeapFailures) {
        SCOPED_TRACE(failure.what);
        for (int k : Spread(first, last, 6))
            ExpectTheFilterAlones("malloc@" + std::to_string(k) +
                                  (failure.calls > 0 ? "-" + std::to_string(k + failure.calls - 1) : ""));
    }
}

// Played back over the frames just served, so that the frames kept to serve
// again are asked for: each allocation refused in turn, once and from then
// on, the frames kept included, and every frame is the filter alone's.
TEST(FramesServedAgain, EveryAllocationRefusedInTurnStillGivesTheFilterAlonesFrames) {
    Scenario scenario;
    const std::string plugin = scenario.AddPlugin("kelvra", 4);
    scenario.AddTarget("kelvra", 4);
    scenario.Configure("log=1\nwork=2\n");
    scenario.WriteSettings(plugin, "[schedule]\nmode=ahead\n[report]\nfile=1\n");
    const std::vector<std::string> session = {"--frames", "12", "--size", "320x180", "--row-bytes", "1280",
                                              "getft", "init", "play=0-11", "play=11-0", "play=0-11", "exit"};
    const HostRun alone = scenario.Run("kelvra.dll", session);
    const HostRun counted = scenario.Run(plugin, With({"--fail", "VirtualAlloc@1000000000"}, session));
    ASSERT_EQ(counted.Lines("proc "), alone.Lines("proc ")) << counted.Text();
    ASSERT_GT(ReportValue(scenario, plugin, "served again, asked before with the same inputs"), 0)
        << "nothing was served from the frames kept: the session does not show what it is for";
    const int pages = CallsOf(counted, "VirtualAlloc");
    ASSERT_GT(pages, 0) << counted.Text();
    for (int k = 1; k <= pages; ++k) {
        for (const std::string& fail : {"VirtualAlloc@" + std::to_string(k) + "-" + std::to_string(k),
                                        "VirtualAlloc@" + std::to_string(k)}) {
            SCOPED_TRACE(fail);
            const HostRun proxied = scenario.Run(plugin, With({"--fail", fail}, session));
            EXPECT_EQ(proxied.exit_code, 0u) << proxied.Text();
            EXPECT_FALSE(proxied.message.present) << proxied.message.text;
            EXPECT_EQ(proxied.Lines("proc "), alone.Lines("proc ")) << proxied.Text();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Filters, MemoryRefused, ::testing::ValuesIn(kMemoryCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
