/*
 * Records timed spans in a fixed array and writes them out as text lines. StartTrace makes the
 * array; until then TraceSpan and WriteTrace return at once. A span takes the next slot through
 * claimed, fills it and marks it done, and WriteTrace later lists the done ones with times
 * relative to the earliest start. Slots are not reused, so a long session keeps its first spans
 * and counts the rest as lost.
 */
#include "diag/run_trace.h"

#include <windows.h>

#include <atomic>
#include <new>

#include "diag/fixed_text.h"
#include "diag/own_path.h"

namespace tandrel {

namespace {

struct TraceEntry {
    int64_t from;
    int64_t to;
    int32_t frame;
    int8_t lane;
    uint8_t what;
    std::atomic<uint8_t> done;
};

// About half an hour of play at 30 frames a second through x4.
constexpr uint32_t kEntries = 1u << 17;

// Indexed by TraceEntry::what, so the order must be that of TraceWhat; a kind added there needs
// its name at the same place here.
const char* const kWhatNames[static_cast<int>(TraceWhat::kKinds)] = {
    "call", "fetch", "check", "copy", "hand-over", "wait", "serial", "compute", "ask-host", "handed"};

// See the header for who owns what when.
TraceEntry* entries = nullptr;
// Goes on counting past kEntries, which is how the loss is known: 131572 claims give 131072 kept
// and 500 lost.
std::atomic<uint32_t> claimed{0};
bool written = false;
int32_t call_frame = -1;  // host thread

char chunk[64 * 1024];

bool Flush(HANDLE file, FixedText& text) {
    DWORD put = 0;
    const bool ok = WriteFile(file, chunk, static_cast<DWORD>(text.length()), &put, nullptr) && put == text.length();
    text = FixedText(chunk, sizeof chunk);
    return ok;
}

void AddLine(FixedText& text, const TraceEntry& entry, int64_t origin, double ticks_per_us) {
    if (entry.lane == kHostLane) text.Add("host ");
    else text.Add("w").Number(entry.lane).Add(" ");
    text.Add(kWhatNames[entry.what]).Add(" ").Number(entry.frame).Add(" ");
    // At 10,000,000 ticks a second ticks_per_us is 10, so a span starting 25 ticks after origin
    // shows 2.5.
    text.Fixed((entry.from - origin) / ticks_per_us, 1).Add(" ").Fixed((entry.to - origin) / ticks_per_us, 1);
    text.Add("\r\n");
}

}  // namespace

void StartTrace(bool wanted) {
    if (!wanted || entries != nullptr) return;
    void* memory = VirtualAlloc(nullptr, sizeof(TraceEntry) * kEntries, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    // Without memory for it there is no trace, and nothing else changes.
    if (memory == nullptr) return;
    TraceEntry* made = static_cast<TraceEntry*>(memory);
    for (uint32_t i = 0; i < kEntries; ++i) new (&made[i]) TraceEntry{};
    // Set last, since a non-null entries is what lets TraceSpan write into the slots.
    entries = made;
}

bool TraceOn() { return entries != nullptr; }

void TraceSpan(int lane, TraceWhat what, int32_t frame, int64_t from, int64_t to) {
    if (entries == nullptr) return;
    const uint32_t i = claimed.fetch_add(1, std::memory_order_relaxed);
    if (i >= kEntries) return;
    TraceEntry& entry = entries[i];
    entry.from = from;
    entry.to = to;
    entry.frame = frame;
    entry.lane = static_cast<int8_t>(lane);
    entry.what = static_cast<uint8_t>(what);
    // Stored after the fields: a reader whose acquire load sees 1 also sees them complete.
    entry.done.store(1, std::memory_order_release);
}

void TraceCallFrame(int32_t frame) { call_frame = frame; }

int32_t TraceCallFrameNow() { return call_frame; }

void WriteTrace() {
    if (entries == nullptr || written) return;
    written = true;
    char path[kOwnPathBytes];
    if (!OwnSiblingPath(".trace", path, sizeof path)) return;
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const double ticks_per_us = static_cast<double>(frequency.QuadPart) / 1e6;
    const uint32_t total = claimed.load(std::memory_order_relaxed);
    const uint32_t kept = total < kEntries ? total : kEntries;
    // Times from the earliest span's start, in microseconds.
    int64_t origin = 0;
    bool any = false;
    for (uint32_t i = 0; i < kept; ++i) {
        if (entries[i].done.load(std::memory_order_acquire) == 0) continue;
        // HostTimer records a span when it ends, so slot 0 need not hold the earliest start and
        // all kept slots are searched.
        if (!any || entries[i].from < origin) origin = entries[i].from;
        any = true;
    }
    FixedText text(chunk, sizeof chunk);
    text.Add("# lane what frame from_us to_us; spans ").Number(kept).Add(", lost ").Number(total - kept).Add("\r\n");
    bool ok = true;
    for (uint32_t i = 0; i < kept && ok; ++i) {
        if (entries[i].done.load(std::memory_order_acquire) == 0) continue;
        AddLine(text, entries[i], origin, ticks_per_us);
        // Flushes while 256 bytes are still free, so that the next line, which is far shorter, is
        // not cut.
        if (text.length() + 256 > sizeof chunk) ok = Flush(file, text);
    }
    if (ok) Flush(file, text);
    CloseHandle(file);
}

}  // namespace tandrel
