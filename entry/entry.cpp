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
#include "pool/load_cover.h"
#include "pool/unload.h"
#include "scheduler/proc_hook.h"
#include "scheduler/settings/notes.h"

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
    if (target_loaded) {
        // The same module loaded again while a worker still held it: the
        // table as it was, already patched (pool/load_cover.h).
        if (TakeSurvivingLoad()) return patched_table;
        FatalError(FATAL_SECOND_TABLE_CALL);
    }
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
    patched_table = table;
    return table;
}

}  // namespace tandrel

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        tandrel::own_module = module;
        tandrel::CreateWorkers();
    } else if (reason == DLL_PROCESS_DETACH) {
        // The report of a session that the host ended without the filter's
        // exit, or whose exit came during a frame; its counters are whole once
        // no worker runs. The block itself needs no heap and no C runtime.
        bool whole = false;
        if (reserved == nullptr) {
            // A FreeLibrary (not the process's end): on the thread that gave
            // back the last reference, the host's or a pool's; this load's
            // threads and modules end here (pool/unload.h).
            whole = tandrel::EndLoadAtFreeLibrary();
        } else {
            // The process's end: the system has already ended every other
            // thread wherever it was, and one ended inside the filter or a
            // system call may have held a lock, the heap's, that the file
            // calls take. A worker waiting for a command or for a frame holds
            // none; after the exit there are none.
            whole = GetCurrentThreadId() == tandrel::session_counters.host_thread && tandrel::WorkersAtRest();
        }
        if (whole) tandrel::WriteSessionReport();
        tandrel::ReleaseTargetClaim();
    }
    return TRUE;
}
