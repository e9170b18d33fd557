#pragma once
// What a frame computed ahead was computed from: its own source and each
// frame its filter asked for, by frame number, size and digest. Before such a
// frame is served, the host thread fetches the same inputs again: an edit
// upstream that the host never reported shows as a different digest.
#include <cstdint>

#include "host/host_records.h"

namespace tandrel {

uint64_t ImageDigest(const void* image, uint32_t bytes);

// Enough for a temporal filter; a frame that asked for more cannot be proved
// unchanged and is never served.
constexpr int kMaxInputs = 32;

struct InputDigest {
    int32_t frame;
    bool source;    // fetched with get_frame_sized, else asked for with get_frame
    int32_t width;  // sources only
    int32_t height;
    uint32_t bytes;  // how much of the image the digest covers
    uint64_t digest;
};

// Host thread only.
struct FrameInputs {
    InputDigest items[kMaxInputs];
    int count = 0;
    bool overflow = false;

    void Clear();
    void AddSource(int32_t frame, int32_t width, int32_t height, const void* image, uint32_t bytes);
    void AddAsked(int32_t frame, const void* image, uint32_t bytes);
    // Host thread, inside proc: fetches every input again through the host.
    bool Unchanged(FilterTable* host_record, Word host_handle) const;
};

}  // namespace tandrel
