// The look-ahead's pool of images copied from the host's: what the exit gives
// back to the system, and what it must leave to the jobs that still hold one.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "scheduler/ahead/image_pool.h"

namespace {

using tandrel::ImagePool;

constexpr uint32_t kBytes = 256 * 1024;

bool AddressIsFree(const void* address) {
    MEMORY_BASIC_INFORMATION info{};
    if (VirtualQuery(address, &info, sizeof info) == 0) return false;
    return info.State == MEM_FREE;
}

TEST(ImagePool, ReleaseFreeGivesBackEveryFreeBufferAndKeepsTheTakenOnes) {
    ImagePool pool;
    std::vector<int> buffers;
    for (int i = 0; i < 4; ++i) buffers.push_back(pool.Take(kBytes));
    for (int index : buffers) ASSERT_NE(index, -1);
    // Buffers 1 and 3 stay with their jobs; 0 and 2 were given back.
    for (int i = 1; i < 4; i += 2) std::memset(pool[buffers[i]].address, 0x40 + i, kBytes);
    void* const freed[] = {pool[buffers[0]].address, pool[buffers[2]].address};
    pool.Give(buffers[0]);
    pool.Give(buffers[2]);

    pool.ReleaseFree();

    for (int i : {0, 2}) {
        EXPECT_EQ(pool[buffers[i]].address, nullptr) << "free buffer " << i << " still holds memory";
        EXPECT_EQ(pool[buffers[i]].size, 0u) << "free buffer " << i;
    }
    for (void* address : freed) EXPECT_TRUE(AddressIsFree(address)) << "the system still has " << address << " committed";
    EXPECT_EQ(pool.TakenCount(), 2);
    for (int i : {1, 3}) {
        const auto* bytes = static_cast<const uint8_t*>(pool[buffers[i]].address);
        ASSERT_NE(bytes, nullptr) << "taken buffer " << i << " was released under its job";
        ASSERT_EQ(pool[buffers[i]].size, kBytes) << "taken buffer " << i;
        int changed = 0;
        for (uint32_t b = 0; b < kBytes; ++b) changed += bytes[b] != 0x40 + i;
        EXPECT_EQ(changed, 0) << "bytes of taken buffer " << i << " changed";
    }
}

}  // namespace
