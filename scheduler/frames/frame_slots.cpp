/*
 * Keeps the frames a batch computes ahead until the host asks for them or they are dropped.
 * RunBatch empties the cache, readies the slots' buffers, lets the workers fill them and harvests
 * the usable results; BatchSchedule then finds a request by frame number and conditions and copies
 * the image out. The state is global and takes no lock here, so buffers may be regrown or released
 * only while no worker uses them.
 */
#include "scheduler/frames/frame_slots.h"

#include <cstring>
#include <utility>

#include "diag/session_counters.h"

namespace tandrel {

PageBuffer work_buffers[MAX_SLOTS];
PageBuffer spare_buffers[MAX_SLOTS];
int32_t cache_keys[MAX_SLOTS] = {-1, -1, -1, -1, -1, -1, -1};
bool cache_filled[MAX_SLOTS] = {};
bool cache_served[MAX_SLOTS] = {};
// Indexed by worker, 0 being the host's own frame; the slot arrays start at worker 1, so slot j is
// at j - 1 there and at j here.
int32_t frame_widths[MAX_WORKERS] = {};
int32_t frame_heights[MAX_WORKERS] = {};
bool slots_pending = true;
FrameInputs slot_inputs[MAX_SLOTS];
CacheConditions cache_conditions;

static_assert(MAX_SLOTS == 7, "one -1 per key above");

void CacheConditions::Capture(const SettingsSnapshot& handed, const FrameRequest& request) {
    row_bytes = request.row_bytes;
    max_width = request.max_width;
    max_height = request.max_height;
    frame_count = request.frame_count;
    // Without memory for the values, the conditions match no request.
    settings.CopyFrom(handed);
}

// The frame's current width and height are not compared here; PictureResized checks them against
// the slot's recorded source.
bool CacheConditions::Match(const FilterTable& host_record, const FrameRequest& request) const {
    return request.row_bytes == row_bytes && request.max_width == max_width &&
           request.max_height == max_height && request.frame_count == frame_count &&
           settings.Matches(host_record);
}

// 0 means no usable size. The product is taken in 64 bits: 32768 rows of 65536 bytes already make
// 0x80000000, one past the limit, and give 0.
uint32_t SlotBytesFor(int32_t rows, int32_t row_bytes) {
    if (rows < 0 || row_bytes <= 0) return 0;
    const uint64_t bytes = (static_cast<uint64_t>(rows) + kBufferExtraLines) * row_bytes;
    return bytes > 0x7FFFFFFFu ? 0 : static_cast<uint32_t>(bytes);
}

// Acts on the first call only; a slot left without room is tried again by EnsureSlotRoom.
void AllocateSlots(int32_t max_height, int32_t row_bytes, int slots) {
    if (!slots_pending) return;
    const uint32_t n = SlotBytesFor(max_height, row_bytes);
    for (int j = 1; j < WORKER_COUNT && j <= slots; ++j) {
        work_buffers[j - 1].EnsureSize(n);
        spare_buffers[j - 1].EnsureSize(n);
    }
    slots_pending = false;
}

bool EnsureSlotRoom(int j, uint32_t bytes) {
    if (bytes == 0) return false;
    PageBuffer& work = work_buffers[j - 1];
    PageBuffer& spare = spare_buffers[j - 1];
    const auto roomy = [bytes](const PageBuffer& b) { return b.address != nullptr && b.size >= bytes; };
    if (roomy(work) && roomy(spare)) return true;
    // Between batches nothing in the slot is still valid: commit it anew.
    work.EnsureSize(bytes);
    spare.EnsureSize(bytes);
    return roomy(work) && roomy(spare);
}

// With 2 copies Serve passes 3, so slots 1 and 2 keep their frames. Unserved frames are counted
// before their flags are cleared.
void ReleaseSlotsFrom(int j) {
    for (int slot = j < 1 ? 1 : j; slot < WORKER_COUNT; ++slot) {
        if (cache_filled[slot - 1] && !cache_served[slot - 1]) CountDropped(kDropOther);
        cache_keys[slot - 1] = -1;
        cache_filled[slot - 1] = false;
        cache_served[slot - 1] = false;
        work_buffers[slot - 1].Release();
        spare_buffers[slot - 1].Release();
    }
}

uint8_t* ImageStart(const PageBuffer& buffer, int32_t row_bytes) {
    return static_cast<uint8_t*>(buffer.address) + MARGIN_LINES * row_bytes;
}

// Returns the slot number, not the index: a match at index 2 gives 3. Testing cache_filled keeps a
// request for frame -1 from matching an empty key.
int FindCachedFrame(int32_t frame) {
    for (int i = 0; i < WORKER_COUNT - 1; ++i)
        if (cache_filled[i] && cache_keys[i] == frame) return i + 1;
    return -1;
}

void InvalidateCache() {
    for (int i = 0; i < WORKER_COUNT - 1; ++i) {
        cache_keys[i] = -1;
        cache_filled[i] = false;
        cache_served[i] = false;
    }
}

// Has to be read before InvalidateCache, which clears both flags.
int UnservedCachedFrames() {
    int unserved = 0;
    for (int i = 0; i < WORKER_COUNT - 1; ++i) unserved += cache_filled[i] && !cache_served[i];
    return unserved;
}

void HarvestBatch(FrameRequest* const batch[], const bool keep[], const FrameRequest& host_request) {
    const int32_t row_bytes = host_request.row_bytes;
    for (int j = 1; j < WORKER_COUNT; ++j) {
        if (!keep[j - 1]) continue;
        const FrameRequest& result = *batch[j - 1];
        PageBuffer& work = work_buffers[j - 1];
        PageBuffer& spare = spare_buffers[j - 1];
        const bool in_work = result.work_image == ImageStart(work, row_bytes);
        const bool in_spare = result.work_image == ImageStart(spare, row_bytes);
        // A result elsewhere, or taller than its buffer, cannot be served later.
        const uint32_t room = SlotBytesFor(result.height, row_bytes);
        if ((!in_work && !in_spare) || room == 0 || room - MARGIN_LINES * row_bytes > work.size) {
            CountDropped(kDropOther);
            continue;
        }
        cache_keys[j - 1] = result.frame;
        cache_filled[j - 1] = true;
        cache_served[j - 1] = false;
        frame_widths[j] = result.width;
        frame_heights[j] = result.height;
        // ServeHit reads only the work buffer, so a result left in the spare changes places with
        // it and no pixels are copied.
        if (!in_work) std::swap(work.address, spare.address);
    }
}

}  // namespace tandrel
