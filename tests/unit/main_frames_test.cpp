// Worker 0's frames of a run: each decided once, in the run's order, with the
// share of the moment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scheduler/ahead/main_frames.h"

namespace {

using tandrel::MainFrames;

std::vector<int> MinePositions(MainFrames& frames, int from, int to, double every) {
    std::vector<int> mine;
    for (int p = from; p <= to; ++p)
        if (frames.Mine(p, every)) mine.push_back(p);
    return mine;
}

std::string Show(const std::vector<int>& positions) {
    std::string text;
    for (int p : positions) text += std::to_string(p) + " ";
    return text;
}

struct SteadyCase {
    int every;
    std::vector<int> mine;  // of positions 0 to 12
};

TEST(MainFrames, OneInEveryFromTheRunsFirstFrame) {
    const SteadyCase cases[] = {
        {4, {0, 4, 8, 12}}, {6, {0, 6, 12}}, {2, {0, 2, 4, 6, 8, 10, 12}}, {13, {0}}, {0, {0}},
    };
    for (const SteadyCase& c : cases) {
        MainFrames frames;
        EXPECT_EQ(MinePositions(frames, 0, 12, c.every), c.mine)
            << "every " << c.every << ": " << Show(MinePositions(frames, 0, 12, c.every));
    }
}

// The look-ahead has handed out the frames up to position 11 when the share
// changes: those stay as decided, and the new share holds from 12 on.
TEST(MainFrames, DecisionsStandWhenTheShareChanges) {
    MainFrames frames;
    const std::vector<int> first = MinePositions(frames, 0, 11, 4);
    ASSERT_EQ(first, (std::vector<int>{0, 4, 8})) << Show(first);
    const std::vector<int> again = MinePositions(frames, 0, 11, 6);
    EXPECT_EQ(again, first) << Show(again);
    const std::vector<int> later = MinePositions(frames, 12, 35, 6);
    EXPECT_EQ(later.size(), 4u) << Show(later);
}

// A share that moves at every request between two values gets the mean of
// what was asked, where a rule over the position alone gave away most of it.
TEST(MainFrames, ShareThatMovesEveryFrameIsStillTaken) {
    const int pairs[][2] = {{5, 7}, {4, 6}, {2, 3}, {6, 0}};
    for (const auto& pair : pairs) {
        MainFrames frames;
        double owed = 1;
        int mine = 0;
        for (int p = 0; p < 240; ++p) {
            const int every = pair[p % 2];
            // The look-ahead reaches two positions past each request.
            frames.Mine(p + 2, every);
            mine += frames.Mine(p, every) ? 1 : 0;
            if (p + 2 < 240 && every > 0) owed += 1.0 / every;
        }
        EXPECT_NEAR(mine, owed, 1.0) << "every " << pair[0] << " and " << pair[1];
    }
}

TEST(MainFrames, NewRunDecidesAfresh) {
    MainFrames frames;
    MinePositions(frames, 0, 9, 4);
    frames.Restart();
    EXPECT_TRUE(frames.Mine(0, 4));
    EXPECT_FALSE(frames.Mine(1, 4));
    EXPECT_TRUE(frames.Mine(4, 4));
}

TEST(MainFrames, NothingBeforeTheRunOrFarBehindIsMine) {
    MainFrames frames;
    EXPECT_FALSE(frames.Mine(-1, 2));
    MinePositions(frames, 0, 200, 2);
    EXPECT_TRUE(frames.Mine(200, 2));
    EXPECT_FALSE(frames.Mine(0, 2)) << "left behind long ago";
}

// A share between whole frames is taken as it is: one in 2.5 is two in five.
TEST(MainFrames, FractionalShareIsTakenAsItIs) {
    for (double every : {2.5, 2.35, 3.2, 6.4}) {
        MainFrames frames;
        const std::vector<int> mine = MinePositions(frames, 0, 239, every);
        // Position 0 is worker 0's besides: the run's first frame.
        const double owed = 1 + 239 / every;
        EXPECT_NEAR(static_cast<double>(mine.size()), owed, 1.0) << "every " << every << ": " << Show(mine);
    }
}

// A run's start: the copies were handed positions 1 to 3 before the share
// was measured. Those stay theirs, but count: worker 0's next frame comes as
// soon as the share says it is owed, not a whole share after the
// measurement.
TEST(MainFrames, PositionsBeforeTheShareIsMeasuredCountTowardsIt) {
    struct Case {
        int unmeasured;  // positions after the first decided before the measurement
        double every;
        std::vector<int> mine;  // of positions 0 to 12
    };
    const Case cases[] = {
        {3, 3, {0, 4, 7, 10}},     // owed by position 3, taken at the first measured one
        {1, 3, {0, 3, 6, 9, 12}},  // as if measured from the start
        {3, 2.5, {0, 4, 7, 9, 12}},
        {3, 0, {0}},  // measured as none: nothing owed
        {6, 4, {0, 7, 11}},  // owed long ago: one frame at once, then the share
    };
    for (const Case& c : cases) {
        MainFrames frames;
        std::vector<int> mine;
        for (int p = 0; p <= 12; ++p) {
            const bool measured = p > c.unmeasured;
            if (frames.Mine(p, measured ? c.every : 0, measured)) mine.push_back(p);
        }
        EXPECT_EQ(mine, c.mine) << c.unmeasured << " unmeasured, every " << c.every << ": " << Show(mine);
    }
}

}  // namespace
