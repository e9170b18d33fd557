#pragma once
// Replaces one entry of a loaded module's import table, so that a host can see
// (or fail) what a plug-in asks of the system without any code in the plug-in.
#include <windows.h>

namespace tools {

// Returns the previous address, or null when module does not import
// dll!function by name.
void* PatchImport(HMODULE module, const char* dll, const char* function, void* replacement);

}  // namespace tools
