// The host's 58 services: three real ones, and a recorder in every other slot
// that reports exactly the arguments its slot takes.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>

#include "busy_wait.h"
#include "chain.h"
#include "host_state.h"
#include "report.h"

using namespace tandrel;

namespace refhost {

HostState host;

void Violation(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    _vsnprintf(text, sizeof text - 1, format, args);
    va_end(args);
    text[sizeof text - 1] = '\0';
    ++host.violations;
    ReportLine("violation %s", text);
}

uint32_t HandOutCapacity() {
    const uint32_t rows = static_cast<uint32_t>(std::max(host.max_height, host.sources.height()));
    return rows * static_cast<uint32_t>(std::max(host.row_bytes, 0));
}

const uint8_t* FetchFrame(Level& level, int32_t frame, Fetch fetch) {
    if (level.held.Fetch(ClampFrame(frame, host.frame_count), level.kept_frames)) BusyWait(host.render_cost_us);
    return host.sources.Image(frame, host.frame_count, fetch);
}

Level* LevelOf(const FilterTable* record) {
    if (record == &host.record.filter) return &host;
    if (host.chained && record == &host.upstream.record.filter) return &host.upstream;
    return nullptr;
}

void ApplySetting(char array, int index, int32_t value, Level& level) {
    std::vector<int32_t>& values = array == 'a' ? level.settings_a : level.settings_b;
    if (index >= 0 && index < static_cast<int>(values.size())) values[index] = value;
}

namespace {

// The level whose record the filter passed; the host's own if it is no level's.
Level& CheckCall(const char* service, FilterTable* record, Word handle) {
    if (GetCurrentThreadId() != host.host_thread) Violation("%s off the host thread", service);
    Level* level = LevelOf(record);
    if (level == nullptr) Violation("%s with record %p", service, (void*)record);
    if (level == nullptr) level = &host;
    // Outside proc a filter has no request, so no handle to give.
    if (level->in_proc && handle != level->request.host_handle)
        Violation("%s with handle 0x%08x", service, handle);
    return *level;
}

// Only from the services of the host's own filter: in a chain, the
// upstream one's run nested inside its call.
void UpdateFromInsideService(const Level& caller) {
    if (&caller != &host) return;
    CallsFromInsideService();
    if (!host.setting_in_service.armed || !host.in_proc) return;
    if (--host.setting_in_service.calls_left > 0) return;
    host.setting_in_service.armed = false;
    ApplySetting(host.setting_in_service.array, host.setting_in_service.index,
                 host.setting_in_service.value);
    if (host.record.filter.update != nullptr) {
        CallScope scope;
        const Bool32 result = host.record.filter.update(&host.record.filter, 0);
        ReportLine("update-in-service ret=%d", result);
    }
}

// What a filter is given of a frame: a copy that is readable only until the
// call that got it returns, and with the reserved cache only as long as the
// filter reserved; with lasting images the source itself, or a copy in the
// host's cache that is never freed.
void* HandOut(const uint8_t* image, int32_t kept) {
    if (host.lasting_images && !host.reserved_cache) return const_cast<uint8_t*>(image);
    const uint32_t capacity = HandOutCapacity();
    if (host.lasting_images)
        return host.hand_outs.HandOut(image, host.sources.image_bytes(), capacity, kept);
    uint8_t* copy = host.call_images.HandOut(image, host.sources.image_bytes(), capacity,
                                             host.reserved_cache ? kept : 0);
    if (copy == nullptr) ReportLine("error no address room for an image");
    return copy;
}

Bool32 __cdecl ReserveFrames(FilterTable* record, int32_t width, int32_t height, int32_t count,
                             Word flags) {
    const Level* known = LevelOf(record);
    Level& level = CheckCall("reserve_frames", record, (known != nullptr ? *known : host).request.host_handle);
    // A host with less memory to spare answers FALSE and keeps what it can.
    const bool granted = host.reserve_limit <= 0 || count <= host.reserve_limit;
    if (host.log_services)
        ReportLine("%sreserve_frames width=%d height=%d count=%d flags=%u%s", level.prefix, width, height, count,
                   flags, granted ? "" : " ret=0");
    level.kept_frames = granted ? std::max<int32_t>(1, count) : host.reserve_limit;
    return granted ? kTrue : kFalse;
}

void* __cdecl GetFrame(FilterTable* record, Word handle, int32_t frame) {
    Level& level = CheckCall("get_frame", record, handle);
    if (host.log_services) ReportLine("%sget_frame frame=%d", level.prefix, frame);
    UpdateFromInsideService(level);
    int32_t width = 0, height = 0;
    const uint8_t* image = LevelInput(level, frame, Fetch::kAsked, &width, &height);
    return HandOut(image, level.kept_frames);
}

void* __cdecl GetFrameSized(FilterTable* record, Word handle, int32_t frame, int32_t* width,
                            int32_t* height) {
    Level& level = CheckCall("get_frame_sized", record, handle);
    if (host.log_services) ReportLine("%sget_frame_sized frame=%d", level.prefix, frame);
    // The frame the host itself asked for is the filter's to fetch, whatever it is.
    if ((frame < 0 || frame >= host.frame_count) && frame != level.request.frame)
        Violation("get_frame_sized of frame %d", frame);
    UpdateFromInsideService(level);
    // The clip's frame has no source; the upstream filter's output is always given.
    if (host.has_null_source && frame == host.null_source && !ReadsUpstream(level)) return nullptr;
    const uint8_t* image = LevelInput(level, frame, Fetch::kSource, width, height);
    return HandOut(image, level.kept_frames);
}

Word RecordCall(int slot, const Word* args, int) {
    // Slot 52 takes nothing; report what the caller pushed, to show it arrived.
    const int shown = slot == SLOT_JUMP_ONLY ? 2 : kServiceArity[slot];
    std::string text;
    for (int i = 0; i < shown; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%s%u", i ? "," : "", args[i]);
        text += number;
    }
    if (GetCurrentThreadId() != host.host_thread) Violation("service %d off the host thread", slot);
    ReportLine("service slot=%d args=%s", slot, text.c_str());
    UpdateFromInsideService(host);
    return 0xC0DE0000u + static_cast<Word>(slot);
}

// Every recorder reads one word more than the widest slot, so that what a
// caller pushed beyond its slot's arguments can be shown for slot 52.
template <std::size_t... Slot>
void InstallRecorders(std::index_sequence<Slot...>) {
    ((host.services.slot[Slot] = reinterpret_cast<ServiceEntry>(
          &CdeclFn<kMaxServiceArity + 1>::template Collect<&RecordCall, Slot>)),
     ...);
}

}  // namespace

void InstallServices() {
    InstallRecorders(std::make_index_sequence<kServiceSlots>{});
    host.services.slot[SLOT_RESERVE_FRAMES] = reinterpret_cast<ServiceEntry>(&ReserveFrames);
    host.services.slot[SLOT_GET_FRAME] = reinterpret_cast<ServiceEntry>(&GetFrame);
    host.services.slot[SLOT_GET_FRAME_SIZED] = reinterpret_cast<ServiceEntry>(&GetFrameSized);
}

}  // namespace refhost
