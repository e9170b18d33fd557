// A stand-in filter whose behaviour each scenario chooses through target.cfg.
// Laid out as <target>.dll and <target>-<n>.dll; each file is its own module
// with its own globals, as the proxy expects of real copies.
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "entry_marks.h"
#include "host/host_records.h"
#include "identities.h"
#include "import_probe.h"
#include "target_config.h"

using namespace tandrel;

namespace {

HMODULE self_module = nullptr;
std::string directory;
std::string module_file;  // lower case, e.g. "kelvra-2.dll"
test_target::TargetConfig config;
DWORD entry_thread = 0;
// GetFilterTable hands out this object's address, and its pointers lead into the vectors and
// strings below, which must outlive their use.
FilterTable table{};
FilterTable* init_record = nullptr;
std::vector<int32_t> default_settings_a = {10, 20, 30};
std::vector<int32_t> default_settings_b = {5, 7};
// Computed by DeriveState in init and update, and used by proc only with state=1: a settings
// change reaches it through one of those calls, not by itself.
int32_t private_bias = 0;
std::string name_text;
std::string extra_text;
// The first neighbour's image of the previous proc and its bytes (stale_read).
const uint8_t* kept_image = nullptr;
uint32_t kept_bytes = 0;
// What the module allocated while it was loaded, kept for its life: the last
// allocation of its loading, after those of its runtime.
void* volatile load_allocation = nullptr;

// Two threads write here only when a host races the module: whole lines still.
std::mutex log_file;

// _vsnprintf leaves no terminator when the text is cut, so one is set by hand at index 1022.
// Closing the file after each line keeps that line even if the process then hangs or ends.
void WriteLog(const char* format, va_list args) {
    char line[1024];
    _vsnprintf(line, sizeof line - 2, format, args);
    line[sizeof line - 2] = '\0';
    std::lock_guard<std::mutex> hold(log_file);
    std::FILE* file = std::fopen((directory + module_file + ".log").c_str(), "ab");
    if (file == nullptr) return;
    std::fprintf(file, "%s\n", line);
    std::fclose(file);
}

void Log(const char* format, ...) {
    if (!config.log) return;
    va_list args;
    va_start(args, format);
    WriteLog(format, args);
    va_end(args);
}

// With or without log=1.
void LogAlways(const char* format, ...) {
    va_list args;
    va_start(args, format);
    WriteLog(format, args);
    va_end(args);
}

void ReportConcurrentEntry(const char* callback) { LogAlways("violation concurrent entry callback=%s", callback); }

int OnHostThread() { return GetCurrentThreadId() == entry_thread ? 1 : 0; }

// Every value counts, however many the record says there are.
uint32_t Sum(const int32_t* values, int32_t count) {
    // The weight is the position, so order counts as well: 10, 20, 30 gives 10 + 40 + 90 = 140,
    // while 20, 10, 30 gives 130. Unsigned arithmetic lets large values wrap without undefined
    // behaviour.
    uint32_t sum = 0;
    if (values == nullptr) return 0;
    for (int32_t i = 0; i < count; ++i) sum += static_cast<uint32_t>(values[i]) * (i + 1);
    return sum;
}

int32_t First(const int32_t* values, const std::vector<int32_t>& defaults) {
    if (values != nullptr) return values[0];
    return defaults.empty() ? 0 : defaults[0];
}

void DeriveState(const FilterTable* fp) {
    // Null settings (a copy's init) keep the defaults' state, as the host's would be.
    private_bias = First(fp->settings_a, default_settings_a) * 3 + First(fp->settings_b, default_settings_b);
}

// A negative count keeps the built-in values and 0 empties both arrays; 3 gives 10, 13, 16 and 5,
// 12, 19.
void MakeSettings(int count) {
    if (count < 0) return;
    default_settings_a.resize(count);
    default_settings_b.resize(count);
    for (int i = 0; i < count; ++i) {
        default_settings_a[i] = 10 + i * 3;
        default_settings_b[i] = 5 + i * 7;
    }
}

void* GetFrame(FilterTable* fp, Word handle, int32_t frame) {
    auto service = reinterpret_cast<GetFrameService>(fp->services->slot[SLOT_GET_FRAME]);
    // Lives until the service has returned, so the entry mark is given up for just the length of
    // the call and taken again afterwards.
    test_target::ServiceScope calling_out;
    return service(fp, handle, frame);
}

// Calls a slot with as many arguments as its arity asks for. The first is the record, the others
// encode slot and position: slot 7 with three arguments would get fp, 7001 and 7002.
template <std::size_t Slot, std::size_t... I>
Word CallSlot(FilterTable* fp, std::index_sequence<I...>) {
    auto service = reinterpret_cast<CdeclPointer<sizeof...(I)>>(fp->services->slot[Slot]);
    return service((I == 0 ? reinterpret_cast<Word>(fp) : static_cast<Word>(Slot * 1000 + I))...);
}

template <std::size_t... Slot>
void CallEveryService(FilterTable* fp, std::index_sequence<Slot...>) {
    // The slot arrives as a type, not a number, because its arity picks a function type at compile
    // time. The three frame services are skipped here.
    const auto call = [fp](auto slot) {
        constexpr std::size_t kSlot = decltype(slot)::value;
        if constexpr (kSlot == SLOT_RESERVE_FRAMES || kSlot == SLOT_GET_FRAME ||
                      kSlot == SLOT_GET_FRAME_SIZED) {
            return;
        } else if constexpr (kSlot == SLOT_JUMP_ONLY) {
            // Pushes two values at a slot that takes none: a jump passes them on.
            auto service = reinterpret_cast<CdeclPointer<2>>(fp->services->slot[kSlot]);
            Log("service slot=%u result=0x%08x", unsigned(kSlot), service(0x5252, 0x5353));
        } else {
            Word result = CallSlot<kSlot>(fp, std::make_index_sequence<kServiceArity[kSlot]>{});
            Log("service slot=%u result=0x%08x", unsigned(kSlot), result);
        }
    };
    (call(std::integral_constant<std::size_t, Slot>{}), ...);
}

// Each round feeds on the one before, so the time grows with work. The last step folds bits 8 to
// 15 into the result: with work 0, 0x1234 gives 0x34 ^ 0x12 = 0x26.
uint8_t Compute(uint32_t value, int work) {
    for (int k = 0; k < work; ++k) value = value * 33u + (value >> 3) + 0x9e37u;
    return static_cast<uint8_t>(value ^ (value >> 8));
}

void RacePassthrough();

// The helper thread of helper_thread: init's, for exit to end.
HANDLE helper = nullptr;
HANDLE helper_stop = nullptr;

DWORD WINAPI HelperLoop(void*) {
    WaitForSingleObject(helper_stop, INFINITE);
    return 0;
}

void StartHelper() {
    if (helper != nullptr) return;
    helper_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    helper = CreateThread(nullptr, 0, &HelperLoop, nullptr, 0, nullptr);
}

// The event must be set before the wait, or the helper would never end. Clearing the handles lets
// a later init start a new one.
void StopHelper() {
    if (helper == nullptr) return;
    SetEvent(helper_stop);
    WaitForSingleObject(helper, INFINITE);
    CloseHandle(helper);
    CloseHandle(helper_stop);
    helper = helper_stop = nullptr;
}

DWORD WINAPI Nothing(void*) { return 0; }

// slow_from: a frame far slower than the others, holding what it was asked to.
void SlowFrame(int32_t frame) {
    if (config.slow_from < 0 || frame < config.slow_from) return;
    Log("slow frame=%d", frame);
    // The locked part is capped so that the two sleeps add up to slow_ms: 100 with 30 locked
    // sleeps 70 and then 30, and 100 with 200 locked sleeps 0 and then 100.
    const int locked_ms = config.slow_heap_lock_ms < config.slow_ms ? config.slow_heap_lock_ms : config.slow_ms;
    Sleep(static_cast<DWORD>(config.slow_ms - locked_ms));
    if (locked_ms > 0) {
        HANDLE heap = GetProcessHeap();
        HeapLock(heap);
        Sleep(static_cast<DWORD>(locked_ms));
        HeapUnlock(heap);
    }
    if (config.slow_loader_lock) {
        HANDLE thread = CreateThread(nullptr, 0, &Nothing, nullptr, 0, nullptr);
        if (thread != nullptr) {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
    }
}

// Writes a picture that depends on the frame number, the settings, the source bytes, their
// positions and the neighbours, so that a mix-up in one of them can show in the output.
Bool32 __cdecl Proc(FilterTable* fp, FrameRequest* fr) {
    test_target::EntryScope entry("proc");
    Log("proc frame=%d host_thread=%d priority=%d", fr->frame, OnHostThread(),
        GetThreadPriority(GetCurrentThread()));
    if (config.race_passthrough > 0) RacePassthrough();
    if (config.log_settings)
        Log("proc-settings frame=%d a0=%d", fr->frame, fp->settings_a ? fp->settings_a[0] : -1);
    if (config.log_geometry)
        Log("proc-geometry frame=%d width=%d height=%d max_width=%d max_height=%d", fr->frame, fr->width,
            fr->height, fr->max_width, fr->max_height);
    // The proc line is already logged and the module stays marked as entered, so a stalled frame
    // is one with no proc-end line.
    if (config.stalls && fr->frame == config.stall_frame) Sleep(INFINITE);
    if (config.stall_from >= 0 && fr->frame >= config.stall_from) Sleep(INFINITE);
    SlowFrame(fr->frame);
    const uint32_t bytes = ImageBytes(fr->height, fr->row_bytes);
    std::vector<const uint8_t*> neighbours;
    const auto ask_neighbours = [&]() {
        for (int offset : config.neighbors) {
            // The sum is made in 64 bits so that a large offset cannot overflow. Offset -1 at
            // frame 0 asks for frame -1 unless neighbors_in_clip drops it.
            const int64_t frame = static_cast<int64_t>(fr->frame) + offset;
            if (config.neighbors_in_clip && (frame < 0 || frame >= fr->frame_count)) continue;
            neighbours.push_back(
                static_cast<const uint8_t*>(GetFrame(fp, fr->host_handle, static_cast<int32_t>(frame))));
        }
    };
    if (!config.late_neighbors) ask_neighbours();
    if (config.reserve >= 0) {
        auto reserve = reinterpret_cast<ReserveFramesService>(fp->services->slot[SLOT_RESERVE_FRAMES]);
        Log("reserve count=%d result=%d", config.reserve,
            reserve(fp, fr->max_width, fr->max_height, config.reserve, 0));
    }
    if (config.call_services && OnHostThread())
        CallEveryService(fp, std::make_index_sequence<kServiceSlots>{});
    const bool probes_succeed = test_target::ProbeImports(config.probe);

    // Folds the bytes from the frame's own size up to that of the maximum height into one number,
    // which enters the key; a change there can thus alter the whole picture.
    uint32_t past_rows = 0;
    if (config.read_past_rows) {
        const uint32_t whole = ImageBytes(fr->max_height > fr->height ? fr->max_height : fr->height, fr->row_bytes);
        for (const uint8_t* image : neighbours)
            for (uint32_t i = bytes; image != nullptr && i < whole; ++i) past_rows = past_rows * 31u + image[i];
    }
    // Distinct factors keep the parts apart. Frame 2 with the default settings, without state or
    // past rows, gives 2 * 31 + 140 * 5 + 19 * 3 = 819.
    const uint32_t key = static_cast<uint32_t>(fr->frame) * 31u +
                         Sum(fp->settings_a, fp->settings_a_count) * 5u +
                         Sum(fp->settings_b, fp->settings_b_count) * 3u +
                         static_cast<uint32_t>(config.state ? private_bias : 0) + past_rows * 11u;
    const uint8_t* source = static_cast<const uint8_t*>(fr->work_image);
    // Without spare the picture is computed in place, which works because byte i is read before it
    // is written and no other source byte is used for it.
    uint8_t* result = static_cast<uint8_t*>(config.spare ? fr->spare_image : fr->work_image);
    const uint8_t* stale = config.stale_read ? kept_image : nullptr;
    for (uint32_t i = 0; i < bytes; ++i) {
        uint32_t value = (source[i] ^ key) + i * 7u;
        for (const uint8_t* image : neighbours)
            if (image != nullptr) value += image[i];
        if (stale != nullptr && i < kept_bytes) value += stale[i];
        result[i] = Compute(value, config.work);
    }
    if (config.late_neighbors) {
        ask_neighbours();
        for (const uint8_t* image : neighbours)
            for (uint32_t i = 0; image != nullptr && i < bytes; ++i) result[i] = static_cast<uint8_t>(result[i] + image[i]);
    }
    // Runs after the neighbours have been read for this result, late ones included. An image
    // listed twice is flipped twice and ends as it was.
    if (config.write_neighbors)
        for (const uint8_t* image : neighbours)
            for (uint32_t i = 0; image != nullptr && i < bytes; ++i) const_cast<uint8_t*>(image)[i] ^= 0x5A;
    if (config.write_past_rows) {
        const uint32_t whole = ImageBytes(fr->max_height > fr->height ? fr->max_height : fr->height, fr->row_bytes);
        for (const uint8_t* image : neighbours)
            if (image != nullptr && whole > bytes) const_cast<uint8_t*>(image)[whole - 1] ^= 0x5A;
    }
    // Stored after the loop above, so that loop saw the previous proc's image. Just the pointer is
    // kept, without a copy.
    if (config.stale_read && !neighbours.empty()) {
        kept_image = neighbours[0];
        kept_bytes = bytes;
    }
    if (config.resize) {
        // Averages pairs of rows in place. Row r is made from rows 2r and 2r + 1, so with r rising
        // no row is overwritten before it is read. An odd last row is dropped: height 5 gives 2.
        const int32_t rows = fr->height / 2;
        const int32_t row_bytes = fr->row_bytes;
        for (int32_t r = 0; r < rows; ++r)
            for (int32_t x = 0; x < row_bytes; ++x)
                result[r * row_bytes + x] = static_cast<uint8_t>(
                    (result[2 * r * row_bytes + x] + result[(2 * r + 1) * row_bytes + x]) / 2);
        fr->height = rows;
        fr->width /= 2;
    }
    if (config.spare) fr->work_image = fr->spare_image;
    Log("proc-end frame=%d", fr->frame);
    // With fail_every 3, frames 2, 5 and 8 fail; with 1, all do. The image is already written by
    // then, so failure changes just the answer.
    const bool fails = config.fail_every > 0 && fr->frame % config.fail_every == config.fail_every - 1;
    return fails || !probes_succeed ? kFalse : kTrue;
}

Bool32 __cdecl Init(FilterTable* fp) {
    test_target::EntryScope entry("init");
    entry.Hold();
    // The first record init was given is remembered, and exit logs whether it receives the same
    // one.
    if (init_record == nullptr) init_record = fp;
    Log("init host_thread=%d settings=%s", OnHostThread(), fp->settings_a ? "set" : "null");
    if (config.log_words) Log("init-words w64=%08x w68=%08x", fp->host_word_64, fp->host_word_68);
    if (config.state) DeriveState(fp);
    if (config.helper_thread) StartHelper();
    if (config.init_get_frame)
        Log("init_frame=%s", GetFrame(fp, 0, 0) != nullptr ? "image" : "null");
    return config.init_result;
}

Bool32 __cdecl Exit(FilterTable* fp) {
    test_target::EntryScope entry("exit");
    Log("exit host_thread=%d same_record=%d", OnHostThread(), fp == init_record ? 1 : 0);
    StopHelper();
    return 1;
}

Bool32 __cdecl Update(FilterTable* fp, Word status) {
    test_target::EntryScope entry("update");
    Log("update status=%u host_thread=%d a0=%d", status, OnHostThread(),
        fp->settings_a ? fp->settings_a[0] : -1);
    if (config.state) DeriveState(fp);
    if (config.update_get_frame)
        Log("update_frame=%s", GetFrame(fp, 0, 0) != nullptr ? "image" : "null");
    return config.update_result;
}

// The pass-throughs share this body, with their arguments gathered into an array. k must be a
// single digit, as the name has room for one.
Word PassthroughSink(int k, const Word* args, int count) {
    const char name[3] = {'p', static_cast<char>('0' + k), 0};
    test_target::EntryScope entry(name);
    entry.Hold();
    std::string text;
    for (int i = 0; i < count; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%s%u", i ? "," : "", args[i]);
        text += number;
    }
    Log("passthrough %d args=%s", k, text.c_str());
    return static_cast<Word>(config.passthrough_result);
}

// K counts from 1 and the arity table from 0, hence K - 1.
template <int K>
constexpr PassthroughCallback<K> kPassthrough =
    &CdeclFn<kPassthroughArity[K - 1]>::template Collect<&PassthroughSink, K>;

template <int K>
void Offer(PassthroughCallback<K>& field) {
    const char name[3] = {'p', static_cast<char>('0' + K), 0};
    field = config.Has(name) ? kPassthrough<K> : nullptr;
}

// This module's own pass-through, whatever a proxy made of its table.
DWORD WINAPI CallOwnPassthrough(void*) {
    // k is known at compile time but the wanted number only at run time, so the pointers go into
    // an array first. Proc and RacePassthrough have checked that the number lies between 1 and
    // kPassthroughCount.
    const void* callbacks[kPassthroughCount] = {};
    ForEachPassthrough(
        [&callbacks](auto k) { callbacks[k - 1] = reinterpret_cast<const void*>(kPassthrough<k>); });
    // Seven values, as a host relays: the callee takes as many as it needs.
    reinterpret_cast<CdeclPointer<7>>(callbacks[config.race_passthrough - 1])(1, 2, 3, 4, 5, 6, 7);
    return 0;
}

// Proc is inside until the other thread's call has returned: the two overlap
// whatever the timing.
void RacePassthrough() {
    if (config.race_passthrough > kPassthroughCount) return;
    HANDLE thread = CreateThread(nullptr, 0, &CallOwnPassthrough, nullptr, 0, nullptr);
    if (thread == nullptr) return;
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

void BuildTable() {
    char path[MAX_PATH];
    GetModuleFileNameA(self_module, path, sizeof path);
    std::string full(path);
    const auto slash = full.find_last_of("\\/");
    directory = full.substr(0, slash + 1);
    module_file = full.substr(slash + 1);
    for (char& c : module_file)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    config = test_target::ReadTargetConfig(directory, module_file);
    test_target::DetectEntries(config.detect_entry, config.entry_hold_us, &ReportConcurrentEntry);

    // Copies share one identity: kelvra-2.dll and kelvra.dll both give kelvra. A stem not in the
    // list serves as both texts itself, unless the configuration supplies them.
    std::string stem = module_file.substr(0, module_file.find_first_of("-."));
    const test_target::Identity* identity = test_target::FindIdentity(stem.c_str());
    name_text = config.has_name ? config.name : identity ? identity->name : stem;
    extra_text = config.has_extra ? config.extra : identity ? identity->extra_text : stem;

    table.flags = config.has_flags ? config.flags : FLAG_HAS_EXTRA_TEXT;
    table.name = config.null_name ? nullptr : name_text.c_str();
    table.extra_text = config.null_extra ? nullptr : extra_text.c_str();
    // Must come before the pointers are taken, as resizing may move the arrays.
    MakeSettings(config.settings);
    table.settings_a_count = static_cast<int32_t>(default_settings_a.size());
    table.settings_a = default_settings_a.empty() ? nullptr : default_settings_a.data();
    table.settings_b_count = static_cast<int32_t>(default_settings_b.size());
    table.settings_b = default_settings_b.empty() ? nullptr : default_settings_b.data();
    table.opaque_04 = 0x04040404;
    table.opaque_88 = 0x88888888;
    table.host_word_64 = 0x64646464;
    table.host_word_68 = 0x68686868;
    table.proc = config.Has("proc") ? &Proc : nullptr;
    table.init = config.Has("init") ? &Init : nullptr;
    table.exit = config.Has("exit") ? &Exit : nullptr;
    table.update = config.Has("update") ? &Update : nullptr;
    ForEachPassthrough([](auto k) { Offer<k>(Passthrough<k>(table)); });
}

}  // namespace

extern "C" __declspec(dllexport) FilterTable* __cdecl GetFilterTable() {
    entry_thread = GetCurrentThreadId();
    // Comes before the first Log, which needs the file path and the log setting found here.
    BuildTable();
    Log("getft");
    if (config.log_load) Log("load-allocation=%s", load_allocation != nullptr ? "made" : "null");
    return config.null_table ? nullptr : &table;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        self_module = module;
        // Failure does not stop the load: the pointer stays null, and GetFilterTable reports it
        // when log_load is set.
        load_allocation = std::malloc(16);
    }
    return TRUE;
}
