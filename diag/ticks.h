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

inline double Microseconds(int64_t ticks) {
    static LARGE_INTEGER frequency;
    if (frequency.QuadPart == 0) QueryPerformanceFrequency(&frequency);
    return ticks * 1e6 / static_cast<double>(frequency.QuadPart);
}

}  // namespace tandrel
