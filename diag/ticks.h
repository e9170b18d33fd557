#pragma once
// The one clock everything is timed with: performance-counter ticks.
#include <windows.h>

#include <cstdint>

namespace tandrel {

inline int64_t Ticks() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

}  // namespace tandrel
