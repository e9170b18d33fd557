#include "filter/module_state.h"

namespace tandrel {

bool target_loaded = false;
HMODULE target_module = nullptr;
FilterTable*(__cdecl* target_entry)() = nullptr;
FilterTable* patched_table = nullptr;

ProcCallback saved_proc = nullptr;
InitCallback saved_init = nullptr;
ExitCallback saved_exit = nullptr;
UpdateCallback saved_update = nullptr;
const void* saved_passthrough[kPassthroughCount] = {};

}  // namespace tandrel
