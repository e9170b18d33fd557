#pragma once
#include <windows.h>

namespace tandrel {

// Loads name from the plug-in's own directory, and only from there. Never
// returns without a module: every failure ends in FatalError.
HMODULE LoadSibling(const char* name);

}  // namespace tandrel
