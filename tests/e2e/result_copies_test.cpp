// Where the host thread is the limit, the frame a call answers with is
// copied into the host's image by the filter's own thread while the host
// renders the source of a frame handed out in the same call: every frame is
// still the filter alone's, with the check on or off, on a host that keeps
// few frames, with frames of changing heights, with the host calling back
// from inside that fetch, and with the host giving no source for it.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/scenario.h"
#include "support/trace_spans.h"

namespace {

using support::HostRun;
using support::Scenario;
using support::Span;

struct ResultCopyCase {
    const char* name;
    bool checked;
    std::vector<std::string> host;
    std::vector<std::string> between;  // commands between the two plays
    const char* memory = "";              // a [memory] section
    bool by_worker = true;                // worker 0 makes some of the copies
    int null_source = -1;                 // the host gives no source for this frame
    const char* target = "";              // more of the filter's settings
    // Played forward only, over this many frames, rather than the three plays.
    int forward_only = 0;
};

const ResultCopyCase kCases[] = {
    {"Checked", true, {}, {}},
    {"Unchecked", false, {}, {}},
    {"Unchecked_HostKeepsFew", false, {"--reserved-cache", "--reserve-limit", "6"}, {}},
    {"Checked_HeightVaries", true, {"--vary-height"}, {}},
    // The settings change from inside the fetch the copy runs beside.
    {"Checked_UpdateInTheFetch", true, {}, {"in-service=update:4@2"}},
    // Buffers for little more than one frame ahead (3.5 MB each): the copy
    // is made where a buffer is wanted, before the fetch.
    {"Checked_FewBuffers", true, {}, {}, "[memory]\nbudget=12\n", false},
    // Frame 20's fetch ahead, with a served frame's copy posted before it,
    // gives nothing: that frame is answered FALSE, the copy still lands.
    {"Checked_NoSourceAhead", true, {}, {}, "", true, 20},
    // A host that hands out a frame it holds at once. The source of a frame
    // handed out was rendered when the frame before asked for it: the render
    // is in the fetch of the frame after, which the copy must run beside.
    {"Checked_Neighbours", true, {"--lasting-images"}, {}, "", true, -1, "neighbors=-1,1\n", 60},
    {"Unchecked_Neighbours", false, {"--lasting-images"}, {}, "", true, -1, "neighbors=-1,1\n", 60},
};

void PrintTo(const ResultCopyCase& c, std::ostream* out) { *out << c.name; }

class ResultCopies : public ::testing::TestWithParam<ResultCopyCase> {};

TEST_P(ResultCopies, TheFiltersThreadCopiesWhileTheHostRendersAndEveryFrameIsTheFilterAlones) {
    const ResultCopyCase& c = GetParam();
    Scenario scenario;
    const std::string plugin = scenario.AddPlugin("kelvra", 4);
    scenario.AddTarget("kelvra", 4);
    scenario.Configure(std::string("work=1\n") + c.target);
    scenario.WriteSettings(plugin, std::string("[schedule]\nmode=ahead\n[cache]\nverify=") + (c.checked ? "1" : "0") +
                                       "\n[report]\nfile=1\ntrace=1\n" + c.memory);
    // Large frames, a light filter, and a host with 8 ms of its own work a
    // frame and 6 ms for each it renders: the host thread is the limit, and
    // worker 0 has the render's time to wake in.
    std::vector<std::string> session = c.host;
    for (const char* arg : {"--host-work", "8000", "--render-cost", "6000", "--size", "1280x720", "--max",
                            "1280x720", "--row-bytes", "5120"})
        session.push_back(arg);
    const int frames = c.forward_only > 0 ? c.forward_only : 40;
    for (const std::string& arg : {std::string("--frames"), std::to_string(frames), std::string("getft"),
                                   std::string("init")})
        session.push_back(arg);
    if (c.forward_only > 0) {
        session.push_back("play=all");
    } else {
        session.push_back("play=0-29");
        session.insert(session.end(), c.between.begin(), c.between.end());
        for (const char* arg : {"play=30-39", "play=39-20"}) session.push_back(arg);
    }
    session.push_back("exit");
    const HostRun alone = scenario.Run("kelvra.dll", session);
    if (c.null_source >= 0)
        session.insert(std::find(session.begin(), session.end(), "getft"), "null-source=" + std::to_string(c.null_source));
    const HostRun proxied = scenario.Run(plugin, session);
    ASSERT_EQ(proxied.exit_code, 0u) << proxied.Text();
    EXPECT_FALSE(proxied.message.present) << proxied.message.text;
    const std::vector<std::string> expected = alone.Lines("proc ");
    const std::vector<std::string> actual = proxied.Lines("proc ");
    ASSERT_EQ(actual.size(), expected.size()) << proxied.Text();
    const std::string unsourced = "proc frame=" + std::to_string(c.null_source) + " ";
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (c.null_source >= 0 && expected[i].rfind(unsourced, 0) == 0)
            EXPECT_NE(actual[i].find(" ret=0 "), std::string::npos) << "call " << i << ": " << actual[i];
        else
            EXPECT_EQ(actual[i], expected[i]) << "call " << i;
    }
    const std::string copied = scenario.ReportText(plugin, "frames served copied by the filter's thread during a fetch");
    int by_worker = -1, handed = -1;
    ASSERT_EQ(std::sscanf(copied.c_str(), "%d of %d", &by_worker, &handed), 2) << copied;
    if (c.by_worker) EXPECT_GT(by_worker, 0) << copied;
    EXPECT_LE(by_worker, handed) << copied;

    // Worker 0 writes the host's image only while the host's call for that frame lasts.
    const std::vector<Span> spans = support::ReadTrace(scenario.dir() + "\\" + plugin.substr(0, plugin.rfind('.')) + ".trace");
    const std::vector<const Span*> calls = support::HostCalls(spans);
    int copies_seen = 0;
    for (const Span& copy : spans) {
        if (copy.lane == "host" || copy.what != "copy") continue;
        ++copies_seen;
        EXPECT_EQ(copy.lane, "w0");
        const bool in_its_call = std::any_of(calls.begin(), calls.end(), [&](const Span* call) {
            return call->frame == copy.frame && call->from <= copy.from && copy.to <= call->to;
        });
        EXPECT_TRUE(in_its_call) << copy.lane << " copied frame " << copy.frame << " at " << copy.from << "-"
                                 << copy.to << ", outside the host's call for it";
    }
    EXPECT_EQ(copies_seen, by_worker);
}

INSTANTIATE_TEST_SUITE_P(Hosts, ResultCopies, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Each frame asked for twice, the second served again while its answer's
// copy is pending, with a budget so small that a copy's reply, as it teaches
// the plan the filter's neighbours, shrinks the frames kept to serve again:
// a reply taken then freed the frame being copied (4 runs in 40 beside a
// loaded suite ended the host). The session is played again and again, as
// whether a copy replies in that moment is the machine's timing.
TEST(ResultCopies, AReplyDuringTheAnswersCopyLeavesTheFrameItIsCopiedFrom) {
    Scenario scenario;
    const std::string plugin = scenario.AddPlugin("kelvra", 4);
    scenario.AddTarget("kelvra", 4);
    scenario.Configure("work=8\nneighbors=-2,-1,1,2\nneighbors_in_clip=1\n");
    scenario.WriteSettings(plugin, "[schedule]\nmode=ahead\n[memory]\nbudget=7\n");
    std::vector<std::string> session = {"--frames", "16",  "--size", "480x270", "--max",
                                        "480x270",  "--row-bytes", "1920", "getft", "init"};
    for (int frame = 0; frame < 16; ++frame) session.insert(session.end(), 2, "proc=" + std::to_string(frame));
    for (int frame = 15; frame >= 0; --frame) session.insert(session.end(), 2, "proc=" + std::to_string(frame));
    session.push_back("exit");
    const HostRun alone = scenario.Run("kelvra.dll", session);
    ASSERT_EQ(alone.exit_code, 0u) << alone.Text();
    const std::vector<std::string> expected = alone.Lines("proc ");
    ASSERT_EQ(expected.size(), 64u) << alone.Text();
    for (int round = 0; round < 16; ++round) {
        const HostRun proxied = scenario.Run(plugin, session);
        ASSERT_EQ(proxied.exit_code, 0u) << "round " << round << "\n" << proxied.Text();
        ASSERT_EQ(proxied.Lines("proc "), expected) << "round " << round << "\n" << proxied.Text();
    }
}

}  // namespace
