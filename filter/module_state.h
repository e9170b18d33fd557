#pragma once
// State of the plug-in front, written while the module attaches and during the
// first call of GetFilterTable, then left alone until a FreeLibrary frees the
// target (pool/unload.h).
#include <windows.h>

#include "diag/own_module.h"
#include "host/host_records.h"

namespace tandrel {

extern bool target_loaded;
extern HMODULE target_module;
extern FilterTable*(__cdecl* target_entry)();
// The target's table as GetFilterTable patched and returned it.
extern FilterTable* patched_table;

extern ProcCallback saved_proc;
extern InitCallback saved_init;
extern ExitCallback saved_exit;
extern UpdateCallback saved_update;
// saved_passthrough[i] holds the target's passthrough_(i+1).
extern const void* saved_passthrough[kPassthroughCount];

}  // namespace tandrel
