// The session's first frame is taken as the start of a play: from the
// trace, the copies are handed the frames after it, the way the clip has
// room for, within its call; the lone seeks after it hand out nothing;
// every frame is the filter alone's.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/paths.h"
#include "support/scenario.h"
#include "support/trace_spans.h"

namespace {

using support::HostRun;
using support::Scenario;
using support::Span;

constexpr int kClip = 120;

struct FirstCase {
    const char* name;
    int workers;
    int first;      // the session's first frame
    int direction;  // of the frames after it handed out: the way the clip has room for
    bool plays;     // a play from it follows, else lone seeks
    int null_source = -1;  // the host gives no source for it
};

const FirstCase kCases[] = {
    {"PlayOn_x2", 2, 10, 1, true},
    {"PlayOn_x4", 4, 10, 1, true},
    {"PlayBackFromTheLast_x4", 4, kClip - 1, -1, true},
    {"SeeksAfter_x4", 4, 10, 1, false},
    {"SeeksFromTheLast_x3", 3, kClip - 1, -1, false},
    // The host answers FALSE for the frame after the first, as alone: the
    // copies take the frames after it.
    {"NoSourceForTheNext_x4", 4, 10, 1, true, 11},
};

void PrintTo(const FirstCase& c, std::ostream* out) { *out << c.name; }

// The filter alone is played with every source: the plug-in answers FALSE
// for a frame whose source the host gives as null, and only for it.
std::vector<std::string> Session(const FirstCase& c, bool alone) {
    std::vector<std::string> args = {"--frames", std::to_string(kClip), "--size", "160x90", "--max", "160x90",
                                     "--row-bytes", "640"};
    if (c.null_source >= 0 && !alone) args.push_back("null-source=" + std::to_string(c.null_source));
    args.insert(args.end(), {"getft", "init"});
    if (c.plays) {
        args.push_back("play=" + std::to_string(c.first) + "-" + std::to_string(c.first + 11 * c.direction));
    } else {
        args.push_back("proc=" + std::to_string(c.first));
        for (int frame : {70, 30, 100, 50, 5, 90}) args.push_back("proc=" + std::to_string(frame));
    }
    args.push_back("exit");
    return args;
}

bool IsCopyLane(const std::string& lane) { return lane.size() > 1 && lane[0] == 'w' && lane != "w0"; }

class FirstPlay : public ::testing::TestWithParam<FirstCase> {};

TEST_P(FirstPlay, TheCopiesStartOnTheFramesAfterTheSessionsFirst) {
    const FirstCase& c = GetParam();
    Scenario scenario(std::string("FirstPlay_") + c.name);
    const std::string plugin = scenario.AddPlugin("kelvra", c.workers);
    scenario.AddTarget("kelvra", c.workers);
    scenario.Configure("work=400\n");
    scenario.WriteSettings(plugin, "[schedule]\nmode=ahead\n[report]\nfile=1\ntrace=1\n");
    const HostRun alone = scenario.Run("kelvra.dll", Session(c, true));
    const HostRun proxied = scenario.Run(plugin, Session(c, false));
    ASSERT_EQ(alone.exit_code, 0u) << alone.Text();
    ASSERT_EQ(proxied.exit_code, 0u) << proxied.Text();
    EXPECT_FALSE(proxied.message.present) << proxied.message.text;
    const std::vector<std::string> alone_lines = alone.Lines("proc ");
    const std::vector<std::string> proxied_lines = proxied.Lines("proc ");
    ASSERT_EQ(proxied_lines.size(), alone_lines.size()) << proxied.Text();
    for (std::size_t i = 0; i < proxied_lines.size(); ++i) {
        if (alone_lines[i].rfind("proc frame=" + std::to_string(c.null_source) + " ", 0) == 0)
            EXPECT_NE(proxied_lines[i].find(" ret=0 "), std::string::npos) << proxied_lines[i];
        else
            EXPECT_EQ(proxied_lines[i], alone_lines[i]) << "call " << i;
    }
    EXPECT_TRUE(proxied.Has("violations=0")) << proxied.Text();

    const std::string trace_path = scenario.dir() + "\\tandrel-kelvra-x" + std::to_string(c.workers) + ".trace";
    const std::vector<Span> spans = support::ReadTrace(trace_path);
    const std::string text = support::ReadTextFile(trace_path);
    const std::vector<const Span*> calls = support::HostCalls(spans);
    ASSERT_GE(calls.size(), 2u) << text;
    ASSERT_EQ(calls[0]->frame, c.first) << text;
    const double first_end = calls[0]->to;
    std::vector<int> handed_first;
    int handed_later = 0;
    for (const Span& s : spans) {
        if (!IsCopyLane(s.lane) || s.what != "handed") continue;
        if (s.from <= first_end) handed_first.push_back((s.frame - c.first) * c.direction);
        else if (!c.plays) ++handed_later;
    }
    // The next frames, one for each copy at least, and more only for a copy
    // that ended during the call.
    std::sort(handed_first.begin(), handed_first.end());
    const int sourceless = c.null_source >= 0 ? (c.null_source - c.first) * c.direction : 0;
    std::vector<int> expected;
    for (int step = 1; static_cast<int>(expected.size()) < std::max<int>(handed_first.size(), c.workers - 1); ++step)
        if (step != sourceless) expected.push_back(step);
    EXPECT_EQ(handed_first, expected) << "steps from " << c.first << " handed in its call\n" << text;
    // A lone seek after it is not followed.
    EXPECT_EQ(handed_later, 0) << text;
}

INSTANTIATE_TEST_SUITE_P(Sessions, FirstPlay, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
