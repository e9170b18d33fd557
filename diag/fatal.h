#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace tandrel {

// Fatal codes. Each place that cannot go on has its own.
enum FatalCode : int32_t {
    FATAL_FRAME_READY_UNASKED = 1855,
    FATAL_UNKNOWN_COMMAND = 1878,
    FATAL_NOT_FRAME_READY = 1888,
    FATAL_BATCH_WAIT = 2085,
    FATAL_LOAD_FAILED = 2286,
    FATAL_PATH_TOO_LONG = 2290,
    FATAL_OWN_PATH = 2294,
    FATAL_COPY_INIT = 2346,
    FATAL_COPY_NAME = 2361,
    FATAL_COPY_EXTRA_TEXT = 2376,
    FATAL_COPY_NO_ENTRY = 2382,
    FATAL_COPY_NO_MODULE = 2383,
    FATAL_COPY_DIFFERS = 2384,
    FATAL_TARGET_NULL_TABLE = 2402,
    FATAL_TARGET_NO_ENTRY = 2403,
    FATAL_TARGET_NO_MODULE = 2404,
    FATAL_SECOND_TABLE_CALL = 2405,
    FATAL_TARGET_IN_OTHER_BUILD = 2406,
};

constexpr std::size_t kTextBufferBytes = 2048;
constexpr std::size_t kSystemTextBytes = 1024;

// Shows the task-modal error box and ends the process with exit code 0.
[[noreturn]] void FatalError(int32_t code, const char* detail = nullptr);

// "%08x(system text)", or "%08x(%d)" when the system has no text.
void SystemErrorText(DWORD error, char* out, std::size_t size);

}  // namespace tandrel
