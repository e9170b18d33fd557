#pragma once
// The block a fatal error appends to the plug-in's log, whatever the report
// setting: the code, the file it is about, the system's reason, what it means
// and what to do. Made and written without the heap or the C runtime's
// allocations: a worker's fatal error may come while another thread holds the
// heap's lock.
#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace tandrel {

// file: the full path of the file it is about, or nullptr if unknown; error:
// the system's error when the code's row says a system call failed.
std::size_t FormatFatalBlock(int32_t code, const char* file, DWORD error, char* out, std::size_t size);

// Appends it to <plug-in name>.log beside the plug-in. log_path gets the
// log's path ("" when the plug-in's own path cannot be had); false when
// nothing could be written.
bool WriteFatalBlock(int32_t code, const char* file, DWORD error, char* log_path, std::size_t size);

}  // namespace tandrel
