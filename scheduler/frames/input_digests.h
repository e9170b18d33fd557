#pragma once
// What a frame computed ahead was computed from: its own source and each
// frame its filter asked for, by frame number, size and digest. Before such a
// frame is served, the host thread fetches the same inputs again: an edit
// upstream that the host never reported shows as a different digest.
#include <cstdint>

#include "host/host_records.h"
#include "pool/growable_array.h"

namespace tandrel {

uint64_t ImageDigest(const void* image, uint32_t bytes);
// Copies bytes of from into to and returns their digest, in one pass over
// memory: each piece is hashed while the copy still holds it in the cache.
uint64_t CopyWithDigest(void* to, const void* from, uint32_t bytes);

struct InputDigest {
    int32_t frame;
    bool source;    // fetched with get_frame_sized, else asked for with get_frame
    int32_t width;  // sources only
    int32_t height;
    uint32_t bytes;  // how much of the image the digest covers
    uint64_t digest;
};

// Host thread only. Holds every input, however many the filter asked for;
// it allocates only when a frame asks for more than any before it.
struct FrameInputs {
    GrowableArray<InputDigest> items;
    // Every input was recorded: none was lost for want of memory.
    bool complete = true;

    void Clear() {
        items.Clear();
        complete = true;
    }
    void AddSource(int32_t frame, int32_t width, int32_t height, uint32_t bytes, uint64_t digest);
    void AddSource(int32_t frame, int32_t width, int32_t height, const void* image, uint32_t bytes);
    void AddAsked(int32_t frame, uint32_t bytes, uint64_t digest);
    void AddAsked(int32_t frame, const void* image, uint32_t bytes);
    // Whether its own source, the first input, was of this size.
    bool SourceIs(int32_t width, int32_t height) const {
        return !items.empty() && items[0].source && items[0].width == width && items[0].height == height;
    }
    // Takes over other's inputs, and other holds none after.
    void TakeFrom(FrameInputs& other);
    // Host thread, inside proc: fetches every input again through the host.
    // A record with an input missing never proves anything unchanged.
    bool Unchanged(FilterTable* host_record, Word host_handle) const;
};

}  // namespace tandrel
