#pragma once
// Loads the module so that the host can patch its imports once they are
// bound and before its entry point runs: the calls its own loading makes are
// then the host's to see, and to fail.
#include <windows.h>

#include <string>

namespace refhost {

// LoadLibraryA(path). before_entry gets the module just before its entry
// point runs or, on a system that tells no one of a load, or when the module
// was loaded already, as soon as LoadLibraryA returns.
HMODULE LoadModule(const std::string& path, void (*before_entry)(HMODULE));

}  // namespace refhost
