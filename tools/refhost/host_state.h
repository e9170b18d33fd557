#pragma once
// The host that the reference host plays: one filter, its record, one frame
// request, a service table and deterministic sources.
#include <windows.h>

#include <string>
#include <vector>

#include "call_images.h"
#include "hand_outs.h"
#include "held_frames.h"
#include "host/host_records.h"
#include "in_service.h"
#include "source_frames.h"

namespace refhost {

struct PendingSetting {
    bool armed = false;
    char array = 'a';
    int index = 0;
    int32_t value = 0;
    int calls_left = 1;  // fires at this service call of a proc
};

struct HostState {
    DWORD host_thread = 0;
    HMODULE module = nullptr;
    tandrel::FilterTable* table = nullptr;  // what GetFilterTable returned
    // The host's own record: the table's 140 bytes, then room of its own.
    struct Record {
        tandrel::FilterTable filter;
        uint32_t host_own[16];
    } record{};
    std::vector<int32_t> settings_a, settings_b;
    tandrel::ServiceTable services{};
    tandrel::FrameRequest request{};
    std::vector<uint8_t> work, spare;
    SourceFrames sources;
    // What an image handed out is: a copy that lasts until the call that got
    // it returns (call_images), or with lasting_images the source itself or,
    // with reserved_cache, a copy in hand_outs that is never freed.
    bool lasting_images = false;
    bool reserved_cache = false;  // only the last kept_frames images keep their bytes
    CallImages call_images;
    HandOuts hand_outs;
    // The last reserve_frames count (at least 1), or reserve_limit if the
    // count was above it; before any a host keeps a few frames of its own
    // accord, no more than the limit either.
    int32_t kept_frames = 4;
    int32_t reserve_limit = 0;  // 0: a host that keeps whatever it is asked to
    HeldFrames held;
    int render_cost_us = 0;  // busy work for each fetch of a frame not held
    bool unloaded = false;   // the module is freed: nothing may call into it
    int32_t width = 64, height = 16, max_width = 64, max_height = 16, row_bytes = 256;
    int32_t frame_count = 10;
    int32_t null_source = -2;  // frame whose get_frame_sized answers null
    bool log_services = false;
    bool in_proc = false;
    PendingSetting setting_in_service;
    PendingCalls calls_in_service;
    int violations = 0;
};

extern HostState host;

void InstallServices();
void Violation(const char* format, ...);
void ApplySetting(char array, int index, int32_t value);
// Bytes of a copy of an image the host hands out, for the current geometry.
uint32_t HandOutCapacity();
// The frame's image as the host gets it: rendered first if it does not hold it.
const uint8_t* FetchFrame(int32_t frame, Fetch fetch);

// Every call into the filter, while it runs: what it is handed out lasts that long.
struct CallScope {
    CallScope() { host.call_images.Open(); }
    ~CallScope() { host.call_images.Close(); }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
};

}  // namespace refhost
