#pragma once
// Frames a job's target may ask for that the host thread has already fetched
// and copied into memory of the proxy's own: the worker answers a request for
// one of them on its own thread, without a hand-over.
//
// Threads. The host thread fills the table before it posts or queues RunProc
// and appends to it only while the worker waits for a FrameReady; the worker
// reads it, and sets `asked`, only while its proc runs. The channel hands the
// table over each way.
#include <cstdint>

namespace tandrel {

struct HandedFrame {
    int32_t frame;
    void* image;
    bool asked;  // the target asked for it: it is one of the frame's inputs
};

struct HandedFrames {
    HandedFrame* items = nullptr;
    int count = 0;

    // Worker thread: the image of frame, marked as asked for, or null.
    void* Take(int32_t frame) {
        for (int i = 0; i < count; ++i) {
            if (items[i].frame != frame) continue;
            items[i].asked = true;
            return items[i].image;
        }
        return nullptr;
    }
};

}  // namespace tandrel
