#pragma once
// The host's call for a frame being served: its record and request, which
// host calls are made with, and what its images hold.
//
// Host thread, during Serve only.
#include <cstdint>

#include "host/host_records.h"

namespace tandrel {

struct ServingCall {
    FilterTable* record = nullptr;
    FrameRequest* request = nullptr;
    // What the images the host hands out during this call hold: the largest
    // frame the call has shown, as every image of one call is of one picture
    // (a frame may be shorter than its picture, never an image). A job handed
    // its frame in an earlier call may own a larger frame than the picture is now.
    uint32_t image_bytes = 0;
    // The frame's size as the host gave it on entry.
    int32_t asked_width = 0;
    int32_t asked_height = 0;

    void Begin(FilterTable* host_record, FrameRequest* host_request) {
        record = host_record;
        request = host_request;
        image_bytes = 0;
        Seen(host_request->height, host_request->row_bytes);
        asked_width = host_request->width;
        asked_height = host_request->height;
    }
    void End() {
        record = nullptr;
        request = nullptr;
    }
    void Seen(int32_t height, int32_t row_bytes) {
        const uint32_t bytes = ImageBytes(height, row_bytes);
        if (bytes > image_bytes) image_bytes = bytes;
    }
};

}  // namespace tandrel
