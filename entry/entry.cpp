// The module entry and the one exported function.
#include <windows.h>

#include <cstdio>

#include "builds/build_parameters.h"
#include "diag/fatal.h"
#include "diag/session_counters.h"
#include "diag/session_report.h"
#include "entry/relays.h"
#include "filter/load_sibling.h"
#include "filter/module_state.h"
#include "filter/target_claim.h"
#include "pool/lifecycle.h"
#include "pool/unload.h"
#include "scheduler/proc_hook.h"
#include "scheduler/settings_notes.h"

namespace tandrel {

namespace {

template <typename Callback, typename Hook>
void InstallHook(Callback& field, Callback& saved, Hook hook) {
    if (field == nullptr) return;
    saved = field;
    field = hook;
}

void PatchTable(FilterTable& table) {
    InstallHook(table.proc, saved_proc, &ProcHook);
    // The pool is built at init and torn down at exit whatever the target
    // has, so both are always hooked: without an exit of ours the copies
    // would still be computing when the host unloads the plug-in.
    saved_init = table.init;
    table.init = &InitHook;
    saved_exit = table.exit;
    table.exit = &ExitHook;
    InstallHook(table.update, saved_update, &UpdateHook);
    ForEachPassthrough([&table](auto k) { InstallRelay<k>(Passthrough<k>(table)); });
    table.flags |= FLAG_SET_BY_PROXY;
}

}  // namespace

extern "C" FilterTable* __cdecl GetFilterTable() {
    if (target_loaded) FatalError(FATAL_SECOND_TABLE_CALL);
    ChooseSettingsLanguage();

    char file_name[MAX_PATH];
    file_name[sizeof file_name - 1] = '\0';
    _snprintf(file_name, sizeof file_name - 1, "%s.dll", TARGET_NAME);
    char target_path[kTextBufferBytes];
    SiblingPath(file_name, target_path);
    // Before the target is loaded: loading it would hand the other build's
    // module, globals and all, to this one.
    ClaimTarget(target_path);
    target_module = LoadSibling(file_name);
    if (target_module == nullptr) FatalError(FATAL_TARGET_NO_MODULE);

    target_entry = reinterpret_cast<FilterTable*(__cdecl*)()>(
        reinterpret_cast<void*>(GetProcAddress(target_module, "GetFilterTable")));
    if (target_entry == nullptr) FatalError(FATAL_TARGET_NO_ENTRY);
    target_loaded = true;

    FilterTable* table = target_entry();
    if (table == nullptr) FatalError(FATAL_TARGET_NULL_TABLE);
    PatchTable(*table);
    return table;
}

}  // namespace tandrel

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        tandrel::own_module = module;
        tandrel::CreateWorkers();
    } else if (reason == DLL_PROCESS_DETACH) {
        // A FreeLibrary (not the process's end): this load's threads and
        // modules end here, its workers each at rest if it can be.
        if (reserved == nullptr) tandrel::EndLoadAtFreeLibrary();
        // The report of a session that the host ended without the filter's
        // exit, or whose exit came during a frame. Written only on the host
        // thread, which is here and so not inside a frame: its counters are
        // whole. And only if no worker is running: when the process ends, the
        // system has already ended every other thread wherever it was, and a
        // worker ended inside the filter or a system call may have held a
        // lock, the heap's, that the file calls take. A worker waiting for a
        // command or for a frame holds none; after the exit there are none,
        // nor after an unload that found each at rest.
        // The block itself needs no heap and no C runtime.
        if (GetCurrentThreadId() == tandrel::session_counters.host_thread && tandrel::WorkersAtRest())
            tandrel::WriteSessionReport();
        tandrel::ReleaseTargetClaim();
    }
    return TRUE;
}
