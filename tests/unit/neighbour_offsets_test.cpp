// What the host is asked to keep for the look-ahead: the frames fetched
// while a frame waits for its check, each counted once.
#include <gtest/gtest.h>

#include <vector>

#include "scheduler/ahead/neighbour_offsets.h"

namespace {

using tandrel::NeighbourOffsets;

struct KeptCase {
    std::vector<int32_t> asked;  // offsets the latest frame asked for
    int window;
    int lag;  // how far behind the host asks again
    int32_t kept;
    int stride = 1;  // the run's: a step of the window is this many frames
};

const KeptCase kKeptCases[] = {
    {{}, 8, 0, 17},              // 8 behind, the frame, 8 ahead
    {{-1, 1}, 8, 0, 19},         // one more at each end
    {{1, -1, 1, 0}, 8, 0, 19},   // repeats and the frame itself add nothing
    {{-20, 20}, 2, 0, 15},       // three runs of 5 that do not meet
    {{-3}, 2, 0, 8},             // two runs of 5 that overlap in 2
    // Asked again 9 behind: from 9 behind to 8 beyond the 9 ahead the run
    // goes meanwhile.
    {{}, 8, 9, 27},
    {{-1, 1}, 8, 9, 29},         // one more at each end
    {{-20, 20}, 2, 3, 27},       // three runs of 9 (3 behind, 2 + 3 ahead) that do not meet
    // Every second frame: 8 steps of 2 either side, 17 of them, the same count.
    {{}, 8, 0, 17, 2},
    // The neighbours lie between the steps: the odd frames from 17 behind to
    // 17 ahead besides the even ones.
    {{-1, 1}, 8, 0, 35, 2},
    {{-1, 1}, 8, 0, 51, 3},      // three residues of 17 each
    {{-2, 2}, 8, 0, 19, 2},      // on the stride: one more at each end
    // Asked again 9 frames behind: 3 steps of 3, from 11 steps behind to 8.
    {{}, 8, 9, 20, 3},
    {{}, 8, 10, 21, 3},          // 10 frames: rounded up to 4 steps
};

TEST(NeighbourOffsets, TheFramesFetchedMeanwhileAreCountedOnce) {
    for (const KeptCase& c : kKeptCases) {
        NeighbourOffsets offsets;
        offsets.StartFrame();
        for (int32_t offset : c.asked) offsets.Asked(offset);
        offsets.EndFrame();
        EXPECT_EQ(offsets.FramesFetchedMeanwhile(c.window, c.lag, c.stride), c.kept)
            << c.asked.size() << " offsets, window " << c.window << ", lag " << c.lag << ", stride " << c.stride;
        if (c.lag == 0 && c.stride == 1) EXPECT_EQ(offsets.FramesFetchedMeanwhile(c.window), c.kept) << "window " << c.window;
    }
}

TEST(NeighbourOffsets, TheLatestFrameAloneCounts) {
    NeighbourOffsets offsets;
    offsets.StartFrame();
    offsets.Asked(-5);
    offsets.EndFrame();
    offsets.StartFrame();
    offsets.Asked(1);
    offsets.EndFrame();
    ASSERT_EQ(offsets.count(), 1);
    EXPECT_EQ(offsets[0], 1);
}

}  // namespace
