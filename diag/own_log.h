#pragma once
// The plug-in's log, <plug-in name>.log beside it: blocks appended whole or
// not at all. Neither the heap nor the C runtime is used, so that a block can
// be written while the process ends, or on a thread that stopped another one
// holding the heap's lock.
#include <cstddef>

#include "diag/fixed_text.h"

namespace tandrel {

// "== title 2025-03-14 16:20:05, Tandrel 0.4.0 ==", the local time and the
// version a user quotes, and its line end.
void AddBlockHeader(FixedText& text, const char* title);

// Appends length bytes to the file at path, creating it. A block cut short is
// taken back and a file made for it removed: false then, and whenever the file
// cannot be written (a read-only folder, another program holding it).
bool AppendToLog(const char* path, const char* bytes, std::size_t length);

}  // namespace tandrel
