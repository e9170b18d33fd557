// The frames served kept for a second request: a lower limit, as a smaller
// budget sets it, leaves exactly that many kept, and every other gives its
// memory back and can no longer be served.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "scheduler/frames/frame_slots.h"
#include "scheduler/frames/page_buffer.h"
#include "scheduler/ahead/served_frames.h"

namespace {

using namespace tandrel;

// Fills a ServedFrames up to one limit, lowers the limit and counts what Find still returns and
// how many page bytes stay committed. The byte counts are differences from CommittedPageBytes()
// taken before the object exists, so nothing else may commit or release such pages meanwhile.
constexpr int32_t kRowBytes = 64;
constexpr uint32_t kImageBytes = 4 * kRowBytes;
constexpr uint32_t kBufferBytes = kImageBytes + kBufferExtraLines * kRowBytes;

// Keeps frames 0 to count - 1, each a copy of its own bytes.
void KeepFrames(ServedFrames& served, int count) {
    // One buffer is refilled for every frame with the frame's number as each byte. The copy kept
    // must therefore be separate, or all frames would end up showing the last number.
    std::vector<uint8_t> image(kImageBytes);
    for (int frame = 0; frame < count; ++frame) {
        image.assign(kImageBytes, static_cast<uint8_t>(frame));
        FrameInputs inputs;
        inputs.AddSource(frame, 8, 4, image.data(), kImageBytes);
        ASSERT_TRUE(served.KeepCopy(frame, 1, 8, 4, inputs, image.data(), kImageBytes, kBufferBytes, kRowBytes))
            << "frame " << frame;
    }
}

int CountFound(const ServedFrames& served, int up_to) {
    int found = 0;
    for (int frame = 0; frame < up_to; ++frame) found += served.Find(frame, 1) >= 0 ? 1 : 0;
    return found;
}

std::string FramesFound(const ServedFrames& served, int up_to) {
    std::string found;
    for (int frame = 0; frame < up_to; ++frame)
        if (served.Find(frame, 1) >= 0) found += std::to_string(frame) + " ";
    return found;
}

TEST(ServedFrames, ALowerLimitKeepsThatManyAndGivesTheRestsMemoryBack) {
    struct Case {
        int from, to;
    };
    const Case cases[] = {{kSecondRequestReach, 4}, {kSecondRequestReach, kSecondRequestReach - 1},
                          {kSecondRequestReach, 1}, {kSecondRequestReach, 0},
                          {kMostServedKept, kSecondRequestReach}, {5, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " kept, then a limit of " + std::to_string(c.to));
        const uint64_t before = CommittedPageBytes();
        {
            ServedFrames served;
            served.SetLimit(c.from);
            KeepFrames(served, c.from);
            ASSERT_EQ(CountFound(served, c.from), c.from) << FramesFound(served, c.from);
            // The cost of one kept frame is measured, not computed. The check after the lower
            // limit multiplies it back exactly, so every frame has to cost the same.
            const uint64_t each = (CommittedPageBytes() - before) / c.from;
            ASSERT_GE(each, kBufferBytes);

            served.SetLimit(c.to);
            EXPECT_EQ(served.limit(), c.to);
            EXPECT_EQ(CountFound(served, c.from), c.to) << "frames still served: " << FramesFound(served, c.from);
            EXPECT_EQ(CommittedPageBytes() - before, c.to * each)
                << "bytes held for " << c.to << " kept frames of " << each << " bytes each";

            // What is kept is still the frame's own.
            for (int frame = 0; frame < c.from; ++frame) {
                // Looked up again because only some frames remain, and which ones is left open;
                // the content must match whichever do.
                const int i = served.Find(frame, 1);
                if (i < 0) continue;
                EXPECT_EQ(ImageStart(served[i].image, kRowBytes)[0], static_cast<uint8_t>(frame)) << "frame " << frame;
            }
            // Called before the object goes out of scope, so the check after the block expects the
            // committed bytes back at their starting value.
            served.ReleaseMemory();
        }
        EXPECT_EQ(CommittedPageBytes(), before);
    }
}

}  // namespace
