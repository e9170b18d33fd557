#pragma once
// The host that the reference host plays: one filter, or a chain of two, each
// with its record and frame request, a service table and deterministic sources.
#include <windows.h>

#include <string>
#include <vector>

#include "call_images.h"
#include "hand_outs.h"
#include "held_frames.h"
#include "host/host_records.h"
#include "in_service.h"
#include "rendered_frames.h"
#include "source_frames.h"

namespace refhost {

struct PendingSetting {
    bool armed = false;
    char array = 'a';
    int index = 0;
    int32_t value = 0;
    int calls_left = 1;  // fires at this service call of a proc
};

// One filter the host runs: its module, its record and request, its work
// images, and the frames the host holds ready for it.
struct Level {
    HMODULE module = nullptr;
    tandrel::FilterTable* table = nullptr;  // what GetFilterTable returned
    // The host's own record: the table's 140 bytes, then room of its own.
    struct Record {
        tandrel::FilterTable filter;
        uint32_t host_own[16];
    } record{};
    std::vector<int32_t> settings_a, settings_b;
    tandrel::FrameRequest request{};
    std::vector<uint8_t> work, spare;
    // The last reserve_frames count (at least 1), or reserve_limit if the
    // count was above it; before any a host keeps a few frames of its own
    // accord, no more than the limit either.
    int32_t kept_frames = 4;
    HeldFrames held;  // of the clip's own frames, for a filter that reads them
    bool in_proc = false;
    const char* prefix = "";  // of its commands and their lines
};

// The host, and the filter whose frames it shows. With an upstream filter
// the two are a chain: the upstream filter's output is this one's source.
struct HostState : Level {
    DWORD host_thread = 0;
    tandrel::ServiceTable services{};
    SourceFrames sources;
    // What an image handed out is: a copy that lasts until the call that got
    // it returns (call_images), or with lasting_images the source itself or,
    // with reserved_cache, a copy in hand_outs that is never freed.
    bool lasting_images = false;
    bool reserved_cache = false;  // only the last kept_frames images keep their bytes
    CallImages call_images;
    HandOuts hand_outs;
    int32_t reserve_limit = 0;  // 0: a host that keeps whatever it is asked to
    int render_cost_us = 0;  // busy work for each fetch of a frame not held
    bool unloaded = false;   // the module is freed: nothing may call into it
    // Every filter's work image is filled before its proc, also one whose
    // table says it fills its own.
    bool always_fill = false;
    bool chained = false;
    Level upstream;
    // The upstream filter's output the host holds for this filter, as many
    // frames as this filter reserved.
    RenderedFrames rendered;
    int32_t width = 64, height = 16, max_width = 64, max_height = 16, row_bytes = 256;
    int32_t frame_count = 10;
    // Frame whose get_frame_sized answers null, once null-source=N set one:
    // by default every frame has its source, -2 and below included.
    bool has_null_source = false;
    int32_t null_source = 0;
    bool log_services = false;
    PendingSetting setting_in_service;
    PendingCalls calls_in_service;
    int violations = 0;
};

extern HostState host;

void InstallServices();
void Violation(const char* format, ...);
void ApplySetting(char array, int index, int32_t value, Level& level = host);
// Bytes of a copy of an image the host hands out, for the current geometry.
uint32_t HandOutCapacity();
// The clip's frame as the host gets it for level: rendered first if it does
// not hold it.
const uint8_t* FetchFrame(Level& level, int32_t frame, Fetch fetch);
// The level of the record a filter passed, or null if it is no level's.
Level* LevelOf(const tandrel::FilterTable* record);

// Every call into the filter, while it runs: what it is handed out lasts that long.
struct CallScope {
    CallScope() { host.call_images.Open(); }
    ~CallScope() { host.call_images.Close(); }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
};

}  // namespace refhost
