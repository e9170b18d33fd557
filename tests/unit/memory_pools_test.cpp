// The buffers the look-ahead holds: no more committed than the budget allows,
// and one copy of a frame shared by every job handed the same bytes, also by
// one handed them after the others gave the copy back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "scheduler/ahead/buffers.h"
#include "scheduler/ahead/job.h"
#include "scheduler/ahead/image_pool.h"
#include "scheduler/frames/page_buffer.h"

namespace {

using namespace tandrel;

// A whole number of pages, so the commit counts below can be compared exactly: a size rounded up
// to the next page would commit more than kBytes a buffer.
constexpr uint32_t kBytes = 64 * 1024;

// Labels made here differ in frame and digest alone, so a Find that fails on a committed buffer
// fails because of one of those two.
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
    // The copy now has two holders, so it takes two Gives to free it: the next line's, and the one
    // after another buffer was taken.
    pool.Share(first);
    pool.Give(first);
    EXPECT_EQ(pool.Find(Frame(7, 0x1234)), first) << "one holder is left";
    EXPECT_EQ(pool.TakenCount(), 1);
    const int other = pool.Take(kBytes);
    EXPECT_NE(other, first) << "a buffer still held is never taken anew";
    pool.Give(first);
    pool.Give(other);
    EXPECT_EQ(pool.TakenCount(), 0);
    EXPECT_EQ(pool.Find(Frame(7, 0x1234)), first) << "given back by all, it still holds the frame for the next";
    // Both buffers are free here. The first was given back earlier, yet the unlabelled one goes
    // before it, so a frame that may be asked for again is kept as long as possible.
    EXPECT_EQ(pool.Take(kBytes), other) << "a new copy takes the buffer that holds no frame first";
    EXPECT_EQ(pool.Take(kBytes), first);
    EXPECT_EQ(pool.Find(Frame(7, 0x1234)), -1) << "taken for a new copy: it holds nothing for anyone";
    EXPECT_FALSE(pool.HoldsFrame(Frame(7, 0x1234)));
}

// Takes a buffer, fills it with frame's own byte and labels it so.
int TakeCopyOf(ImagePool& pool, int32_t frame) {
    const int index = pool.Take(kBytes);
    if (index == -1) return -1;
    std::memset(pool[index].address, 0x10 + frame, kBytes);
    // The digest is made from the frame number, not computed from the bytes: frame 7 gets 0x1007,
    // which is what the tests look up. The caller is left as the copy's one holder and must give
    // it back.
    pool.Label(index, Frame(frame, 0x1000u + frame));
    return index;
}

TEST(ImagePool, ACopyGivenBackIsTakenAgainAsItIs) {
    ImagePool pool;
    const int copy = TakeCopyOf(pool, 7);
    ASSERT_NE(copy, -1);
    pool.Give(copy);
    ASSERT_EQ(pool.Find(Frame(7, 0x1007)), copy);
    void* const address = pool[copy].address;
    // Nobody holds the copy at this point, so Share takes it out of the free ones: the count goes
    // from 0 to 1, with memory and label untouched.
    pool.Share(copy);
    EXPECT_EQ(pool.TakenCount(), 1);
    EXPECT_EQ(pool[copy].address, address) << "taken again, the copy moved";
    EXPECT_EQ(pool.Find(Frame(7, 0x1007)), copy);
    EXPECT_NE(pool.Take(kBytes), copy) << "held again, it is not taken for another copy";
}

TEST(ImagePool, ACopyWhoseBufferCouldNotGrowForAnotherIsNotFound) {
    ImagePool pool;
    const int copy = TakeCopyOf(pool, 5);
    ASSERT_NE(copy, -1);
    // Free, and the only buffer the pool has, so the oversized Take below tries to grow this one.
    pool.Give(copy);
    // More than a 32-bit process has room for: its memory is gone, nothing in its place.
    EXPECT_EQ(pool.Take(0x7FFFFFF0u), -1);
    EXPECT_EQ(pool[copy].address, nullptr);
    // The label has to go together with the memory, or a job asking for frame 5 would be handed a
    // null address.
    EXPECT_FALSE(pool.HoldsFrame(Frame(5, 0x1005)));
    EXPECT_EQ(pool.Find(Frame(5, 0x1005)), -1) << "a buffer with no memory still offers frame 5";
}

TEST(ImagePool, ALoweredLimitReleasesTheBufferHoldingNoFrameThenTheCopyGivenBackLongestAgo) {
    ImagePool pool;
    int copies[3];
    for (int f = 0; f < 3; ++f) ASSERT_NE(copies[f] = TakeCopyOf(pool, f), -1);
    const int empty = pool.Take(kBytes);
    ASSERT_NE(empty, -1);
    // Given back in the order 1, 0, the empty one, 2. The limit of two then has to release two of
    // four: the empty one first, although 1 and 0 were free before it, then copy 1 as the oldest.
    // Copies 0 and 2 stay.
    for (int f : {1, 0}) pool.Give(copies[f]);
    pool.Give(empty);
    pool.Give(copies[2]);
    pool.SetLimit(2);
    EXPECT_EQ(pool[empty].address, nullptr);
    EXPECT_EQ(pool[copies[1]].address, nullptr);
    EXPECT_EQ(pool.Find(Frame(0, 0x1000)), copies[0]);
    EXPECT_EQ(pool.Find(Frame(2, 0x1002)), copies[2]);
}

TEST(ImagePool, NewCopiesTakeTheCopyGivenBackLongestAgo) {
    ImagePool pool;
    int copies[3];
    for (int f = 0; f < 3; ++f) ASSERT_NE(copies[f] = TakeCopyOf(pool, f), -1);
    // An order unlike the one they were taken in, so a pool that reused its first buffer first
    // would answer copies[0] below and fail.
    for (int f : {1, 0, 2}) pool.Give(copies[f]);
    EXPECT_EQ(pool.Take(kBytes), copies[1]);
    EXPECT_EQ(pool.Find(Frame(1, 0x1001)), -1) << "taken for a new copy, it still offers frame 1";
    EXPECT_EQ(pool.Find(Frame(0, 0x1000)), copies[0]);
    EXPECT_EQ(pool.Find(Frame(2, 0x1002)), copies[2]);
    EXPECT_EQ(pool.Take(kBytes), copies[0]);
}

TEST(ImagePool, ACopyWhoseMemoryWentBackIsNotFound) {
    // Given back to the system at a rest, and beyond a lowered limit.
    for (const bool at_rest : {true, false}) {
        SCOPED_TRACE(at_rest ? "at a rest" : "beyond the limit");
        ImagePool pool;
        const int copy = TakeCopyOf(pool, 3);
        ASSERT_NE(copy, -1);
        pool.Give(copy);
        if (at_rest)
            pool.ReleaseFree();
        else
            pool.SetLimit(0);
        EXPECT_FALSE(pool.HoldsFrame(Frame(3, 0x1003)));
        EXPECT_EQ(pool.Find(Frame(3, 0x1003)), -1);
        // The index outlives the memory, so a caller may still pass it; Share must then leave the
        // buffer untaken.
        pool.Share(copy);
        EXPECT_EQ(pool.TakenCount(), 0) << "a released buffer was taken as a copy";
    }
}

// A job's filter that writes into an image it was handed must spoil no other
// job handed that frame: a copy another job holds is not shared, and one
// given back is shared again only when its bytes are still the host's; one
// given back as it was is shared, not copied again.
TEST(ImagePool, ACopyIsSharedOnlyGivenBackAndOnlyOnItsBytes) {
    constexpr int32_t kRows = 8, kRowBytes = 256;
    std::string host(kRows * kRowBytes, '\0');
    for (std::size_t i = 0; i < host.size(); ++i) host[i] = static_cast<char>(i * 7 + 3);
    const struct {
        const char* name;
        int written_at;   // -1: the filter leaves the image as it was handed
        bool given_back;  // the first job has ended before the second is handed the frame
        int same_buffer;  // 1: the first's, shared; 0: another; -1: either (copied anew, maybe into it)
    } cases[] = {{"given back as handed", -1, true, 1},
                 {"given back with its first byte written", 0, true, -1},
                 {"given back with its last byte written", kRows * kRowBytes - 1, true, -1},
                 {"held, as handed", -1, false, 0},
                 {"held, written", 5, false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImagePool pool;
        AheadJob first, second;
        for (AheadJob* job : {&first, &second}) {
            job->rows = kRows;
            job->row_bytes = kRowBytes;
            job->source_bytes = kRows * kRowBytes;
        }
        auto* handed = static_cast<uint8_t*>(first.AddCopy(pool, 5, host.data(), kRows * kRowBytes, true));
        ASSERT_NE(handed, nullptr);
        if (c.written_at >= 0) handed[c.written_at] ^= 0x5A;
        if (c.given_back) first.ReleaseImages(pool);
        const auto* again = static_cast<const uint8_t*>(second.AddCopy(pool, 5, host.data(), kRows * kRowBytes, true));
        ASSERT_NE(again, nullptr);
        std::size_t differing = 0;
        for (std::size_t i = 0; i < host.size(); ++i) differing += again[i] != static_cast<uint8_t>(host[i]);
        EXPECT_EQ(differing, 0u) << "bytes of the second job's image that are not the host's";
        if (c.same_buffer != -1)
            EXPECT_EQ(again == handed, c.same_buffer == 1) << "the second job's image is the first's: " << (again == handed);
        if (!c.given_back && c.written_at >= 0) EXPECT_EQ(handed[c.written_at], static_cast<uint8_t>(host[c.written_at] ^ 0x5A));
        first.ReleaseImages(pool);
        second.ReleaseImages(pool);
    }
}

TEST(ImagePool, CommitsNoMoreThanItsLimit) {
    ImagePool pool;
    // Other buffers may be counted too, so the checks compare against this starting value.
    const uint64_t before = CommittedPageBytes();
    pool.SetLimit(2);
    const int a = pool.Take(kBytes), b = pool.Take(kBytes);
    ASSERT_NE(a, -1);
    ASSERT_NE(b, -1);
    EXPECT_EQ(pool.Take(kBytes), -1) << "a third would pass the limit";
    EXPECT_EQ(CommittedPageBytes() - before, 2 * kBytes);
    pool.Give(a);
    EXPECT_EQ(pool.Take(kBytes), a) << "the free one is reused";
    // Lowered while both buffers are held. The Give that follows finds two committed against a
    // limit of one and brings 128 KB down to 64 KB.
    pool.SetLimit(1);
    pool.Give(a);
    EXPECT_EQ(CommittedPageBytes() - before, kBytes) << "what the smaller limit leaves no room for is released";
    pool.Give(b);
    // The last buffer is within the limit, so giving it back keeps its memory for reuse; only
    // ReleaseFree returns it.
    EXPECT_EQ(CommittedPageBytes() - before, kBytes);
    pool.ReleaseFree();
    EXPECT_EQ(CommittedPageBytes(), before);
}

TEST(AheadBuffers, CommitNoMoreThanTheirLimit) {
    AheadBuffers buffers;
    const uint64_t before = CommittedPageBytes();
    buffers.SetLimit(2);
    const int a = buffers.Take(kBytes), b = buffers.Take(kBytes);
    // Checked against 0 rather than kNoneFree, so that any negative answer stops the test before
    // it is used as an index.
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
    // Comes after both Gives, since it releases only what nobody holds; the count can then return
    // to where it started.
    buffers.ReleaseFree();
    EXPECT_EQ(CommittedPageBytes(), before);
}

}  // namespace
