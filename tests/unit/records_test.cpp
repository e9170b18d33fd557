// The arity table that the forwarders, relays and recorders are generated from
// agrees with the host's list of services by argument count.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "host/host_records.h"

namespace {

using namespace tandrel;

// Walks the list by argument count and looks each slot up in kServiceArity, so a failure names the
// slot whose arity differs.
TEST(Records, ServiceArityTableMatchesTheListBySlotCount) {
    const std::map<int, std::vector<int>> slots_by_arity = {
        {0, {52}},
        {1, {4, 5, 6, 7, 21, 22, 25, 41, 53}},
        {2, {1, 2, 9, 10, 18, 19, 20, 23, 24, 40, 47}},
        {3, {0, 3, 8, 11, 12, 13, 15, 16, 17, 27, 28, 29, 30, 31, 32, 33, 34, 35, 37, 38, 45, 46, 51}},
        {4, {14, 36, 39, 42, 43, 48}},
        {5, {26, 44, 50, 54}},
        {6, {49}},
        {8, {55}},
        {9, {56}},
        {11, {57}},
    };
    int listed = 0;
    for (const auto& [arity, slots] : slots_by_arity)
        for (int slot : slots) {
            EXPECT_EQ(kServiceArity[slot], arity) << "slot " << slot;
            ++listed;
        }
    // The loop checks just the slots that are listed, so one left out would go unnoticed there.
    // The total closes that gap: the lists hold 58 entries, slots 0 to 57.
    EXPECT_EQ(listed, kServiceSlots);
}

TEST(Records, PassthroughAritiesAreThoseOfTheCallbacks) {
    const int expected[kPassthroughCount] = {6, 4, 2, 7, 4, 4, 5};
    for (int k = 0; k < kPassthroughCount; ++k) EXPECT_EQ(kPassthroughArity[k], expected[k]) << k + 1;
}

TEST(Records, ImageBytesIgnoresWidthAndMovesNothingForNoRows) {
    // 16 rows of 256 bytes are 4096. Zero or negative rows, or a negative row size, must give 0
    // and not wrap to a huge unsigned count.
    EXPECT_EQ(ImageBytes(16, 256), 4096u);
    EXPECT_EQ(ImageBytes(0, 256), 0u);
    EXPECT_EQ(ImageBytes(-3, 256), 0u);
    EXPECT_EQ(ImageBytes(5, -1), 0u);
}

}  // namespace
