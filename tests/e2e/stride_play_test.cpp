// Plays that skip frames: a host stepping through every second or third
// frame, either way, gets the filter alone's frames, and after the run's
// first frames those it asks for come from work done ahead; a real-time
// preview that drops the frames it is late for gets the filter alone's
// frames for those it shows.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/scenario.h"

namespace {

using support::HostRun;
using support::Scenario;

struct StrideCase {
    const char* name;
    int workers;
    int stride;  // negative: backward
};

const StrideCase kCases[] = {
    {"EverySecond_x2", 2, 2},  {"EverySecondBackward_x2", 2, -2}, {"EveryThird_x4", 4, 3},
    {"EveryThirdBackward_x4", 4, -3}, {"EverySecond_x4", 4, 2},   {"EveryThirdBackward_x2", 2, -3},
};

void PrintTo(const StrideCase& c, std::ostream* out) { *out << c.name; }

constexpr int kAsked = 24;
constexpr int kClip = 120;

// The host's own work is longer than the filter's: the copies alone keep up,
// and worker 0 takes no share, so every frame after the start is the copies'.
std::vector<std::string> Session(int stride) {
    std::vector<std::string> args = {"--frames", std::to_string(kClip), "--size", "160x90", "--max", "160x90",
                                     "--row-bytes", "640", "--host-work", "12000", "getft", "init"};
    const int first = stride > 0 ? 5 : kClip - 6;
    for (int i = 0; i < kAsked; ++i) args.push_back("proc=" + std::to_string(first + i * stride));
    args.push_back("exit");
    return args;
}

long long Count(const Scenario& scenario, const std::string& plugin, const std::string& name) {
    const std::string text = scenario.ReportText(plugin, name);
    return text.empty() ? -1 : std::stoll(text);
}

class StridePlay : public ::testing::TestWithParam<StrideCase> {};

TEST_P(StridePlay, FramesAfterTheStartComeFromWorkDoneAhead) {
    const StrideCase& c = GetParam();
    Scenario scenario(std::string("StridePlay_") + c.name);
    const std::string plugin = scenario.AddPlugin("kelvra", c.workers);
    scenario.AddTarget("kelvra", c.workers);
    scenario.Configure("work=60\n");
    scenario.WriteSettings(plugin, "[schedule]\nmode=ahead\n[report]\nfile=1\n");
    const HostRun alone = scenario.Run("kelvra.dll", Session(c.stride));
    const HostRun proxied = scenario.Run(plugin, Session(c.stride));
    ASSERT_EQ(alone.exit_code, 0u) << alone.Text();
    ASSERT_EQ(proxied.exit_code, 0u) << proxied.Text();
    EXPECT_FALSE(proxied.message.present) << proxied.message.text;
    EXPECT_EQ(proxied.Lines("proc "), alone.Lines("proc "));
    EXPECT_TRUE(proxied.Has("violations=0")) << proxied.Text();

    EXPECT_EQ(Count(scenario, plugin, "frames asked"), kAsked);
    // Two lone requests, then the run: its first frame is worker 0's while the
    // copies take the next ones; one more for each copy, which may still be
    // computing when it is asked for.
    const long long ahead = Count(scenario, plugin, "served from work done ahead");
    EXPECT_GE(ahead, kAsked - 3 - (c.workers - 1)) << "of " << kAsked;
}

INSTANTIATE_TEST_SUITE_P(Strides, StridePlay, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A preview that drops frames to keep time, as one of a filter that takes
// two and a half frames' time does: steps of 2 and 3 by turns, never two
// alike in a row, each of them a seek to a look-ahead that waits for equal
// steps. The steps that vary begin a run of every frame at the third
// request, and from the run's next frames on those asked for come from
// work done ahead; the frames are the filter alone's.
struct PacedCase {
    const char* name;
    int workers;
    int direction;
};

// Two copies or more: one alone cannot be handed both the frames the next step may reach.
const PacedCase kPacedCases[] = {
    {"Forward_x3", 3, 1}, {"Backward_x3", 3, -1}, {"Forward_x4", 4, 1}, {"Backward_x4", 4, -1}};

void PrintTo(const PacedCase& c, std::ostream* out) { *out << c.name; }

std::vector<std::string> PacedSession(int direction) {
    std::vector<std::string> args = {"--frames", std::to_string(kClip), "--size", "160x90", "--max", "160x90",
                                     "--row-bytes", "640", "--host-work", "12000", "getft", "init"};
    int frame = direction > 0 ? 5 : kClip - 6;
    for (int i = 0; i < kAsked; ++i) {
        args.push_back("proc=" + std::to_string(frame));
        frame += direction * (i % 2 == 0 ? 2 : 3);
    }
    args.push_back("exit");
    return args;
}

class PacedPlay : public ::testing::TestWithParam<PacedCase> {};

TEST_P(PacedPlay, StepsThatVaryAreServedFromWorkDoneAhead) {
    const PacedCase& c = GetParam();
    Scenario scenario(std::string("PacedPlay_") + c.name);
    const std::string plugin = scenario.AddPlugin("kelvra", c.workers);
    scenario.AddTarget("kelvra", c.workers);
    // Light enough that the copies compute the frames of a step within the host's own time.
    scenario.Configure("work=30\n");
    scenario.WriteSettings(plugin, "[schedule]\nmode=ahead\n[report]\nfile=1\n");
    const HostRun alone = scenario.Run("kelvra.dll", PacedSession(c.direction));
    const HostRun proxied = scenario.Run(plugin, PacedSession(c.direction));
    ASSERT_EQ(alone.exit_code, 0u) << alone.Text();
    ASSERT_EQ(proxied.exit_code, 0u) << proxied.Text();
    EXPECT_FALSE(proxied.message.present) << proxied.message.text;
    EXPECT_EQ(proxied.Lines("proc "), alone.Lines("proc "));
    EXPECT_TRUE(proxied.Has("violations=0")) << proxied.Text();
    EXPECT_EQ(Count(scenario, plugin, "frames asked"), kAsked);
    // Two lone requests and the run's first frame, worker 0's; then the
    // frames handed out at its start, which may still be in work when asked for.
    const long long ahead = Count(scenario, plugin, "served from work done ahead");
    EXPECT_GE(ahead, kAsked - 3 - (c.workers - 1)) << "of " << kAsked;
}

// Midway through the paced play the user changes a setting (the host's
// update: the frames computed ahead are dropped) and a frame has no source
// from then on: it is answered FALSE, as a frame without a source always is
// (NullSource.*), and the others are the filter alone's.
TEST(PacedPlay, AnUpdateAndAFrameWithoutSourceMidwayGiveTheFilterAlonesFrames) {
    for (int direction : {1, -1}) {
        SCOPED_TRACE(direction > 0 ? "forward" : "backward");
        Scenario scenario(std::string("PacedPlay_Midway_") + (direction > 0 ? "Forward" : "Backward"));
        const std::string plugin = scenario.AddPlugin("kelvra", 4);
        scenario.AddTarget("kelvra", 4);
        scenario.Configure("work=30\n");
        scenario.WriteSettings(plugin, "[schedule]\nmode=ahead\n");
        std::vector<std::string> session = PacedSession(direction);
        // After the 10th request; the 16th request's frame (5 + 7 steps of 2 and 3 on) has no source.
        const int sourceless = direction > 0 ? 5 + 7 * 5 + 2 : kClip - 6 - 7 * 5 - 2;
        session.insert(session.end() - 1 - (kAsked - 10), {"set=a:0:55", "update"});
        std::vector<std::string> without = session;
        without.insert(without.end() - 1 - (kAsked - 10), "null-source=" + std::to_string(sourceless));
        const HostRun alone = scenario.Run("kelvra.dll", session);
        const HostRun proxied = scenario.Run(plugin, without);
        ASSERT_EQ(alone.exit_code, 0u) << alone.Text();
        ASSERT_EQ(proxied.exit_code, 0u) << proxied.Text();
        EXPECT_FALSE(proxied.message.present) << proxied.message.text;
        const std::vector<std::string> expected = alone.Lines("proc ");
        const std::vector<std::string> actual = proxied.Lines("proc ");
        ASSERT_EQ(static_cast<int>(expected.size()), kAsked) << alone.Text();
        ASSERT_EQ(actual.size(), expected.size()) << proxied.Text();
        for (int i = 0; i < kAsked; ++i) {
            if (i == 15) {
                EXPECT_EQ(actual[i].rfind("proc frame=" + std::to_string(sourceless) + " ret=0 ", 0), 0u) << actual[i];
                continue;
            }
            EXPECT_EQ(actual[i], expected[i]) << "request " << i;
        }
        EXPECT_TRUE(proxied.Has("violations=0")) << proxied.Text();
    }
}

INSTANTIATE_TEST_SUITE_P(Strides, PacedPlay, ::testing::ValuesIn(kPacedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The host's closing count of the frames it had to make anew; -1 without one.
int Renders(const HostRun& run) {
    for (const std::string& line : run.lines) {
        const std::size_t at = line.find(" renders=");
        if (line.rfind("fetches=", 0) == 0 && at != std::string::npos) return std::atoi(line.c_str() + at + 9);
    }
    return -1;
}

// A host that keeps only what it is asked to, and a filter that reads the
// frames before and after its own: in a run of stride s the frames fetched
// between a frame's hand-over and its check span s times the window. Kept
// too few, the check has the host make them anew.
TEST(StridePlay, TheCheckFindsItsFramesKeptAtEveryStride) {
    constexpr int kRequests = 40;
    for (int stride : {2, 3}) {
        SCOPED_TRACE("every " + std::to_string(stride));
        Scenario scenario(std::string("StridePlay_CheckKept_") + std::to_string(stride));
        const std::string plugin = scenario.AddPlugin("kelvra", 4);
        scenario.AddTarget("kelvra", 4);
        scenario.Configure("neighbors=-1,1\nwork=1\n");
        scenario.WriteSettings(plugin, "[schedule]\nmode=ahead\n[cache]\nverify=1\n");
        std::vector<std::string> session = {"--reserved-cache", "--frames", std::to_string(kRequests * stride + 40),
                                            "--size", "160x90", "--max", "160x90", "--row-bytes", "640",
                                            "getft", "init"};
        for (int i = 0; i < kRequests; ++i) session.push_back("proc=" + std::to_string(i * stride));
        session.push_back("exit");
        const HostRun alone = scenario.Run("kelvra.dll", session);
        const HostRun proxied = scenario.Run(plugin, session);
        ASSERT_EQ(alone.exit_code, 0u) << alone.Text();
        ASSERT_EQ(proxied.exit_code, 0u) << proxied.Text();
        EXPECT_EQ(proxied.Lines("proc "), alone.Lines("proc "));
        const int before = Renders(alone);
        ASSERT_GT(before, 0) << alone.Text();
        // Beyond the filter alone's: the window handed out past the last
        // request, 2 x 4 steps of stride frames each (with the frames on
        // either side, every frame of them), and a few for how far the
        // look-ahead got when the host ended. Kept too few, the check makes
        // most frames twice.
        const int margin = 2 * 4 * stride + 4;
        const int renders = Renders(proxied);
        EXPECT_LE(renders, before + margin) << "the check makes frames again: " << renders << " renders, alone "
                                            << before << "\n" << proxied.Text();
    }
}

// "proc frame=12 ..." -> 12
int FrameOf(const std::string& proc) { return std::stoi(proc.substr(std::string("proc frame=").size())); }

TEST(RealtimePreview, ShowsTheFilterAlonesFramesForThoseItShows) {
    for (int workers : {2, 4}) {
        Scenario scenario(std::string("RealtimePreview_x") + std::to_string(workers));
        const std::string plugin = scenario.AddPlugin("kelvra", workers);
        scenario.AddTarget("kelvra", workers);
        // About 8 ms a frame alone, asked at 200 frames a second: the filter
        // alone shows fewer than half.
        scenario.Configure("work=200\n");
        const std::vector<std::string> size = {"--frames", "80", "--size", "160x90", "--max", "160x90",
                                               "--row-bytes", "640", "getft", "init"};
        std::vector<std::string> every = size, preview = size;
        every.insert(every.end(), {"play=0-79", "exit"});
        preview.insert(preview.end(), {"play-realtime=10-69@200", "play-realtime=69-10@200", "exit"});
        const HostRun reference = scenario.Run("kelvra.dll", every);
        ASSERT_EQ(reference.exit_code, 0u) << reference.Text();
        std::map<int, std::string> alone;
        for (const std::string& line : reference.Lines("proc ")) alone[FrameOf(line)] = line;

        for (const std::string& module : {std::string("kelvra.dll"), plugin}) {
            const HostRun run = scenario.Run(module, preview);
            ASSERT_EQ(run.exit_code, 0u) << run.Text();
            EXPECT_FALSE(run.message.present) << run.message.text;
            const std::vector<std::string> shown = run.Lines("play-realtime ");
            ASSERT_EQ(shown.size(), 2u) << run.Text();
            int counts[2] = {0, 0};
            for (int pass = 0; pass < 2; ++pass) {
                int n = 0;
                ASSERT_EQ(std::sscanf(shown[pass].c_str(), "play-realtime shown=%d of %d", &counts[pass], &n), 2)
                    << shown[pass];
                EXPECT_EQ(n, 60) << shown[pass];
                EXPECT_GE(counts[pass], 1) << shown[pass];
                EXPECT_LE(counts[pass], n) << shown[pass];
            }
            const std::vector<std::string> procs = run.Lines("proc ");
            ASSERT_EQ(static_cast<int>(procs.size()), counts[0] + counts[1]) << run.Text();
            for (int i = 0; i < static_cast<int>(procs.size()); ++i) {
                const int frame = FrameOf(procs[i]);
                ASSERT_TRUE(alone.count(frame)) << procs[i];
                EXPECT_EQ(procs[i], alone[frame]) << module;
                // Each pass in its own direction, a frame at most once.
                if (i == 0 || i == counts[0]) continue;
                const int before = FrameOf(procs[i - 1]);
                if (i < counts[0]) EXPECT_GT(frame, before) << module << "\n" << run.Text();
                else EXPECT_LT(frame, before) << module << "\n" << run.Text();
            }
        }
    }
}

}  // namespace
