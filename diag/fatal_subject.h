#pragma once
// The full path of the file a fatal error is about.
#include <windows.h>

#include <cstddef>

#include "diag/fatal_advice.h"

namespace tandrel {

// False when it cannot be had: the plug-in's own path is unknown.
bool FatalSubjectPath(FatalSubject subject, char* out, std::size_t size);

// Code that knows the file and the system's error of the fatal error it is
// about to end in says so first; FatalError then uses them instead of what
// the code's row tells. Only for the thread that notes them.
void NoteFatalCause(const char* file, DWORD error);
bool NotedFatalCause(char* file, std::size_t size, DWORD* error);

}  // namespace tandrel
