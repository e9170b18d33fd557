// Worker 0's share of a run follows the filter's and the host's times as they
// last, not one sample far off: a pause of the user's before the next frame
// reaches it as one long host time.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>

#include "scheduler/ahead/main_share.h"

namespace {

using tandrel::MainShare;

struct Times {
    double filter_us;
    double host_us;
};

constexpr double kFilterUs = 20000;

// A play whose host time is `load` times the most the copies alone can keep
// up with, filter / (N - 1): below 1 worker 0 takes a share, above it none.
Times Loaded(int workers, double load) { return {kFilterUs, load * kFilterUs / (workers - 1)}; }

void Play(MainShare& share, Times times, int frames) {
    for (int i = 0; i < frames; ++i) {
        share.FilterTime(times.filter_us);
        share.HostTime(times.host_us);
    }
}

// What a share that has only ever seen these times answers.
double SteadyEvery(int workers, Times times) {
    MainShare share(workers);
    Play(share, times, 20);
    return share.Every();
}

std::string Show(Times times) {
    return "filter " + std::to_string(times.filter_us) + " us, host " + std::to_string(times.host_us) + " us";
}

enum class Far { kHost, kFilter };

void PrintTo(Far far, std::ostream* out) { *out << (far == Far::kHost ? "host" : "filter"); }

// {gap, N, which time is far off once}
using GapCase = std::tuple<double, int, Far>;

class OneSampleFarOff : public ::testing::TestWithParam<GapCase> {};

TEST_P(OneSampleFarOff, TheShareIsBackWithinTwoFrames) {
    const double gap_us = std::get<0>(GetParam());
    const int workers = std::get<1>(GetParam());
    const Far far = std::get<2>(GetParam());
    // A comfortable share, and one close to where the copies alone keep up.
    for (double load : {0.5, 0.8}) {
        const Times steady = Loaded(workers, load);
        SCOPED_TRACE(Show(steady));
        MainShare share(workers);
        Play(share, steady, 20);
        const double before = share.Every();
        ASSERT_GE(before, workers) << "worker 0 takes a share of the steady play";

        share.FilterTime(far == Far::kFilter ? gap_us : steady.filter_us);
        share.HostTime(far == Far::kHost ? gap_us : steady.host_us);
        for (int after = 1; after <= 8; ++after) {
            Play(share, steady, 1);
            if (after >= 2) EXPECT_DOUBLE_EQ(share.Every(), before) << after << " steady frames after the one far off";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Gaps, OneSampleFarOff,
                         ::testing::Combine(::testing::Values(200e3, 10e6), ::testing::Range(2, 9),
                                            ::testing::Values(Far::kHost, Far::kFilter)),
                         [](const auto& info) {
                             return std::string(std::get<2>(info.param) == Far::kHost ? "Host" : "Filter") +
                                    std::to_string(static_cast<int>(std::get<0>(info.param) / 1000)) + "ms_x" +
                                    std::to_string(std::get<1>(info.param));
                         });

struct Change {
    const char* name;
    Times (*from)(int workers);
    Times (*to)(int workers);
};

const Change kChanges[] = {
    {"HostSlowsUntilTheCopiesKeepUp", [](int n) { return Loaded(n, 0.5); }, [](int n) { return Loaded(n, 1.5); }},
    {"HostSpeedsUp", [](int n) { return Loaded(n, 1.5); }, [](int n) { return Loaded(n, 0.5); }},
    {"FilterSlows", [](int n) { return Loaded(n, 0.5); },
     [](int n) { return Times{3 * kFilterUs, Loaded(n, 0.5).host_us}; }},
    {"FilterSpeedsUpUntilTheCopiesKeepUp", [](int n) { return Loaded(n, 0.5); },
     [](int n) { return Times{kFilterUs / 4, Loaded(n, 0.5).host_us}; }},
};

// Frames of the new times within which the share must be theirs.
constexpr int kFollowedWithin = 4;

TEST(MainShare, NoneBeforeBothTimesAreKnown) {
    for (int workers = 2; workers <= 8; ++workers) {
        MainShare share(workers);
        EXPECT_EQ(share.Every(), 0) << "x" << workers << ", no sample";
        share.FilterTime(kFilterUs);
        EXPECT_EQ(share.Every(), 0) << "x" << workers << ", the filter's time only";
        share.HostTime(Loaded(workers, 0.5).host_us);
        EXPECT_GE(share.Every(), workers) << "x" << workers << ", both";
    }
}

// A run's first frames: fewer samples than are kept, and as many far off as
// steady (the later ones, as a pause of the user's is). Of the middle two,
// the steady one counts.
struct EvenStart {
    const char* name;
    int steady;  // samples of the steady times first, then as many far off
    Far far;
};

const EvenStart kEvenStarts[] = {
    {"OneFrameThenAPause", 1, Far::kHost},
    {"TwoFramesThenTwoPauses", 2, Far::kHost},
    {"OneFrameThenASlowOne", 1, Far::kFilter},
    {"TwoFramesThenTwoSlowOnes", 2, Far::kFilter},
};

TEST(EvenNumberOfSamples, TheSteadyOfTheMiddleTwoCounts) {
    for (const EvenStart& start : kEvenStarts) {
        for (int workers = 2; workers <= 8; ++workers) {
            const Times steady = Loaded(workers, 0.5);
            // Far enough off that a share followed it would be another.
            const Times far = start.far == Far::kHost ? Times{steady.filter_us, 50 * steady.host_us}
                                                      : Times{50 * steady.filter_us, steady.host_us};
            SCOPED_TRACE(std::string(start.name) + " x" + std::to_string(workers) + ", " + Show(steady) +
                         ", far off " + Show(far));
            const double steady_every = SteadyEvery(workers, steady);
            ASSERT_NE(steady_every, SteadyEvery(workers, far)) << "the far samples must matter to the share";
            MainShare share(workers);
            Play(share, steady, start.steady);
            Play(share, far, start.steady);
            EXPECT_DOUBLE_EQ(share.Every(), steady_every) << 2 * start.steady << " samples, half of them far off";
        }
    }
}

TEST(LastingChange, IsFollowedWithinAFewFrames) {
    for (const Change& change : kChanges) {
        for (int workers = 2; workers <= 8; ++workers) {
            SCOPED_TRACE(std::string(change.name) + " x" + std::to_string(workers));
            const double old_every = SteadyEvery(workers, change.from(workers));
            const double new_every = SteadyEvery(workers, change.to(workers));
            ASSERT_NE(old_every, new_every) << "the change must matter to the share";
            MainShare share(workers);
            Play(share, change.from(workers), 20);
            ASSERT_DOUBLE_EQ(share.Every(), old_every);
            for (int frame = 1; frame <= 12; ++frame) {
                Play(share, change.to(workers), 1);
                if (frame >= kFollowedWithin)
                    EXPECT_DOUBLE_EQ(share.Every(), new_every) << frame << " frames of " << Show(change.to(workers));
            }
        }
    }
}

// Worker 0's share is where the host's wait for its frames and the copies'
// work for the rest take as long a frame: h + C / M against (1 - 1 / M) C /
// (N - 1). Rounded to whole frames, x2 with a host time a sixth of the
// filter's gave every other frame to worker 0, and the copy idled.
struct Balance {
    int workers;
    Times times;
};

const Balance kBalances[] = {
    {2, {40000, 6000}}, {2, {69000, 9000}}, {2, {20000, 3000}}, {3, {30000, 5000}}, {4, {30000, 6800}},
    {4, {28000, 2000}},
};

TEST(MainShare, BalancesTheHostsWaitAgainstTheCopiesWork) {
    for (const Balance& b : kBalances) {
        const double every = SteadyEvery(b.workers, b.times);
        ASSERT_GT(every, 0) << "x" << b.workers << ", " << Show(b.times);
        const double host_us = b.times.host_us + b.times.filter_us / every;
        const double copies_us = (1 - 1 / every) * b.times.filter_us / (b.workers - 1);
        EXPECT_NEAR(host_us, copies_us, 1e-6 * copies_us)
            << "x" << b.workers << ", " << Show(b.times) << ": every " << every << " gives the host " << host_us
            << " us a frame, the copies " << copies_us;
    }
}

// Whether the host thread is the limit even without the check: the copies
// keep up with its own time less the check's, which a host that keeps too
// few frames makes as dear as a render. An answer changes back only past a
// tenth more.
TEST(MainShare, HostBoundWithoutCheckLeavesTheChecksTimeOut) {
    struct Case {
        int workers;
        double filter_us, host_us, check_us;
        int samples;
        bool bound_before;
        bool bound;
    };
    const Case cases[] = {
        {4, 15000, 8000, 300, 5, false, true},     // light at x4: the copies wait for the host
        {4, 15000, 10500, 2800, 5, false, true},   // the same, its check making the frame again
        {4, 24000, 10000, 3000, 5, false, false},  // bound only by what the check costs
        {3, 30000, 10000, 2500, 5, false, false},  // light at x3, large pixels
        {4, 70000, 10000, 2500, 5, false, false},  // heavy
        {4, 15000, 8000, 0, 5, false, true},       // no check at all
        {4, 15000, 8000, 300, 0, false, false},    // nothing measured yet
        {4, 15000, 8000, 300, 4, false, false},    // not yet all the samples it keeps
        {4, 70000, 10000, 300, 4, true, true},     // nor to leave
        {4, 24000, 10000, 2000, 5, false, true},   // 8 ms left a frame: 24 against 24, bound
        {4, 25000, 10000, 2000, 5, false, false},  // past it
        {4, 25000, 10000, 2000, 5, true, true},    // past it by less than a tenth: stays
        {4, 27000, 10000, 2000, 5, true, false},   // by more: leaves
    };
    for (const Case& c : cases) {
        MainShare share(c.workers);
        for (int i = 0; i < c.samples; ++i) {
            share.FilterTime(c.filter_us);
            share.HostTime(c.host_us);
            share.HostTimeLessCheck(c.host_us - c.check_us);
        }
        EXPECT_EQ(share.HostBoundWithoutCheck(c.bound_before), c.bound)
            << "x" << c.workers << ", filter " << c.filter_us << ", host " << c.host_us << ", check " << c.check_us
            << ", " << c.samples << " samples, " << (c.bound_before ? "bound" : "not bound") << " before";
    }
}

}  // namespace
