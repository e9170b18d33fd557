// A host that keeps fewer frames than it is asked to, and says so: every
// frame is still the filter alone's, the lock-step batch computes no more
// frames at once than the host keeps images for, and the filter hears the
// answer it would hear alone.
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

struct KeepsFewerCase {
    const char* name;
    const char* mode;
    int limit;
    int copies_that_compute;  // under the batch; -1: any
    bool checked = true;      // the check on: a frame read after the host let it go would fail it
};

// The filter asks for 3 frames; a batch frame holds its 3 and a source.
const KeepsFewerCase kKeepsFewer[] = {
    {"Batch_KeepsFewerThanTheFilterAsks", "batch", 2, 0},
    {"Batch_KeepsOnlyTheFiltersOwn", "batch", 3, 0},
    {"Batch_KeepsTwoFramesWorth", "batch", 8, 1},
    {"Batch_KeepsThreeFramesWorth", "batch", 13, 2},
    {"Batch_KeepsAll", "batch", 1000, 3},
    {"Ahead_KeepsFewerThanTheFilterAsks", "ahead", 2, -1},
    {"Ahead_KeepsOnlyTheFiltersOwn", "ahead", 3, -1},
    {"Ahead_KeepsFewerThanAsked", "ahead", 9, -1},
    // Without the check, such a frame would be served.
    {"Ahead_KeepsOnlyTheFiltersOwn_Unchecked", "ahead", 3, -1, false},
    {"Ahead_KeepsFewerThanAsked_Unchecked", "ahead", 9, -1, false},
    // Fewer than the filter reads in one frame: the filter alone reads an
    // image the host has overwritten with a later one. Only the filter on
    // the host's call, with the host's own images, gives that frame.
    {"Batch_KeepsFewerThanTheFilterReads", "batch", 1, 0},
    {"Ahead_KeepsFewerThanTheFilterReads", "ahead", 1, 0},
    {"Ahead_KeepsFewerThanTheFilterReads_Unchecked", "ahead", 1, 0, false},
};

int ProcCount(const Scenario& scenario, const std::string& module) {
    const auto log = scenario.Log(module);
    return static_cast<int>(
        std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("proc ", 0) == 0; }));
}

class HostKeepsFewer : public ::testing::TestWithParam<KeepsFewerCase> {};

TEST_P(HostKeepsFewer, EveryFrameIsTheFilterAlones) {
    const KeepsFewerCase& c = GetParam();
    Scenario scenario;
    const std::string plugin = scenario.AddPlugin("kelvra", 4);
    scenario.AddTarget("kelvra", 4);
    scenario.Configure("log=1\nneighbors=-1,1\nreserve=3\nwork=1\n");
    if (c.checked) scenario.ChooseSchedule(plugin, c.mode);
    else scenario.WriteSettings(plugin, std::string("[schedule]\nmode=") + c.mode + "\n[cache]\nverify=0\n");
    // What the host keeps is overwritten by later images at once: a frame
    // read after the host let it go shows.
    const std::vector<std::string> session = {
        "--reserved-cache", "--reserve-limit", std::to_string(c.limit), "--frames", "30", "getft", "init",
        "play=0-29", "play=29-0", "random=5:20", "exit"};
    const HostRun alone = scenario.Run("kelvra.dll", session);
    const auto alone_log = scenario.Log("kelvra.dll");
    for (int n = 1; n <= 4; ++n)
        DeleteFileA((scenario.dir() + "\\" + (n == 1 ? std::string("kelvra") : "kelvra-" + std::to_string(n)) +
                     ".dll.log").c_str());
    const HostRun proxied = scenario.Run(plugin, session);
    ASSERT_EQ(proxied.exit_code, 0u) << proxied.Text();
    EXPECT_FALSE(proxied.message.present) << proxied.message.text;
    EXPECT_EQ(proxied.Lines("proc "), alone.Lines("proc ")) << proxied.Text();
    // The filter hears of its own request what it hears alone.
    const auto answers = [](const std::vector<std::string>& log) {
        std::vector<std::string> lines;
        for (const std::string& line : log)
            if (line.rfind("reserve count=", 0) == 0) lines.push_back(line);
        return lines;
    };
    std::vector<std::string> heard;
    for (int n = 1; n <= 4; ++n) {
        const auto module = answers(scenario.Log(n == 1 ? std::string("kelvra.dll") : "kelvra-" + std::to_string(n) + ".dll"));
        heard.insert(heard.end(), module.begin(), module.end());
    }
    ASSERT_FALSE(heard.empty());
    for (const std::string& line : heard) EXPECT_EQ(line, answers(alone_log).front());
    if (c.copies_that_compute >= 0) {
        for (int n = 2; n <= 4; ++n) {
            const int procs = ProcCount(scenario, "kelvra-" + std::to_string(n) + ".dll");
            if (n - 1 <= c.copies_that_compute) EXPECT_GT(procs, 0) << "copy " << n;
            else EXPECT_EQ(procs, 0) << "copy " << n << " computes beyond what the host keeps";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, HostKeepsFewer, ::testing::ValuesIn(kKeepsFewer),
                         [](const auto& info) { return std::string(info.param.name); });

// A host that keeps one frame, where the filter reads the frames on either
// side of its own and never asks: played backward from the first frame
// after the first, the frame before is the filter alone's, and the report
// says why nothing was computed ahead.
TEST(HostKeepsFewer, FewerThanTheFilterReadsGivesTheFilterAlonesFramesAndSaysWhy) {
    Scenario scenario;
    const std::string plugin = scenario.AddPlugin("kelvra", 2);
    scenario.AddTarget("kelvra", 2);
    scenario.Configure("neighbors=-1,1\n");
    scenario.WriteSettings(plugin, "[schedule]\nmode=ahead\n[report]\nfile=1\n");
    const std::vector<std::string> session = {"--reserve-limit", "1", "--reserved-cache", "getft", "init",
                                              "play=1-0", "exit"};
    const HostRun alone = scenario.Run("kelvra.dll", session);
    const HostRun proxied = scenario.Run(plugin, session);
    ASSERT_EQ(proxied.exit_code, 0u) << proxied.Text();
    EXPECT_FALSE(proxied.message.present) << proxied.message.text;
    EXPECT_EQ(proxied.Lines("proc "), alone.Lines("proc ")) << proxied.Text();
    EXPECT_EQ(scenario.ReportText(plugin, "limited for the host's cache"),
              "nothing computed ahead, the host keeps 1 frames, the filter reads 2 in one");
}

// The host keeps 4 frames unasked, as many as the filter alone, never asking,
// has kept: a plug-in that needs fewer still never asks it for fewer.
TEST(HostKeepsFewer, NeverAskedForFewerThanItKeepsUnasked) {
    const struct {
        const char* name;
        const char* settings;
    } kModes[] = {{"batch", "[schedule]\nmode=batch\n"}, {"ahead_unchecked", "[schedule]\nmode=ahead\n[cache]\nverify=0\n"}};
    for (const auto& mode : kModes) {
        SCOPED_TRACE(mode.name);
        const char* settings = mode.settings;
        Scenario scenario(std::string("HostKeepsFewer.NeverAskedForFewer_") + mode.name);
        const std::string plugin = scenario.AddPlugin("kelvra", 2);
        scenario.AddTarget("kelvra", 2);
        scenario.Configure("work=1\n");
        scenario.WriteSettings(plugin, settings);
        const HostRun proxied =
            scenario.Run(plugin, {"--log-services", "--frames", "12", "getft", "init", "play=0-11", "exit"});
        ASSERT_EQ(proxied.exit_code, 0u) << proxied.Text();
        const auto asked = proxied.Lines("reserve_frames ");
        ASSERT_FALSE(asked.empty()) << proxied.Text();
        for (const std::string& line : asked) {
            const std::size_t at = line.find(" count=");
            ASSERT_NE(at, std::string::npos) << line;
            EXPECT_GE(std::atoi(line.c_str() + at + 7), 4) << line;
        }
    }
}

// The host's closing count of the frames it had to make anew; -1 without one.
int Renders(const HostRun& run) {
    for (const std::string& line : run.lines) {
        const std::size_t at = line.find(" renders=");
        if (line.rfind("fetches=", 0) == 0 && at != std::string::npos) return std::atoi(line.c_str() + at + 9);
    }
    return -1;
}

// A host that keeps 8 frames where two rounds' check at x4 needs 15, and its
// thread the limit (its own work, 10 ms a frame, against a filter of a few):
// once the times show
// it, the look-ahead goes one round, whose check finds each frame still kept,
// so that the host makes each frame once, not twice.
TEST(HostKeepsFewer, CheckFindsItsFramesKeptWhereTheHostThreadIsTheLimit) {
    Scenario scenario;
    const std::string plugin = scenario.AddPlugin("kelvra", 4);
    scenario.AddTarget("kelvra", 4);
    scenario.Configure("work=1\n");
    scenario.WriteSettings(plugin, "[schedule]\nmode=ahead\n[cache]\nverify=1\n[report]\nfile=1\n");
    constexpr int kFrames = 80;
    const std::vector<std::string> session = {"--reserved-cache", "--reserve-limit", "8", "--host-work", "10000",
                                              "--frames", std::to_string(kFrames), "getft", "init", "play=all",
                                              "exit"};
    const HostRun alone = scenario.Run("kelvra.dll", session);
    const HostRun proxied = scenario.Run(plugin, session);
    ASSERT_EQ(proxied.exit_code, 0u) << proxied.Text();
    EXPECT_EQ(proxied.Lines("proc "), alone.Lines("proc ")) << proxied.Text();
    EXPECT_EQ(scenario.ReportText(plugin, "limited for the host's cache"),
              "look-ahead one round, the host keeps 8 frames, the check of two needs 15");
    // Until the times are measured after the run's start (its first 13
    // frames), two rounds: their checks, and those of the frames they
    // handed out, make frames again. After, none does. Two rounds
    // throughout make nearly every frame twice.
    EXPECT_EQ(Renders(alone), kFrames);
    const int renders = Renders(proxied);
    EXPECT_GE(renders, kFrames) << proxied.Text();
    EXPECT_LE(renders, kFrames + 30) << "the check makes frames again: " << renders << " renders of " << kFrames
                                     << " frames";
}

// The same host, but the copies the limit (a filter of about 75 ms a frame,
// the host doing nothing of its own): the renders the check has the host
// make fall into its waits for the copies, and two rounds stay. The filter
// is heavy enough that a host thread slowed by a loaded machine still does
// not look the limit.
TEST(HostKeepsFewer, TwoRoundsStayWhereTheCopiesAreTheLimit) {
    Scenario scenario;
    const std::string plugin = scenario.AddPlugin("kelvra", 4);
    scenario.AddTarget("kelvra", 4);
    scenario.Configure("work=300\n");
    scenario.WriteSettings(plugin, "[schedule]\nmode=ahead\n[cache]\nverify=1\n[report]\nfile=1\n");
    const std::vector<std::string> session = {"--reserved-cache", "--reserve-limit", "8", "--size", "320x180",
                                              "--max", "320x180", "--row-bytes", "1280", "--frames", "30",
                                              "getft", "init", "play=all", "exit"};
    const HostRun alone = scenario.Run("kelvra.dll", session);
    const HostRun proxied = scenario.Run(plugin, session);
    ASSERT_EQ(proxied.exit_code, 0u) << proxied.Text();
    EXPECT_EQ(proxied.Lines("proc "), alone.Lines("proc ")) << proxied.Text();
    EXPECT_EQ(scenario.ReportText(plugin, "limited for the host's cache"), "nothing");
    EXPECT_EQ(scenario.ReportText(plugin, "limited for memory"), "nothing");
}

}  // namespace
