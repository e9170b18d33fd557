#pragma once
// Work the host does on its own thread, as a busy wait: it takes a core, as
// decoding or rendering would.
#include <windows.h>

namespace refhost {

inline void BusyWait(int microseconds) {
    if (microseconds <= 0) return;
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    do QueryPerformanceCounter(&now);
    while ((now.QuadPart - start.QuadPart) * 1000000 < static_cast<LONGLONG>(microseconds) * frequency.QuadPart);
}

}  // namespace refhost
