// Short plays, each after a seek, as an editor plays: from the trace, once
// the host has asked for the sought frame, the copies are handed and start
// only frames of the new run, and the first of them are handed within that
// frame's call; the frame after the sought one goes to the copy that frees
// first; every frame is the filter alone's.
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

constexpr int kPlayLength = 8;
const int kStarts[] = {10, 130, 50, 170, 90};

struct PlaysCase {
    const char* name;
    int workers;
    int direction;
};

const PlaysCase kCases[] = {
    {"Forward_x2", 2, 1},
    {"Backward_x2", 2, -1},
    {"Forward_x4", 4, 1},
    {"Backward_x4", 4, -1},
};

void PrintTo(const PlaysCase& c, std::ostream* out) { *out << c.name; }

int Sought(int start, int direction) { return direction > 0 ? start : start + kPlayLength - 1; }

std::vector<std::string> Session(int direction) {
    std::vector<std::string> args = {"--frames", "220", "--size", "160x90", "--max", "160x90", "--row-bytes", "640",
                                     "getft", "init"};
    for (int start : kStarts) {
        const int from = Sought(start, direction);
        const int to = from + direction * (kPlayLength - 1);
        args.push_back("play=" + std::to_string(from) + "-" + std::to_string(to));
    }
    args.push_back("exit");
    return args;
}

bool InRunOf(int frame, int sought, int direction) {
    const int steps = (frame - sought) * direction;
    return steps >= 1 && steps <= 64;
}

bool IsCopyLane(const std::string& lane) { return lane.size() > 1 && lane[0] == 'w' && lane != "w0"; }

// The session alone and through the plug-in with its trace: every frame the
// filter alone's, the trace's spans and text.
struct TracedPlays {
    std::vector<Span> spans;
    std::string text;
    // A quarter of the median frame's compute: a copy that took its queued
    // frame just as the seek came started it before the host thread could
    // withdraw it, and says so in its span's start within it.
    double slack = 0;
};

void PlayTraced(const PlaysCase& c, const std::string& test, TracedPlays* traced) {
    Scenario scenario(test + "_" + c.name);
    const std::string plugin = scenario.AddPlugin("kelvra", c.workers);
    scenario.AddTarget("kelvra", c.workers);
    // About 15 ms a frame: a copy is mid-frame whenever the host seeks.
    scenario.Configure("work=400\n");
    scenario.WriteSettings(plugin, "[schedule]\nmode=ahead\n[report]\nfile=1\ntrace=1\n");
    const HostRun alone = scenario.Run("kelvra.dll", Session(c.direction));
    const HostRun proxied = scenario.Run(plugin, Session(c.direction));
    ASSERT_EQ(alone.exit_code, 0u) << alone.Text();
    ASSERT_EQ(proxied.exit_code, 0u) << proxied.Text();
    EXPECT_FALSE(proxied.message.present) << proxied.message.text;
    EXPECT_EQ(proxied.Lines("proc "), alone.Lines("proc "));
    EXPECT_TRUE(proxied.Has("violations=0")) << proxied.Text();

    const std::string trace_path = scenario.dir() + "\\tandrel-kelvra-x" + std::to_string(c.workers) + ".trace";
    traced->spans = support::ReadTrace(trace_path);
    traced->text = support::ReadTextFile(trace_path);
    ASSERT_FALSE(traced->spans.empty()) << trace_path;
    std::vector<double> lengths;
    for (const Span& s : traced->spans)
        if (s.what == "compute") lengths.push_back(s.to - s.from);
    ASSERT_FALSE(lengths.empty());
    std::nth_element(lengths.begin(), lengths.begin() + lengths.size() / 2, lengths.end());
    traced->slack = lengths[lengths.size() / 2] / 4;
}

class SeekAfterPlay : public ::testing::TestWithParam<PlaysCase> {};

TEST_P(SeekAfterPlay, CopiesTurnToTheNewRunWithinTheSeeksCall) {
    const PlaysCase& c = GetParam();
    TracedPlays traced;
    ASSERT_NO_FATAL_FAILURE(PlayTraced(c, "SeekAfterPlay", &traced));
    const std::vector<Span>& spans = traced.spans;
    const std::string& text = traced.text;
    const double slack = traced.slack;
    const std::vector<const Span*> calls = support::HostCalls(spans);

    // The seeks that follow play: every play's first call but the first's.
    for (std::size_t p = 1; p < std::size(kStarts); ++p) {
        const int sought = Sought(kStarts[p], c.direction);
        const auto seek = std::find_if(calls.begin(), calls.end(), [&](const Span* s) { return s->frame == sought; });
        ASSERT_NE(seek, calls.end()) << "no call for " << sought;
        const double from = (*seek)->from;
        const double until = p + 1 < std::size(kStarts)
                                 ? (*std::find_if(calls.begin(), calls.end(), [&](const Span* s) {
                                       return s->frame == Sought(kStarts[p + 1], c.direction);
                                   }))->from
                                 : 1e300;
        int handed_in_call = 0;
        for (const Span& s : spans) {
            if (!IsCopyLane(s.lane) || s.from < from || s.from >= until) continue;
            if (s.what == "handed") {
                EXPECT_TRUE(InRunOf(s.frame, sought, c.direction))
                    << s.lane << " handed frame " << s.frame << " at " << s.from << " after the seek to " << sought
                    << " at " << from << "\n" << text;
                if (s.from <= (*seek)->to && InRunOf(s.frame, sought, c.direction) &&
                    (s.frame - sought) * c.direction < c.workers)
                    ++handed_in_call;
            } else if (s.what == "compute" && s.from > from + slack) {
                EXPECT_TRUE(InRunOf(s.frame, sought, c.direction))
                    << s.lane << " started frame " << s.frame << " at " << s.from << ", the seek to " << sought
                    << " at " << from << "\n" << text;
            }
        }
        // The frames after the sought one, one for each copy.
        EXPECT_EQ(handed_in_call, c.workers - 1) << "seek to " << sought << " in " << (*seek)->from << "-"
                                                 << (*seek)->to << "\n" << text;
    }
}

INSTANTIATE_TEST_SUITE_P(ShortPlays, SeekAfterPlay, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With two copies or more, all still on frames past the old play's end at the
// seek: the frame after the sought one goes to the copy that frees first, as
// far as the host thread can tell: an idle one, else the one whose frame in
// work began first (from the trace's own starts: a frame a copy took from its
// queue is seen begun only once the host thread takes the pass, within the
// slack).
const PlaysCase kWideCases[] = {
    {"Forward_x3", 3, 1},
    {"Backward_x3", 3, -1},
    {"Forward_x4", 4, 1},
    {"Backward_x4", 4, -1},
};

class SeekAfterPlayOrder : public ::testing::TestWithParam<PlaysCase> {};

// When lane's frame at t began as the host thread counts it, -1 if the lane
// has none, kUnknown if the trace cannot tell; last_end: when its latest
// frame before t ended. A frame posted to an idle copy that has yet to start
// it (a busy machine wakes the worker late) is in work from its post. One
// queued behind a frame that has ended, not yet started: the host thread
// counts it from the frame before until it takes the pass, then from then,
// and the trace does not say when it took it.
constexpr double kUnknown = -2;
double BusySince(const std::vector<Span>& spans, const std::string& lane, double t, double* last_end) {
    *last_end = -1;
    const auto computing_at = [&](double when) -> const Span* {
        for (const Span& s : spans)
            if (s.lane == lane && s.what == "compute" && s.from <= when && when < s.to) return &s;
        return nullptr;
    };
    if (const Span* now = computing_at(t)) return now->from;
    for (const Span& s : spans)
        if (s.lane == lane && s.what == "compute" && s.to <= t && s.to > *last_end) *last_end = s.to;
    for (const Span& handed : spans) {
        if (handed.lane != lane || handed.what != "handed" || handed.from >= t) continue;
        const bool started_later = std::any_of(spans.begin(), spans.end(), [&](const Span& s) {
            return s.lane == lane && s.what == "compute" && s.frame == handed.frame && s.from > t;
        });
        if (!started_later) continue;
        return computing_at(handed.from) != nullptr ? kUnknown : handed.from;
    }
    return -1;
}

TEST_P(SeekAfterPlayOrder, TheSoughtFramesNextGoesToTheCopyThatFreesFirst) {
    const PlaysCase& c = GetParam();
    TracedPlays traced;
    ASSERT_NO_FATAL_FAILURE(PlayTraced(c, "SeekAfterPlayOrder", &traced));
    const std::vector<Span>& spans = traced.spans;
    const std::vector<const Span*> calls = support::HostCalls(spans);
    for (std::size_t p = 1; p < std::size(kStarts); ++p) {
        const int sought = Sought(kStarts[p], c.direction);
        const auto seek = std::find_if(calls.begin(), calls.end(), [&](const Span* s) { return s->frame == sought; });
        ASSERT_NE(seek, calls.end()) << "no call for " << sought;
        const auto handed = std::find_if(spans.begin(), spans.end(), [&](const Span& s) {
            return IsCopyLane(s.lane) && s.what == "handed" && s.frame == sought + c.direction && s.from >= (*seek)->from;
        });
        ASSERT_NE(handed, spans.end()) << "frame " << sought + c.direction << " never handed\n" << traced.text;
        double ended = 0;
        const double chosen = BusySince(spans, handed->lane, handed->from, &ended);
        if (chosen < 0) continue;  // posted to an idle copy, or not known
        for (int k = 1; k < c.workers; ++k) {
            const std::string lane = "w" + std::to_string(k);
            if (lane == handed->lane) continue;
            const double since = BusySince(spans, lane, handed->from, &ended);
            if (since == kUnknown) continue;
            if (since < 0) {
                // Idle, but for a reply not yet seen.
                EXPECT_GE(ended, handed->from - traced.slack)
                    << "frame " << sought + c.direction << " queued on " << handed->lane << " at " << handed->from
                    << " while " << lane << " was idle from " << ended << "\n" << traced.text;
            } else {
                EXPECT_LE(chosen, since + traced.slack)
                    << "frame " << sought + c.direction << " queued on " << handed->lane << " at " << handed->from
                    << " behind a frame begun at " << chosen << ", " << lane << "'s at " << since << "\n"
                    << traced.text;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ShortPlays, SeekAfterPlayOrder, ::testing::ValuesIn(kWideCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
