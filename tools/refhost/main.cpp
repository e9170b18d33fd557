// The reference host: loads a plug-in (or a target alone) from a folder and
// plays a session on it, reporting what it saw.
//
//   refhost --dir D --module M [options] command...
// options: --size WxH --max WxH --row-bytes N --frames N --report FILE
//          --capture FILE --fail FUNCTION[@K[-L]] (one per function; the K-th call and later, or K to L,
//          fail; FUNCTION: CreateEventA _beginthreadex VirtualAlloc WaitForMultipleObjects WaitOnAddress
//          malloc calloc realloc)
//          --hide FUNCTION --slow-pool MS
//          --swap FILE=WITH@open|load (WITH moved onto FILE after the module opens it, or before it loads it)
//          --log-services --timing --progress --track-handles --reserved-cache
//          --lasting-images --fresh-images --vary-height --host-work US --render-cost US --script FILE
//          --reserve-limit N (reserve_frames above N answers FALSE; N frames are kept)
//          --upstream FILE (a chain: FILE's filter renders the module's source; up:COMMAND
//          addresses it for getft init exit update[=S] set=a:I:V)
//          --always-fill (every work image is filled, also a table's that fills its own)
// commands: getft init exit update[=S] proc=N play=A-B|all|reverse random=SEED:COUNT
//           play-realtime=A-B@FPS (the frame due now, those it is late for dropped)
//           set=a:I:V set-in-service=a:I:V[:CALL] size=WxH max=WxH rowbytes=N
//           (size may be taller than max: the filter is given it so, the host's buffers fit the taller)
//           null-source=N relay=K loaded=FILE,FILE await-unloaded=FILE,FILE threads handles priority copy-cost
//           edit=SEED:FROM[-TO] edit-asked=SEED:FROM[-TO] noisy=0|1
//           frames=N in-service=update:S,relay:K,init,exit,...[@CALL] unload reload sleep=MS
//           memory (the process's committed, reserved, free and largest free MB) hold=MB (0 frees)
//           grow=MB:TOTAL (before each later frame the host takes MB more of its own, up to TOTAL; grow=0 frees)
#include <windows.h>
#include <process.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "address_space.h"
#include "busy_wait.h"
#include "chain.h"
#include "failing_imports.h"
#include "file_swap.h"
#include "host_state.h"
#include "lookups.h"
#include "module_loading.h"
#include "relay.h"
#include "report.h"
#include "tools/common/import_patch.h"
#include "tools/common/message_capture.h"
#include "usage.h"

using namespace tandrel;
using namespace refhost;

namespace {

struct Options {
    std::string dir, module, report, capture;
    std::string path;  // of the module: dir, then module
    std::string upstream;  // the filter before the module's in a chain
    std::vector<std::string> hide;
    bool timing = false, progress = false, track_handles = false;
    int host_work_us = 0;
    std::vector<std::string> commands;
};

uint64_t Digest(const void* data, uint32_t bytes) {
    uint64_t hash = 1469598103934665603ull;
    const auto* p = static_cast<const uint8_t*>(data);
    for (uint32_t i = 0; i < bytes; ++i) hash = (hash ^ p[i]) * 1099511628211ull;
    return hash;
}

constexpr double kMegabyte = 1024.0 * 1024.0;

// The host's cache growing as it plays (grow=MB:TOTAL). Host thread only.
Growth growth;

double Megabytes(uint64_t bytes) { return bytes / kMegabyte; }

bool ParseSize(const std::string& text, int32_t& w, int32_t& h) {
    return std::sscanf(text.c_str(), "%dx%d", &w, &h) == 2;
}

double Microseconds(LARGE_INTEGER start, LARGE_INTEGER end) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return (end.QuadPart - start.QuadPart) * 1e6 / frequency.QuadPart;
}

// The plug-in's own event and thread handles, followed from creation to close.
std::set<HANDLE> plugin_handles;
decltype(&CreateEventA) real_create_event = nullptr;
decltype(&CloseHandle) real_close_handle = nullptr;
using BeginThreadEx = uintptr_t(__cdecl*)(void*, unsigned, unsigned(__stdcall*)(void*), void*, unsigned,
                                           unsigned*);
BeginThreadEx real_begin_thread = nullptr;

HANDLE WINAPI TrackedCreateEventA(LPSECURITY_ATTRIBUTES a, BOOL manual, BOOL initial, LPCSTR name) {
    HANDLE event = real_create_event(a, manual, initial, name);
    if (event != nullptr) plugin_handles.insert(event);
    return event;
}
uintptr_t __cdecl TrackedBeginThreadEx(void* security, unsigned stack, unsigned(__stdcall* entry)(void*),
                                       void* argument, unsigned flags, unsigned* id) {
    const uintptr_t thread = real_begin_thread(security, stack, entry, argument, flags, id);
    if (thread != 0) plugin_handles.insert(reinterpret_cast<HANDLE>(thread));
    return thread;
}
BOOL WINAPI TrackedCloseHandle(HANDLE handle) {
    plugin_handles.erase(handle);
    return real_close_handle(handle);
}

void TrackHandles() {
    real_create_event = reinterpret_cast<decltype(&CreateEventA)>(tools::PatchImport(
        host.module, "KERNEL32.dll", "CreateEventA", reinterpret_cast<void*>(&TrackedCreateEventA)));
    real_close_handle = reinterpret_cast<decltype(&CloseHandle)>(tools::PatchImport(
        host.module, "KERNEL32.dll", "CloseHandle", reinterpret_cast<void*>(&TrackedCloseHandle)));
    real_begin_thread = reinterpret_cast<BeginThreadEx>(tools::PatchImport(
        host.module, "msvcrt.dll", "_beginthreadex", reinterpret_cast<void*>(&TrackedBeginThreadEx)));
    if (!real_create_event || !real_close_handle || !real_begin_thread)
        ReportLine("error the module does not create its handles through the expected imports");
}

void PatchModule(const Options& options) {
    if (options.track_handles) TrackHandles();
    if (!options.capture.empty()) {
        tools::SetMessageCaptureFile(options.capture);
        tools::PatchImport(host.module, "USER32.dll", "MessageBoxA",
                           reinterpret_cast<void*>(&tools::CaptureMessageBoxA));
    }
    for (const std::string& name : options.hide)
        if (!HideFunction(host.module, name)) ReportLine("error the module does not import GetProcAddress");
    PatchSwap(host.module);
}

void SizeHostBuffers() {
    // Room for the picture too when the host lets it grow past its maximum.
    const std::size_t bytes = static_cast<std::size_t>(std::max(host.max_height, host.height)) * host.row_bytes;
    for (Level* level : {static_cast<Level*>(&host), &host.upstream}) {
        level->work.assign(bytes, 0);
        level->spare.assign(bytes, 0);
        level->held.Forget();  // rendered for another picture
    }
    host.sources.SetGeometry(host.width, host.height, host.row_bytes);
    ForgetRenders();
    if (!host.lasting_images) host.call_images.Prepare(HandOutCapacity());
}

void CallGetFilterTable(Level& level) {
    auto entry = reinterpret_cast<FilterTable*(__cdecl*)()>(
        reinterpret_cast<void*>(GetProcAddress(level.module, "GetFilterTable")));
    if (entry == nullptr) {
        ReportLine("%sgetft absent", level.prefix);
        return;
    }
    FilterTable* table = entry();
    if (level.table != nullptr) {  // a second call: whatever came back is reported only
        ReportLine("%sgetft again table=%s", level.prefix, table ? "set" : "null");
        return;
    }
    level.table = table;
    if (table == nullptr) {
        ReportLine("%sgetft table=null", level.prefix);
        return;
    }
    std::memcpy(&level.record.filter, table, sizeof(FilterTable));
    for (uint32_t& word : level.record.host_own) word = 0x5A5A5A5A;
    const auto own_copy = [](const int32_t* values, int32_t count, std::vector<int32_t>& into) {
        into.assign(values != nullptr && count > 0 ? values : nullptr,
                    values != nullptr && count > 0 ? values + count : nullptr);
    };
    own_copy(table->settings_a, table->settings_a_count, level.settings_a);
    own_copy(table->settings_b, table->settings_b_count, level.settings_b);
    level.record.filter.settings_a = level.settings_a.empty() ? nullptr : level.settings_a.data();
    level.record.filter.settings_b = level.settings_b.empty() ? nullptr : level.settings_b.data();
    level.record.filter.services = &host.services;
    ReportLine("%sgetft flags=0x%08x proc=%d init=%d exit=%d update=%d", level.prefix, table->flags,
               table->proc != nullptr, table->init != nullptr, table->exit != nullptr,
               table->update != nullptr);
    ReportLine("%shost record=%u", level.prefix,
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(&level.record.filter)));
}

// How long await-unloaded waits for modules to go.
constexpr int kAwaitUnloadedMs = 20000;

// The same file loaded again after unload, as a host does when the user
// turns the filter back on: a fresh module, patched as the first was, whose
// table the next getft asks for.
void Reload(const Options& options) {
    if (!host.unloaded) {
        ReportLine("error reload while loaded");
        return;
    }
    HMODULE module = LoadModule(options.path, &PatchFailingImports);
    ReportLine("reload ret=%d", module != nullptr);
    if (module == nullptr) return;
    host.module = module;
    host.unloaded = false;
    host.table = nullptr;
    // Nothing of the old table may be called: until getft the filter offers nothing.
    host.record.filter = FilterTable{};
    PatchModule(options);
}

// After unload nothing may call into the module; says so if something would.
bool Unloaded() {
    if (host.unloaded) ReportLine("error unloaded");
    return host.unloaded;
}

void Proc(int32_t frame, const Options& options) {
    FilterTable& record = host.record.filter;
    if (record.proc == nullptr) {
        ReportLine("proc frame=%d absent", frame);
        return;
    }
    FrameRequest& request = host.request;
    // Its cache takes the frame the host has just decoded, in memory of its own.
    if (growth.active()) {
        const Growth::Step step = growth.Next();
        ReportLine("grow ret=%d mb=%.1f total=%.1f", step.whole, Megabytes(step.bytes), Megabytes(step.held));
    }
    // The host's own work on a frame (decoding, showing), between the filter's calls.
    BusyWait(options.host_work_us);
    LARGE_INTEGER start, end;
    const Bool32 result = RenderLevel(host, frame, &start);
    QueryPerformanceCounter(&end);

    const bool in_host_buffers = request.work_image == host.work.data() || request.work_image == host.spare.data();
    const uint64_t digest =
        Digest(request.work_image, in_host_buffers ? ImageBytes(request.height, request.row_bytes) : 0);
    if (options.timing)
        ReportLine("proc frame=%d ret=%d width=%d height=%d digest=%016llx us=%.1f", frame, result,
                   request.width, request.height, (unsigned long long)digest,
                   Microseconds(start, end));
    else
        ReportLine("proc frame=%d ret=%d width=%d height=%d digest=%016llx", frame, result,
                   request.width, request.height, (unsigned long long)digest);
}

// play-realtime=A-B@FPS, as an editor's preview plays: frame A + k is due k /
// FPS seconds after the start. Each time the host asks for the frame due now,
// dropping those it is late for, or waits for the next one if it is early.
void PlayRealtime(const std::string& command, const Options& options) {
    int a = 0, b = 0;
    double fps = 0;
    char rest = 0;
    if (std::sscanf(command.c_str() + std::strlen("play-realtime="), "%d-%d@%lf%c", &a, &b, &fps, &rest) != 3 ||
        !(fps > 0) || fps > 1e6) {
        ReportLine("error unknown command %s", command.c_str());
        return;
    }
    const int step = b >= a ? 1 : -1;
    const int64_t count = (static_cast<int64_t>(b) - a) * step + 1;
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    const auto seconds = [&]() {
        QueryPerformanceCounter(&now);
        return static_cast<double>(now.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
    };
    int64_t next = 0, shown = 0;
    while (next < count) {
        int64_t due = static_cast<int64_t>(seconds() * fps);
        if (due < next) {
            // Early: the next frame is shown when it is due, not before.
            for (double left = next / fps - seconds(); left > 0; left = next / fps - seconds()) {
                if (left > 0.002) Sleep(static_cast<DWORD>(left * 1000) - 1);
                else BusyWait(static_cast<int>(left * 1e6) + 1);
            }
            due = next;
        }
        if (due >= count) break;
        Proc(static_cast<int32_t>(a + step * due), options);
        ++shown;
        next = due + 1;
    }
    ReportLine("play-realtime shown=%lld of %lld", static_cast<long long>(shown), static_cast<long long>(count));
}

void Relay(int k) {
    Word result = 0;
    if (CallPassthrough(k, result)) ReportLine("relay %d ret=%u", k, result);
    else ReportLine("relay %d absent", k);
}

int CountThreads() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL ok = Thread32First(snapshot, &entry); ok; ok = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    CloseHandle(snapshot);
    return count;
}

// A plain copy of one frame's bytes into a just-written destination: from a
// source this thread has just read (warm), and from one it has not touched
// lately, as a hit's slot was last written by a worker (cold).
void CopyCost() {
    const uint32_t bytes = ImageBytes(host.height, host.row_bytes);
    constexpr int kSources = 8;
    std::vector<std::vector<uint8_t>> sources(kSources);
    for (auto& source : sources)
        source.assign(host.sources.Image(0, host.frame_count), host.sources.Image(0, host.frame_count) + bytes);
    const auto average = [&](bool cold) {
        const int rounds = 40;
        double total = 0;
        for (int i = 0; i < rounds; ++i) {
            std::memset(host.work.data(), 0xCD, host.work.size());
            LARGE_INTEGER start, end;
            QueryPerformanceCounter(&start);
            std::memcpy(host.work.data(), sources[cold ? i % kSources : 0].data(), bytes);
            QueryPerformanceCounter(&end);
            total += Microseconds(start, end);
        }
        return total / rounds;
    };
    const double warm = average(false);
    ReportLine("copy-cost bytes=%u warm_us=%.1f cold_us=%.1f", bytes, warm, average(true));
}

// edit=SEED:FROM (every frame from FROM on) or edit=SEED:FROM-TO; edit-asked=
// alike, for what get_frame gives only.
bool Edit(const std::string& command) {
    const bool asked_only = command.rfind("edit-asked=", 0) == 0;
    unsigned seed = 0;
    int from = 0, to = 0;
    const int fields = std::sscanf(command.c_str() + command.find('=') + 1, "%u:%d-%d", &seed, &from, &to);
    if (fields < 2 || (fields == 3 && to < from)) return false;
    host.sources.Edit(seed, from, fields == 3 ? to : INT32_MAX, asked_only);
    return true;
}

std::vector<int32_t> PlayOrder(const std::string& command) {
    std::vector<int32_t> frames;
    int a = 0, b = 0;
    if (command == "play=all" || command == "play=reverse") {
        a = 0;
        b = host.frame_count - 1;
        if (command == "play=reverse") std::swap(a, b);
    }
    if (command.rfind("play=", 0) == 0 &&
        (command == "play=all" || command == "play=reverse" ||
         std::sscanf(command.c_str() + 5, "%d-%d", &a, &b) == 2)) {
        for (int f = a;; f += (b >= a ? 1 : -1)) {
            frames.push_back(f);
            if (f == b) break;
        }
    } else if (command.rfind("random=", 0) == 0 &&
               std::sscanf(command.c_str() + 7, "%d:%d", &a, &b) == 2) {
        uint32_t state = static_cast<uint32_t>(a) * 2654435761u + 1;
        for (int i = 0; i < b; ++i) {
            state = state * 1664525u + 1013904223u;
            frames.push_back(static_cast<int32_t>((state >> 8) % host.frame_count));
        }
    } else if (command.rfind("proc=", 0) == 0) {
        frames.push_back(std::atoi(command.c_str() + 5));
    }
    return frames;
}

// up:COMMAND in a chain: the upstream filter's getft, init, exit, update and
// settings. Whatever changes it changes its output, which the host then no
// longer holds.
void RunUpstreamCommand(const std::string& command) {
    Level& level = host.upstream;
    FilterTable& record = level.record.filter;
    if (!host.chained) {
        ReportLine("error unknown command up:%s", command.c_str());
        return;
    }
    const auto call = [](auto callback) {
        CallScope scope;
        return callback();
    };
    if (command == "getft") {
        CallGetFilterTable(level);
    } else if (command == "init") {
        if (record.init == nullptr) ReportLine("up:init absent");
        else ReportLine("up:init ret=%d", call([&record] { return record.init(&record); }));
    } else if (command == "exit") {
        if (record.exit == nullptr) ReportLine("up:exit absent");
        else ReportLine("up:exit ret=%d", call([&record] { return record.exit(&record); }));
    } else if (command == "update" || command.rfind("update=", 0) == 0) {
        const Word status = command == "update" ? 0 : std::strtoul(command.c_str() + 7, nullptr, 0);
        if (record.update == nullptr) ReportLine("up:update absent");
        else ReportLine("up:update ret=%d", call([&record, status] { return record.update(&record, status); }));
    } else if (command.rfind("set=", 0) == 0) {
        char array = 'a';
        int index = 0, number = 0;
        std::sscanf(command.c_str() + 4, "%c:%d:%d", &array, &index, &number);
        ApplySetting(array, index, number, level);
    } else {
        ReportLine("error unknown command up:%s", command.c_str());
        return;
    }
    ForgetRenders();
}

void RunCommand(const std::string& command, const Options& options) {
    if (command.rfind("up:", 0) == 0) {
        RunUpstreamCommand(command.substr(3));
        return;
    }
    FilterTable& record = host.record.filter;
    const auto value = [&command]() { return command.substr(command.find('=') + 1); };
    const bool calls_module = command == "getft" || command == "init" || command == "exit" ||
                              command == "update" || command == "unload" ||
                              command.rfind("update=", 0) == 0 || command.rfind("play=", 0) == 0 ||
                              command.rfind("random=", 0) == 0 || command.rfind("proc=", 0) == 0 ||
                              command.rfind("relay=", 0) == 0 || command.rfind("play-realtime=", 0) == 0;
    if (calls_module && Unloaded()) return;
    // What the filter is handed out during a callback lasts until it returns.
    const auto call = [](auto callback) {
        CallScope scope;
        return callback();
    };
    if (command == "getft") {
        CallGetFilterTable(host);
    } else if (command == "init") {
        if (record.init == nullptr) ReportLine("init absent");
        else ReportLine("init ret=%d", call([&record] { return record.init(&record); }));
    } else if (command == "exit") {
        if (record.exit == nullptr) ReportLine("exit absent");
        else ReportLine("exit ret=%d", call([&record] { return record.exit(&record); }));
    } else if (command == "update" || command.rfind("update=", 0) == 0) {
        const Word status = command == "update" ? 0 : std::strtoul(value().c_str(), nullptr, 0);
        if (record.update == nullptr) ReportLine("update absent");
        else ReportLine("update ret=%d", call([&record, status] { return record.update(&record, status); }));
    } else if (command == "unload") {
        // Whatever still runs the module's code faults from now on.
        host.unloaded = true;
        ReportLine("unload ret=%d", FreeLibrary(host.module));
    } else if (command == "reload") {
        Reload(options);
    } else if (command.rfind("sleep=", 0) == 0) {
        Sleep(static_cast<DWORD>(std::atoi(value().c_str())));
    } else if (command.rfind("play-realtime=", 0) == 0) {
        PlayRealtime(command, options);
    } else if (command.rfind("play=", 0) == 0 || command.rfind("random=", 0) == 0 ||
               command.rfind("proc=", 0) == 0) {
        const std::vector<int32_t> frames = PlayOrder(command);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            Proc(frames[i], options);
            if (options.progress) Progress(static_cast<int>(i + 1), static_cast<int>(frames.size()));
        }
    } else if (command.rfind("set=", 0) == 0 || command.rfind("set-in-service=", 0) == 0) {
        char array = 'a';
        int index = 0, number = 0, at_call = 1;
        std::sscanf(value().c_str(), "%c:%d:%d:%d", &array, &index, &number, &at_call);
        if (command[3] == '=') ApplySetting(array, index, number);
        else host.setting_in_service = PendingSetting{true, array, index, number, at_call};
    } else if (command.rfind("in-service=", 0) == 0) {
        // in-service=update:S,relay:K,init,exit,...[@CALL]
        for (const std::string& item : ParseInServiceCalls(value(), host.calls_in_service))
            ReportLine("error bad in-service call %s", item.c_str());
    } else if (command.rfind("frames=", 0) == 0) {
        host.frame_count = std::atoi(value().c_str());
        ForgetRenders();  // the upstream filter's output near the end may change
    } else if (command.rfind("size=", 0) == 0) {
        ParseSize(value(), host.width, host.height);
        SizeHostBuffers();
    } else if (command.rfind("max=", 0) == 0) {
        ParseSize(value(), host.max_width, host.max_height);
        SizeHostBuffers();
    } else if (command.rfind("rowbytes=", 0) == 0) {
        host.row_bytes = std::atoi(value().c_str());
        SizeHostBuffers();
    } else if (command.rfind("null-source=", 0) == 0) {
        host.null_source = std::atoi(value().c_str());
        host.has_null_source = true;
    } else if (command.rfind("relay=", 0) == 0) {
        Relay(std::atoi(value().c_str()));
    } else if (command.rfind("loaded=", 0) == 0 || command.rfind("await-unloaded=", 0) == 0) {
        std::vector<std::string> names;
        const std::string list = value();
        for (std::size_t start = 0; start <= list.size();) {
            std::size_t end = list.find(',', start);
            if (end == std::string::npos) end = list.size();
            names.push_back(list.substr(start, end - start));
            start = end + 1;
        }
        const auto any_loaded = [&names]() {
            for (const std::string& name : names)
                if (GetModuleHandleA(name.c_str()) != nullptr) return true;
            return false;
        };
        // A module a thread of its own still holds goes when that thread lets go.
        if (command[0] == 'a')
            for (int waited = 0; waited < kAwaitUnloadedMs && any_loaded(); waited += 10) Sleep(10);
        for (const std::string& name : names)
            ReportLine("loaded %s=%d", name.c_str(), GetModuleHandleA(name.c_str()) != nullptr);
    } else if (command.rfind("edit=", 0) == 0 || command.rfind("edit-asked=", 0) == 0) {
        if (!Edit(command)) ReportLine("error bad edit %s", command.c_str());
        // What it held may be what changed.
        host.held.Forget();
        host.upstream.held.Forget();
        ForgetRenders();
    } else if (command == "noisy=1" || command == "noisy=0") {
        host.sources.SetNoisy(command == "noisy=1");
    } else if (command == "threads") {
        ReportLine("threads=%d", CountThreads());
    } else if (command == "handles") {
        ReportLine("handles open=%u", static_cast<unsigned>(plugin_handles.size()));
    } else if (command == "priority") {
        ReportLine("priority=%d", GetThreadPriority(GetCurrentThread()));
    } else if (command == "copy-cost") {
        CopyCost();
    } else if (command == "memory") {
        const AddressSpace space = MeasureAddressSpace();
        ReportLine("memory committed=%.1f reserved=%.1f free=%.1f largest-free=%.1f largest-block=%.1f",
                   Megabytes(space.committed), Megabytes(space.reserved), Megabytes(space.free),
                   Megabytes(space.largest_free), Megabytes(space.largest_block));
    } else if (command.rfind("hold=", 0) == 0) {
        const double megabytes = std::max(0.0, std::atof(value().c_str()));
        const Held held = HoldMemory(static_cast<uint64_t>(megabytes * kMegabyte));
        ReportLine("hold ret=%d mb=%.1f blocks=%d", held.whole, Megabytes(held.bytes), held.blocks);
    } else if (command.rfind("grow=", 0) == 0) {
        double step = 0, total = 0;
        const int fields = std::sscanf(value().c_str(), "%lf:%lf", &step, &total);
        if (fields < 1 || step < 0 || (step > 0 && (fields != 2 || total < 0))) {
            ReportLine("error bad grow %s", command.c_str());
            return;
        }
        growth.Start(static_cast<uint64_t>(step * kMegabyte), static_cast<uint64_t>(total * kMegabyte));
    } else {
        ReportLine("error unknown command %s", command.c_str());
    }
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--dir") options.dir = next();
        else if (arg == "--module") options.module = next();
        else if (arg == "--upstream") options.upstream = next();
        else if (arg == "--always-fill") host.always_fill = true;
        else if (arg == "--report") options.report = next();
        else if (arg == "--capture") options.capture = next();
        else if (arg == "--fail") {
            if (!ArmFailure(next())) return false;
        }
        else if (arg == "--hide") options.hide.push_back(next());
        else if (arg == "--slow-pool") DelayPoolItems(static_cast<DWORD>(std::atoi(next().c_str())));
        else if (arg == "--swap") {
            if (!ArmSwap(next())) return false;
        }
        else if (arg == "--size") ParseSize(next(), host.width, host.height);
        else if (arg == "--max") ParseSize(next(), host.max_width, host.max_height);
        else if (arg == "--row-bytes") host.row_bytes = std::atoi(next().c_str());
        else if (arg == "--frames") host.frame_count = std::atoi(next().c_str());
        else if (arg == "--log-services") host.log_services = true;
        else if (arg == "--timing") options.timing = true;
        else if (arg == "--progress") options.progress = true;
        else if (arg == "--track-handles") options.track_handles = true;
        else if (arg == "--reserved-cache") host.reserved_cache = true;
        else if (arg == "--lasting-images") host.lasting_images = true;
        else if (arg == "--fresh-images") host.hand_outs.MakeFresh();
        else if (arg == "--render-cost") host.render_cost_us = std::atoi(next().c_str());
        else if (arg == "--reserve-limit") {
            host.reserve_limit = std::atoi(next().c_str());
            if (host.reserve_limit < 1) return false;
            host.kept_frames = std::min(host.kept_frames, host.reserve_limit);
        }
        else if (arg == "--vary-height") host.sources.SetVaryHeight(true);
        else if (arg == "--host-work") options.host_work_us = std::atoi(next().c_str());
        else if (arg == "--script") {
            // Commands from a file, one word each, for sessions too long for a command line.
            std::FILE* script = std::fopen(next().c_str(), "rb");
            if (script == nullptr) return false;
            char word[256];
            while (std::fscanf(script, "%255s", word) == 1) options.commands.push_back(word);
            std::fclose(script);
        }
        else if (arg.rfind("--", 0) == 0) return false;
        else options.commands.push_back(arg);
    }
    return !options.dir.empty() && !options.module.empty();
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    OpenReport(options.report);
    host.host_thread = GetCurrentThreadId();
    ReportFaults(host.host_thread);
    InstallServices();
    host.request.host_handle = 0x4A4A0001;
    host.request.opaque_00 = 0x00A0A0A0;
    for (int i = 0; i < 8; ++i) host.request.opaque_48[i] = 0x48000000u + i;
    SizeHostBuffers();

    std::string folder = options.dir;
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
    if (!options.upstream.empty()) {
        // First in the chain, loaded as a host loads its plug-ins; nothing of it is patched.
        host.chained = true;
        host.upstream.prefix = "up:";
        host.upstream.request = host.request;
        host.upstream.request.host_handle = 0x4A4A0002;
        host.upstream.module = LoadLibraryA((folder + options.upstream).c_str());
        if (host.upstream.module == nullptr) {
            ReportLine("error cannot load %s (%lu)", (folder + options.upstream).c_str(), GetLastError());
            return 3;
        }
    }
    std::string& path = options.path;
    path = folder + options.module;
    host.module = LoadModule(path, &PatchFailingImports);
    if (host.module == nullptr) {
        ReportLine("error cannot load %s (%lu)", path.c_str(), GetLastError());
        return 3;
    }
    PatchModule(options);
    for (const std::string& command : options.commands) RunCommand(command, options);
    if (AnyFailureArmed()) ReportFailedCalls();
    // Of the clip's frames: in a chain the upstream filter reads them.
    const HeldFrames& clip = host.chained ? host.upstream.held : host.held;
    if (host.chained)
        ReportLine("upstream fetches=%u renders=%u procs=%u", host.rendered.fetches(), host.rendered.misses(),
                   UpstreamProcs());
    ReportLine("fetches=%u renders=%u", clip.fetches(), clip.renders());
    ReportLine("violations=%d", host.violations);
    return host.violations == 0 ? 0 : 1;
}
