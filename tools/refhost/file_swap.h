#pragma once
// A file of the module's folder replaced while the module works with it, as
// a user's copy tool or an updater may: FILE=WITH@open moves WITH onto FILE's
// name just after the module's first CreateFileA of FILE returns, FILE=WITH@load
// just before its first LoadLibraryA of FILE. Either way once, reported as
// "swap FILE ret=1|0 error=N" (the system's reason when the move was refused).
#include <windows.h>

#include <string>

namespace refhost {

// FILE=WITH@open or FILE=WITH@load; false for anything else or a second one.
bool ArmSwap(const std::string& text);

// Patches the module's CreateFileA and LoadLibraryA once a swap is armed.
void PatchSwap(HMODULE module);

}  // namespace refhost
