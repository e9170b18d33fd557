// The reference host: loads a plug-in (or a target alone) from a folder and
// plays a session on it, reporting what it saw.
//
//   refhost --dir D --module M [options] command...
// options: --size WxH --max WxH --row-bytes N --frames N --report FILE
//          --capture FILE --fail CreateEventA|_beginthreadex|VirtualAlloc|WaitForMultipleObjects|WaitOnAddress
//          --hide FUNCTION
//          --log-services --timing --progress --track-handles --reserved-cache
//          --lasting-images --vary-height --host-work US --render-cost US --script FILE
// commands: getft init exit update[=S] proc=N play=A-B|all|reverse random=SEED:COUNT
//           set=a:I:V set-in-service=a:I:V[:CALL] size=WxH max=WxH rowbytes=N
//           null-source=N relay=K loaded=FILE,FILE threads handles priority copy-cost
//           edit=SEED:FROM[-TO] edit-asked=SEED:FROM[-TO] noisy=0|1
//           frames=N in-service=update:S,...,exit[@CALL] unload reload sleep=MS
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

#include "busy_wait.h"
#include "host_state.h"
#include "lookups.h"
#include "report.h"
#include "tools/common/import_patch.h"
#include "tools/common/message_capture.h"

using namespace tandrel;
using namespace refhost;

namespace {

struct Options {
    std::string dir, module, report, capture, fail;
    std::string path;  // the module's, for a reload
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

bool ParseSize(const std::string& text, int32_t& w, int32_t& h) {
    return std::sscanf(text.c_str(), "%dx%d", &w, &h) == 2;
}

double Microseconds(LARGE_INTEGER start, LARGE_INTEGER end) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return (end.QuadPart - start.QuadPart) * 1e6 / frequency.QuadPart;
}

HANDLE WINAPI FailCreateEventA(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCSTR) { return nullptr; }
uintptr_t __cdecl FailBeginThreadEx(void*, unsigned, unsigned(__stdcall*)(void*), void*, unsigned,
                                    unsigned*) {
    return 0;
}
LPVOID WINAPI FailVirtualAlloc(LPVOID, SIZE_T, DWORD, DWORD) { return nullptr; }
DWORD WINAPI FailWaitForMultipleObjects(DWORD, const HANDLE*, BOOL, DWORD) { return WAIT_FAILED; }

struct FailingImport {
    const char* function;
    const char* dll;
    void* replacement;
};

const FailingImport kFailingImports[] = {
    {"CreateEventA", "KERNEL32.dll", reinterpret_cast<void*>(&FailCreateEventA)},
    {"_beginthreadex", "msvcrt.dll", reinterpret_cast<void*>(&FailBeginThreadEx)},
    {"VirtualAlloc", "KERNEL32.dll", reinterpret_cast<void*>(&FailVirtualAlloc)},
    {"WaitForMultipleObjects", "KERNEL32.dll", reinterpret_cast<void*>(&FailWaitForMultipleObjects)},
};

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

// Points the module's import at replacement; real keeps the system's
// function, also when a reload finds the module it had patched still loaded.
template <typename Function>
bool Patch(const char* dll, const char* name, void* replacement, Function& real) {
    void* previous = tools::PatchImport(host.module, dll, name, replacement);
    if (previous != nullptr && previous != replacement) real = reinterpret_cast<Function>(previous);
    return previous != nullptr;
}

void TrackHandles() {
    const bool patched =
        Patch("KERNEL32.dll", "CreateEventA", reinterpret_cast<void*>(&TrackedCreateEventA), real_create_event) &&
        Patch("KERNEL32.dll", "CloseHandle", reinterpret_cast<void*>(&TrackedCloseHandle), real_close_handle) &&
        Patch("msvcrt.dll", "_beginthreadex", reinterpret_cast<void*>(&TrackedBeginThreadEx), real_begin_thread);
    if (!patched) ReportLine("error the module does not create its handles through the expected imports");
}

void PatchModule(const Options& options) {
    if (options.track_handles) TrackHandles();
    if (!options.capture.empty()) {
        tools::SetMessageCaptureFile(options.capture);
        tools::PatchImport(host.module, "USER32.dll", "MessageBoxA",
                           reinterpret_cast<void*>(&tools::CaptureMessageBoxA));
    }
    bool replaced = false;
    for (const FailingImport& import : kFailingImports)
        if (options.fail == import.function)
            replaced = tools::PatchImport(host.module, import.dll, import.function, import.replacement) != nullptr;
    // Not an import: the plug-in looks it up.
    if (options.fail == "WaitOnAddress") replaced = FailWaitOnAddress();
    if (!options.fail.empty() && !replaced)
        ReportLine("error the module does not import %s", options.fail.c_str());
    for (const std::string& name : options.hide)
        if (!HideFunction(name)) ReportLine("error the module does not import GetProcAddress");
}

void SizeHostBuffers() {
    // Room for the picture too when the host lets it grow past its maximum.
    const std::size_t bytes = static_cast<std::size_t>(std::max(host.max_height, host.height)) * host.row_bytes;
    host.work.assign(bytes, 0);
    host.spare.assign(bytes, 0);
    host.sources.SetGeometry(host.width, host.height, host.row_bytes);
    host.held.Forget();  // rendered for another picture
    if (!host.lasting_images) host.call_images.Prepare(HandOutCapacity());
}

void CallGetFilterTable() {
    auto entry = reinterpret_cast<FilterTable*(__cdecl*)()>(
        reinterpret_cast<void*>(GetProcAddress(host.module, "GetFilterTable")));
    if (entry == nullptr) {
        ReportLine("getft absent");
        return;
    }
    FilterTable* table = entry();
    if (host.table != nullptr) {  // a second call: whatever came back is reported only
        ReportLine("getft again table=%s", table ? "set" : "null");
        return;
    }
    host.table = table;
    if (table == nullptr) {
        ReportLine("getft table=null");
        return;
    }
    std::memcpy(&host.record.filter, table, sizeof(FilterTable));
    for (uint32_t& word : host.record.host_own) word = 0x5A5A5A5A;
    const auto own_copy = [](const int32_t* values, int32_t count, std::vector<int32_t>& into) {
        into.assign(values != nullptr && count > 0 ? values : nullptr,
                    values != nullptr && count > 0 ? values + count : nullptr);
    };
    own_copy(table->settings_a, table->settings_a_count, host.settings_a);
    own_copy(table->settings_b, table->settings_b_count, host.settings_b);
    host.record.filter.settings_a = host.settings_a.empty() ? nullptr : host.settings_a.data();
    host.record.filter.settings_b = host.settings_b.empty() ? nullptr : host.settings_b.data();
    host.record.filter.services = &host.services;
    ReportLine("getft flags=0x%08x proc=%d init=%d exit=%d update=%d", table->flags,
               table->proc != nullptr, table->init != nullptr, table->exit != nullptr,
               table->update != nullptr);
    ReportLine("host record=%u", static_cast<unsigned>(reinterpret_cast<uintptr_t>(&host.record.filter)));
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
    // The host's own work on a frame (decoding, showing), between the filter's calls.
    BusyWait(options.host_work_us);
    const int32_t height = host.sources.Height(frame, host.frame_count);
    // A filter marked as filling its own work image gets garbage there, to
    // show that it does; any other gets the frame's source, as hosts do. The
    // host's filling counts as the filter's cost: a proxy does it itself.
    const bool fills_itself = (record.flags & FLAG_SET_BY_PROXY) != 0;
    if (fills_itself) std::memset(host.work.data(), 0xCD, host.work.size());
    LARGE_INTEGER start, end;
    QueryPerformanceCounter(&start);
    if (!fills_itself)
        std::memcpy(host.work.data(), FetchFrame(frame, Fetch::kSource),
                    std::min<std::size_t>(host.work.size(), ImageBytes(height, host.row_bytes)));
    request.work_image = host.work.data();
    request.spare_image = host.spare.data();
    request.width = host.width;
    request.height = height;
    request.max_width = host.max_width;
    request.max_height = host.max_height;
    request.frame = frame;
    request.frame_count = host.frame_count;
    request.row_bytes = host.row_bytes;
    const ServiceTable* services = record.services;

    host.in_proc = true;
    Bool32 result;
    {
        CallScope scope;
        result = record.proc(&record, &request);
    }
    host.in_proc = false;
    QueryPerformanceCounter(&end);

    if (record.services != services) Violation("proc left services changed");
    // Anything else it points at may be an image that is no longer readable.
    const bool in_host_buffers = request.work_image == host.work.data() || request.work_image == host.spare.data();
    if (!in_host_buffers) Violation("proc left work_image outside the host's buffers");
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

void Relay(int k) {
    const void* fields[kPassthroughCount] = {};
    ForEachPassthrough([&fields](auto n) {
        fields[n - 1] = reinterpret_cast<const void*>(Passthrough<n>(host.record.filter));
    });
    if (k < 1 || k > kPassthroughCount || fields[k - 1] == nullptr) {
        ReportLine("relay %d absent", k);
        return;
    }
    // Seven values every time: the callee takes as many as it needs.
    auto callback = reinterpret_cast<CdeclPointer<7>>(fields[k - 1]);
    CallScope scope;
    const Word result = callback(k * 100 + 1, k * 100 + 2, k * 100 + 3, k * 100 + 4, k * 100 + 5,
                                 k * 100 + 6, k * 100 + 7);
    ReportLine("relay %d ret=%u", k, result);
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

void RunCommand(const std::string& command, const Options& options) {
    FilterTable& record = host.record.filter;
    const auto value = [&command]() { return command.substr(command.find('=') + 1); };
    const bool calls_module = command == "getft" || command == "init" || command == "exit" ||
                              command == "update" || command == "unload" ||
                              command.rfind("update=", 0) == 0 || command.rfind("play=", 0) == 0 ||
                              command.rfind("random=", 0) == 0 || command.rfind("proc=", 0) == 0 ||
                              command.rfind("relay=", 0) == 0;
    if (calls_module && Unloaded()) return;
    // What the filter is handed out during a callback lasts until it returns.
    const auto call = [](auto callback) {
        CallScope scope;
        return callback();
    };
    if (command == "getft") {
        CallGetFilterTable();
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
        // The same file again, as a host does when the user adds the filter
        // back: the module is fresh only if the unload really freed it.
        if (!host.unloaded) {
            ReportLine("error reload while loaded");
            return;
        }
        host.module = LoadLibraryA(options.path.c_str());
        ReportLine("reload ret=%d", host.module != nullptr);
        if (host.module == nullptr) return;
        host.unloaded = false;
        host.table = nullptr;  // the next getft is a first call
        host.record = {};      // nothing of the freed module's table
        PatchModule(options);
    } else if (command.rfind("sleep=", 0) == 0) {
        Sleep(static_cast<DWORD>(std::atoi(value().c_str())));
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
        // in-service=update:S,update:S,exit[@CALL]
        std::string list = value();
        PendingCalls pending{true, {}, 1};
        const auto at = list.find('@');
        if (at != std::string::npos) {
            pending.calls_left = std::atoi(list.c_str() + at + 1);
            list.resize(at);
        }
        for (std::size_t start = 0; start < list.size();) {
            std::size_t end = list.find(',', start);
            if (end == std::string::npos) end = list.size();
            const std::string item = list.substr(start, end - start);
            if (item == "exit") pending.calls.push_back(-1);
            else if (item.rfind("update:", 0) == 0) pending.calls.push_back(std::atol(item.c_str() + 7));
            else ReportLine("error bad in-service call %s", item.c_str());
            start = end + 1;
        }
        host.calls_in_service = pending;
    } else if (command.rfind("frames=", 0) == 0) {
        host.frame_count = std::atoi(value().c_str());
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
    } else if (command.rfind("relay=", 0) == 0) {
        Relay(std::atoi(value().c_str()));
    } else if (command.rfind("loaded=", 0) == 0) {
        std::string names = value();
        for (std::size_t start = 0; start <= names.size();) {
            std::size_t end = names.find(',', start);
            if (end == std::string::npos) end = names.size();
            const std::string name = names.substr(start, end - start);
            ReportLine("loaded %s=%d", name.c_str(), GetModuleHandleA(name.c_str()) != nullptr);
            start = end + 1;
        }
    } else if (command.rfind("edit=", 0) == 0 || command.rfind("edit-asked=", 0) == 0) {
        if (!Edit(command)) ReportLine("error bad edit %s", command.c_str());
        host.held.Forget();  // what it held may be what changed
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
        else if (arg == "--report") options.report = next();
        else if (arg == "--capture") options.capture = next();
        else if (arg == "--fail") options.fail = next();
        else if (arg == "--hide") options.hide.push_back(next());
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
        else if (arg == "--render-cost") host.render_cost_us = std::atoi(next().c_str());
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
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: refhost --dir D --module M [options] command...\n");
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

    std::string& path = options.path;
    path = options.dir;
    if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
    path += options.module;
    host.module = LoadLibraryA(path.c_str());
    if (host.module == nullptr) {
        ReportLine("error cannot load %s (%lu)", path.c_str(), GetLastError());
        return 3;
    }
    PatchModule(options);
    for (const std::string& command : options.commands) RunCommand(command, options);
    ReportLine("fetches=%u renders=%u", host.held.fetches(), host.held.renders());
    ReportLine("violations=%d", host.violations);
    return host.violations == 0 ? 0 : 1;
}
