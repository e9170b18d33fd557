/*
 * Matches the system loader's load notifications against the one load under way. LoadModule fills
 * the shared loading record and calls LoadLibraryA; within that call the loader runs OnLoaded,
 * which compares base names, sets told and calls before_entry. If told is still false afterwards,
 * LoadModule calls before_entry itself.
 */
#include "module_loading.h"

#include <winternl.h>

#include <cwchar>

namespace refhost {

namespace {

// What the system's loader tells whoever registers, just before a module's
// entry point runs (documented with LdrRegisterDllNotification).
struct LoadedModule {
    ULONG flags;
    const UNICODE_STRING* full_name;
    const UNICODE_STRING* base_name;
    void* base;
    ULONG image_bytes;
};
constexpr ULONG kLoaded = 1;
using Notification = VOID(CALLBACK*)(ULONG reason, const LoadedModule* module, void* context);
using RegisterNotification = LONG(NTAPI*)(ULONG flags, Notification notification, void* context, void** cookie);

// The load under way. Host thread only: the loader tells the thread that loads.
struct Loading {
    bool active = false;
    std::wstring base_name;
    void (*before_entry)(HMODULE) = nullptr;
    bool told = false;
} loading;

VOID CALLBACK OnLoaded(ULONG reason, const LoadedModule* module, void*) {
    if (reason != kLoaded || !loading.active || loading.told || module->base_name == nullptr) return;
    // Length counts bytes and Buffer need not end in a null, hence the division and the bounded
    // compare: a name of 7 characters has Length 14.
    const UNICODE_STRING& name = *module->base_name;
    // Its own dependencies are told of first.
    if (name.Length / sizeof(wchar_t) != loading.base_name.size() ||
        _wcsnicmp(name.Buffer, loading.base_name.c_str(), loading.base_name.size()) != 0)
        return;
    // Set before the call, so a further matching notification during before_entry is ignored.
    loading.told = true;
    loading.before_entry(static_cast<HMODULE>(module->base));
}

bool Registered() {
    static bool registered = [] {
        auto register_notification = reinterpret_cast<RegisterNotification>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleA("ntdll.dll"), "LdrRegisterDllNotification")));
        // The cookie serves only to unregister; dropping it keeps OnLoaded registered for the life
        // of the process.
        void* cookie = nullptr;
        return register_notification != nullptr && register_notification(0, &OnLoaded, nullptr, &cookie) >= 0;
    }();
    return registered;
}

std::wstring BaseName(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::wstring wide(name.size(), L'\0');
    const int length = MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), &wide[0],
                                           static_cast<int>(wide.size()));
    // An empty name or a failed conversion leaves an empty string, not a run of nulls.
    wide.resize(length > 0 ? length : 0);
    return wide;
}

}  // namespace

HMODULE LoadModule(const std::string& path, void (*before_entry)(HMODULE)) {
    loading = Loading{Registered(), BaseName(path), before_entry, false};
    HMODULE module = LoadLibraryA(path.c_str());
    const bool told = loading.told;
    // Clears active, so loads outside LoadModule pass OnLoaded unnoticed.
    loading = Loading{};
    if (module != nullptr && !told) before_entry(module);
    return module;
}

}  // namespace refhost
