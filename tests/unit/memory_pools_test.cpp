// The buffers the look-ahead holds: no more committed than the budget allows,
// and one copy of a frame shared by every job handed the same bytes.
#include <gtest/gtest.h>

#include "scheduler/ahead_buffers.h"
#include "scheduler/image_pool.h"
#include "scheduler/page_buffer.h"

namespace {

using namespace tandrel;

constexpr uint32_t kBytes = 64 * 1024;

ImageLabel Frame(int32_t frame, uint64_t digest) { return ImageLabel{frame, kBytes, kBytes, 256, digest}; }

TEST(ImagePool, ACopyIsSharedUntilItsLastHolderGivesItBack) {
    ImagePool pool;
    const int first = pool.Take(kBytes);
    ASSERT_NE(first, -1);
    pool.Label(first, Frame(7, 0x1234));
    EXPECT_EQ(pool.Find(Frame(7, 0x1234)), first);
    EXPECT_TRUE(pool.HoldsFrame(Frame(7, 0x9999))) << "the same frame, other bytes: worth comparing";
    EXPECT_EQ(pool.Find(Frame(7, 0x9999)), -1) << "other bytes are not shared";
    EXPECT_EQ(pool.Find(Frame(8, 0x1234)), -1) << "another frame is not shared";
    pool.Share(first);
    pool.Give(first);
    EXPECT_EQ(pool.Find(Frame(7, 0x1234)), first) << "one holder is left";
    EXPECT_EQ(pool.TakenCount(), 1);
    const int other = pool.Take(kBytes);
    EXPECT_NE(other, first) << "a buffer still held is never taken anew";
    pool.Give(other);
    pool.Give(first);
    EXPECT_EQ(pool.Find(Frame(7, 0x1234)), -1) << "given back by all: it holds nothing for anyone";
    EXPECT_FALSE(pool.HoldsFrame(Frame(7, 0x1234)));
    EXPECT_EQ(pool.TakenCount(), 0);
}

TEST(ImagePool, CommitsNoMoreThanItsLimit) {
    ImagePool pool;
    const uint64_t before = CommittedPageBytes();
    pool.SetLimit(2);
    const int a = pool.Take(kBytes), b = pool.Take(kBytes);
    ASSERT_NE(a, -1);
    ASSERT_NE(b, -1);
    EXPECT_EQ(pool.Take(kBytes), -1) << "a third would pass the limit";
    EXPECT_EQ(CommittedPageBytes() - before, 2 * kBytes);
    pool.Give(a);
    EXPECT_EQ(pool.Take(kBytes), a) << "the free one is reused";
    pool.SetLimit(1);
    pool.Give(a);
    EXPECT_EQ(CommittedPageBytes() - before, kBytes) << "what the smaller limit leaves no room for is released";
    pool.Give(b);
    EXPECT_EQ(CommittedPageBytes() - before, kBytes);
    pool.ReleaseFree();
    EXPECT_EQ(CommittedPageBytes(), before);
}

TEST(AheadBuffers, CommitNoMoreThanTheirLimit) {
    AheadBuffers buffers;
    const uint64_t before = CommittedPageBytes();
    buffers.SetLimit(2);
    const int a = buffers.Take(kBytes), b = buffers.Take(kBytes);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(buffers.Take(kBytes), AheadBuffers::kNoneFree) << "a third would pass the limit";
    EXPECT_EQ(CommittedPageBytes() - before, 2 * kBytes);
    buffers.Give(a);
    EXPECT_EQ(buffers.Take(kBytes), a) << "the committed one is reused";
    buffers.SetLimit(1);
    buffers.Give(a);
    EXPECT_EQ(CommittedPageBytes() - before, kBytes);
    buffers.Give(b);
    buffers.ReleaseFree();
    EXPECT_EQ(CommittedPageBytes(), before);
}

}  // namespace
