#pragma once
// The plug-in's own module: where its files are found and what the error box
// and the reports name. Written once, at process attach, before any other
// thread of ours exists; read-only after.
#include <windows.h>

namespace tandrel {

extern HMODULE own_module;

}  // namespace tandrel
