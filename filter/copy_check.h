#pragma once
// A numbered copy must be the loaded filter's file, byte for byte: a copy left
// from an older version passes the name and extra-text checks, and would
// compute that version's frames without a word.
#include <windows.h>

namespace tandrel {

// Loads copy_name from the plug-in's folder once its file is found to be the
// target's. The file is held open, shared for reading only, from before its
// first byte is read until the load has mapped it, so that the module is the
// file that was checked: it cannot be written, replaced or deleted between.
// Never returns without a module: a copy that is not the target's ends in
// FatalError, as does one that cannot be read or is not there (which is not
// looked for again: one put there after the check is never loaded). Host
// thread, inside InitHook.
HMODULE LoadCheckedCopy(const char* copy_name);

}  // namespace tandrel
