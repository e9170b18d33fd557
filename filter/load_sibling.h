#pragma once
#include <windows.h>

#include "diag/fatal.h"

namespace tandrel {

// The full path of name in the plug-in's own directory. Never returns
// without one: a path that cannot be had or does not fit ends in FatalError.
void SiblingPath(const char* name, char (&path)[kTextBufferBytes]);

// Loads name from the plug-in's own directory, and only from there. Never
// returns without a module: every failure ends in FatalError.
HMODULE LoadSibling(const char* name);
// The same for a path SiblingPath gave for name.
HMODULE LoadSiblingAt(const char* name, const char* path);

// The box for a DLL that could not be had: its name, its path and the
// system's reason.
[[noreturn]] void SiblingFailure(const char* name, const char* path, DWORD error);

}  // namespace tandrel
