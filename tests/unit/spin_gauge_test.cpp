// When a channel's waiter spins, and for how long: from the waits it has seen.
#include <gtest/gtest.h>

#include "pool/spin_gauge.h"

namespace {

using tandrel::SpinGauge;

constexpr int64_t kLongest = 800;

TEST(ChannelSpin, AWaiterWithoutWaitsYetSpinsTheLongestSpin) {
    SpinGauge gauge;
    EXPECT_EQ(gauge.SpinTicks(kLongest), kLongest);
}

TEST(ChannelSpin, ShortWaitsShortenTheSpinToTwiceTheirLengthWithinBounds) {
    const struct {
        int64_t wait, spin;
    } cases[] = {
        {100, 200},            // twice as long as the waits have lasted
        {10, kLongest / 8},    // never shorter than an eighth of the longest
        {700, kLongest},       // never longer than the longest
        {kLongest, kLongest},  // a wait of exactly the longest spin still counts as caught
    };
    for (const auto& c : cases) {
        SpinGauge gauge;
        for (int i = 0; i < 40; ++i) gauge.Record(c.wait, kLongest);
        EXPECT_EQ(gauge.SpinTicks(kLongest), c.spin) << "waits of " << c.wait;
    }
}

int WaitsUntil(SpinGauge& gauge, int64_t wait, bool spinning) {
    int waits = 0;
    while ((gauge.SpinTicks(kLongest) != 0) != spinning && waits < 100) {
        gauge.Record(wait, kLongest);
        ++waits;
    }
    return waits;
}

TEST(ChannelSpin, MostlyLongWaitsStopTheSpinAndShortOnesBringItBack) {
    SpinGauge gauge;
    for (int i = 0; i < 40; ++i) gauge.Record(100, kLongest);
    const int to_stop = WaitsUntil(gauge, kLongest + 1, false);
    EXPECT_GE(to_stop, 4);
    EXPECT_LE(to_stop, 8);
    for (int i = 0; i < 40; ++i) gauge.Record(5000, kLongest);
    EXPECT_EQ(gauge.SpinTicks(kLongest), 0) << "long waits do not change their mind";
    const int to_start = WaitsUntil(gauge, 100, true);
    EXPECT_GE(to_start, 4);
    EXPECT_LE(to_start, 8);
    EXPECT_EQ(gauge.SpinTicks(kLongest), 200) << "long waits leave the length of the short ones";
}

}  // namespace
