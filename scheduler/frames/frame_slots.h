#pragma once
// The frame slots in which the numbered copies compute the frames after the
// one asked for, and the cache that says which frame each slot holds.
#include "builds/build_parameters.h"
#include "host/host_records.h"
#include "pool/settings_snapshot.h"
#include "scheduler/frames/input_digests.h"
#include "scheduler/frames/page_buffer.h"

namespace tandrel {

constexpr int32_t MARGIN_LINES = 4;
constexpr int32_t kBufferExtraLines = 2 * MARGIN_LINES;

extern PageBuffer work_buffers[MAX_SLOTS];
extern PageBuffer spare_buffers[MAX_SLOTS];
// A key counts only while its slot is filled: every int32 is a frame number
// the host may ask for, -1 included.
extern int32_t cache_keys[MAX_SLOTS];
extern bool cache_filled[MAX_SLOTS];
// Served at least once since it was filled: for the session report's drops.
extern bool cache_served[MAX_SLOTS];
extern int32_t frame_widths[MAX_WORKERS];
extern int32_t frame_heights[MAX_WORKERS];
extern bool slots_pending;
// What slot j's frame was computed from, entered by the batch as it fetches.
extern FrameInputs slot_inputs[MAX_SLOTS];

// The settings and request geometry the cached frames were computed with: a
// cached frame answers only a request made under the same ones.
struct CacheConditions {
    int32_t row_bytes = 0;
    int32_t max_width = 0;
    int32_t max_height = 0;
    int32_t frame_count = 0;
    SettingsSnapshot settings;

    // The settings are those the workers were handed, taken before any post.
    void Capture(const SettingsSnapshot& handed, const FrameRequest& request);
    bool Match(const FilterTable& host_record, const FrameRequest& request) const;
};
extern CacheConditions cache_conditions;

// Commits the first `slots` slots' buffers at the first call only.
void AllocateSlots(int32_t max_height, int32_t row_bytes, int slots = MAX_SLOTS);
int FindCachedFrame(int32_t frame);
void InvalidateCache();
// Filled slots never served.
int UnservedCachedFrames();

// Bytes a slot buffer needs for images of rows rows: 0 if it cannot be had.
uint32_t SlotBytesFor(int32_t rows, int32_t row_bytes);
// Makes slot j's two buffers hold at least bytes; false if they cannot.
bool EnsureSlotRoom(int j, uint32_t bytes);
// Gives back the buffers of slot j and every slot after it, with the frames
// they hold, unserved ones counted as dropped: the batch no longer uses them.
void ReleaseSlotsFrom(int j);
uint8_t* ImageStart(const PageBuffer& buffer, int32_t row_bytes);

// Enters slot j's result for each j with keep[j-1] set, from the batch
// requests as the workers left them.
void HarvestBatch(FrameRequest* const batch[], const bool keep[], const FrameRequest& host_request);

}  // namespace tandrel
