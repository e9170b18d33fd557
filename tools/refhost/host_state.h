#pragma once
// The host that the reference host plays: one filter, its record, one frame
// request, a service table and deterministic sources.
#include <windows.h>

#include <string>
#include <vector>

#include "hand_outs.h"
#include "host/host_records.h"
#include "source_frames.h"

namespace refhost {

struct PendingSetting {
    bool armed = false;
    char array = 'a';
    int index = 0;
    int32_t value = 0;
    int calls_left = 1;  // fires at this service call of a proc
};

// Callbacks the host makes from inside the at_call-th service of the next
// proc, in order: an update with each status given, or an exit (status < 0).
struct PendingCalls {
    bool armed = false;
    std::vector<long> calls;
    int calls_left = 1;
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
    bool reserved_cache = false;  // images are handed out from hand_outs
    HandOuts hand_outs;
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

}  // namespace refhost
