// The frame slots and the result cache, seen from the host thread.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstring>

#include "scheduler/frames/frame_slots.h"

namespace {

using namespace tandrel;

bool AllZero(const void* p, uint32_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (uint32_t i = 0; i < n; ++i)
        if (b[i] != 0) return false;
    return true;
}

TEST(PageBuffer, EnsureSizeLeavesExactlyThatManyZeroBytes) {
    PageBuffer buffer;
    buffer.EnsureSize(10000);
    ASSERT_NE(buffer.address, nullptr);
    EXPECT_EQ(buffer.size, 10000u);
    EXPECT_TRUE(AllZero(buffer.address, 10000));
    // Dirtied first, or the zero check after the second call would pass even if the kept block was
    // never cleared.
    std::memset(buffer.address, 0xAB, 10000);
    void* const block = buffer.address;
    buffer.EnsureSize(10000);
    EXPECT_EQ(buffer.address, block) << "same size keeps the block";
    EXPECT_TRUE(AllZero(buffer.address, 10000));
    buffer.EnsureSize(70000);
    EXPECT_EQ(buffer.size, 70000u);
    EXPECT_TRUE(AllZero(buffer.address, 70000));
    buffer.EnsureSize(0);
    EXPECT_EQ(buffer.address, nullptr);
    EXPECT_EQ(buffer.size, 0u);
    // Gives Release a block to free; the buffer is empty after the request for 0 bytes.
    buffer.EnsureSize(4096);
    buffer.Release();
    EXPECT_EQ(buffer.address, nullptr);
    EXPECT_EQ(buffer.size, 0u);
}

// The slot buffers, the pending flag and the cache are globals that outlive a test, so each test
// starts by putting them back to their first state.
class FrameSlots : public ::testing::Test {
protected:
    static constexpr int32_t kRowBytes = 256;
    static constexpr int32_t kMaxHeight = 16;
    void SetUp() override {
        for (int j = 0; j < MAX_SLOTS; ++j) {
            work_buffers[j].Release();
            spare_buffers[j].Release();
        }
        // AllocateSlots does its work only while this is set. Left false by an earlier test, it
        // would leave the buffers released above without memory.
        slots_pending = true;
        InvalidateCache();
    }
    // A batch request as a worker leaves it.
    FrameRequest Result(int j, int32_t frame, bool in_spare, int32_t width, int32_t height) {
        // Slot numbers start at 1 and the buffer arrays at 0, hence the j - 1 here and in the
        // tests.
        FrameRequest r{};
        r.frame = frame;
        r.width = width;
        r.height = height;
        // Where work_image points tells the harvest which of the slot's two buffers holds the
        // finished picture.
        r.work_image = ImageStart(in_spare ? spare_buffers[j - 1] : work_buffers[j - 1], kRowBytes);
        r.spare_image = ImageStart(spare_buffers[j - 1], kRowBytes);
        return r;
    }
    void Harvest(FrameRequest* requests, const bool* keep) {
        FrameRequest* batch[MAX_SLOTS];
        // One slot fewer than there are workers takes part, so only the first WORKER_COUNT - 1
        // entries are filled in.
        for (int j = 0; j < WORKER_COUNT - 1; ++j) batch[j] = &requests[j];
        FrameRequest host{};
        host.row_bytes = kRowBytes;
        HarvestBatch(batch, keep, host);
    }
};

TEST_F(FrameSlots, FirstCallCommitsTheUsedSlotsZeroFilledAndOnlyOnce) {
    AllocateSlots(kMaxHeight, kRowBytes);
    // Eight rows more than the tallest image: (16 + 8) * 256 = 6144 bytes.
    const uint32_t expected = (kMaxHeight + 8) * kRowBytes;
    for (int j = 1; j < WORKER_COUNT; ++j) {
        ASSERT_NE(work_buffers[j - 1].address, nullptr);
        EXPECT_EQ(work_buffers[j - 1].size, expected);
        EXPECT_EQ(spare_buffers[j - 1].size, expected);
        EXPECT_TRUE(AllZero(work_buffers[j - 1].address, expected));
        EXPECT_TRUE(AllZero(spare_buffers[j - 1].address, expected));
    }
    for (int j = WORKER_COUNT; j <= MAX_SLOTS; ++j) EXPECT_EQ(work_buffers[j - 1].address, nullptr);
    EXPECT_FALSE(slots_pending);
    AllocateSlots(kMaxHeight * 2, kRowBytes);
    EXPECT_EQ(work_buffers[0].size, expected) << "sized once, from the first call";
}

TEST_F(FrameSlots, HarvestEntersEachSlotsResultWithItsSize) {
    AllocateSlots(kMaxHeight, kRowBytes);
    for (int f : {0, 5, 100}) EXPECT_EQ(FindCachedFrame(f), -1);
    FrameRequest results[MAX_SLOTS];
    bool keep[MAX_SLOTS];
    for (int j = 1; j < WORKER_COUNT; ++j) {
        // Each slot gets its own frame and size, so a mix-up between slots shows: slot 1 holds
        // frame 41 at 63 x 15, slot 2 frame 42 at 62 x 14.
        results[j - 1] = Result(j, 40 + j, false, 64 - j, 16 - j);
        keep[j - 1] = true;
    }
    Harvest(results, keep);
    EXPECT_EQ(FindCachedFrame(40), -1) << "the batch's own frame is never cached";
    for (int j = 1; j < WORKER_COUNT; ++j) {
        EXPECT_EQ(FindCachedFrame(40 + j), j);
        // The size arrays are indexed by the slot number itself, unlike the buffers, which use j -
        // 1.
        EXPECT_EQ(frame_widths[j], 64 - j);
        EXPECT_EQ(frame_heights[j], 16 - j);
    }
    const int32_t width = frame_widths[1];
    InvalidateCache();
    for (int j = 1; j < WORKER_COUNT; ++j) EXPECT_EQ(FindCachedFrame(40 + j), -1);
    EXPECT_EQ(frame_widths[1], width) << "sizes and buffers keep their contents";
}

TEST_F(FrameSlots, ResultInTheSpareImageExchangesTheBuffers) {
    AllocateSlots(kMaxHeight, kRowBytes);
    // The addresses are noted before the harvest, as the exchange is of whole buffers: the
    // picture's bytes stay where the worker left them.
    void* const work = work_buffers[0].address;
    void* const spare = spare_buffers[0].address;
    FrameRequest results[MAX_SLOTS] = {Result(1, 7, true, 64, 16)};
    // Only the first element is true; the rest of the array is set to false, so the empty requests
    // behind slot 1 are passed over.
    bool keep[MAX_SLOTS] = {true};
    Harvest(results, keep);
    EXPECT_EQ(work_buffers[0].address, spare);
    EXPECT_EQ(spare_buffers[0].address, work);
    EXPECT_EQ(work_buffers[0].size, spare_buffers[0].size);
    EXPECT_EQ(FindCachedFrame(7), 1);
}

TEST_F(FrameSlots, ResultsThatCannotBeServedAreNotCached) {
    AllocateSlots(kMaxHeight, kRowBytes);
    uint8_t elsewhere[64];
    FrameRequest outside = Result(1, 7, false, 64, 16);
    outside.work_image = elsewhere;
    // 21 rows are refused although the buffer is sized for 24, so fitting the buffer by row count
    // alone is not enough to be cached.
    const FrameRequest too_tall = Result(1, 7, false, 64, kMaxHeight + 5);
    const FrameRequest negative = Result(1, 7, false, 64, -1);
    for (const FrameRequest& result : {outside, too_tall, negative}) {
        // Emptied on each pass, so that a result wrongly entered by one case cannot fail the next.
        InvalidateCache();
        FrameRequest results[MAX_SLOTS] = {result};
        bool keep[MAX_SLOTS] = {true};
        Harvest(results, keep);
        EXPECT_EQ(FindCachedFrame(7), -1) << "height " << result.height;
    }
    FrameRequest results[MAX_SLOTS] = {Result(1, 7, false, 64, kMaxHeight + 4)};
    bool keep[MAX_SLOTS] = {false};
    Harvest(results, keep);
    EXPECT_EQ(FindCachedFrame(7), -1) << "a slot left out of the batch";
}

TEST_F(FrameSlots, SlotsGrowWhenARequestNeedsMoreRoom) {
    AllocateSlots(kMaxHeight, kRowBytes);
    const uint32_t bigger = SlotBytesFor(kMaxHeight * 3, kRowBytes * 2);
    EXPECT_TRUE(EnsureSlotRoom(1, SlotBytesFor(kMaxHeight, kRowBytes)));
    EXPECT_TRUE(EnsureSlotRoom(1, bigger));
    EXPECT_EQ(work_buffers[0].size, bigger);
    EXPECT_EQ(spare_buffers[0].size, bigger);
    EXPECT_TRUE(EnsureSlotRoom(1, SlotBytesFor(kMaxHeight, kRowBytes))) << "never shrinks";
    EXPECT_EQ(work_buffers[0].size, bigger);
    // About 134 million rows of 4096 bytes come to some 5.5e11 bytes, far past a 32-bit size. The
    // answer must be a refusal, not a wrapped, small size that seems to fit.
    EXPECT_FALSE(EnsureSlotRoom(1, SlotBytesFor(0x7FFFFFF, 0x1000))) << "more than can be had";
}

TEST_F(FrameSlots, CacheConditionsFollowSettingsAndRequestGeometry) {
    int32_t a[3] = {1, 2, 3};
    int32_t b[150] = {};
    FilterTable record{};
    record.settings_a = a;
    record.settings_a_count = 3;
    record.settings_b = b;
    record.settings_b_count = 150;
    FrameRequest request{};
    request.row_bytes = kRowBytes;
    request.max_width = 64;
    request.max_height = kMaxHeight;
    request.frame_count = 10;
    CacheConditions conditions;
    SettingsSnapshot handed;
    // The snapshot has to copy the values. The record only points at these arrays, so a snapshot
    // that kept the pointers would see the edits below on both sides and still match.
    handed.Capture(record);
    conditions.Capture(handed, request);
    EXPECT_TRUE(conditions.Match(record, request));
    a[2] = 4;
    EXPECT_FALSE(conditions.Match(record, request));
    // Each value is put back before the next is changed, so every mismatch has a single cause.
    a[2] = 3;
    b[99] = 1;
    EXPECT_FALSE(conditions.Match(record, request));
    b[99] = 0;
    // The last of the 150 values: a comparison that stops early would miss it.
    b[149] = 1;
    EXPECT_FALSE(conditions.Match(record, request)) << "every value a worker is handed counts";
    b[149] = 0;
    EXPECT_TRUE(conditions.Match(record, request));
    // One field at a time is raised by 1 on a fresh copy of the request, so each of the four has
    // to break the match by itself.
    for (int32_t FrameRequest::*field : {&FrameRequest::row_bytes, &FrameRequest::max_width,
                                         &FrameRequest::max_height, &FrameRequest::frame_count}) {
        FrameRequest changed = request;
        changed.*field += 1;
        EXPECT_FALSE(conditions.Match(record, changed));
    }
}

}  // namespace
