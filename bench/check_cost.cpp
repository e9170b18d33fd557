// What the check costs a hit: fetching the frame's source again and hashing
// it, then the copy of the result, against the copy alone. Both read frames
// this thread has not touched lately, as a hit's are, and run interleaved.
//   check_cost [width height bytes_per_pixel [rounds]]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/forwarding.h"
#include "scheduler/frames/input_digests.h"

using namespace tandrel;

namespace {

// Times a copy of a stored result with and without the check that its source is unchanged. main
// fills eight sources and eight results, records each source in a FrameInputs, and sets up a
// service table whose one entry hands the sources back. Each round times both ways once, and the
// medians and their ratio are printed. A check that reports a change counts as a failure and makes
// the exit code 1.
constexpr int kFrames = 8;
std::vector<std::vector<uint8_t>> sources(kFrames);
int32_t source_width = 0, source_height = 0;

void* __cdecl HostGetFrameSized(FilterTable*, Word, int32_t frame, int32_t* width, int32_t* height) {
    *width = source_width;
    *height = source_height;
    return sources[frame % kFrames].data();
}

double Microseconds(LARGE_INTEGER start, LARGE_INTEGER end) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return (end.QuadPart - start.QuadPart) * 1e6 / frequency.QuadPart;
}

}  // namespace

int main(int argc, char** argv) {
    // A width without a height is ignored, and both keep their defaults.
    source_width = argc > 2 ? std::atoi(argv[1]) : 640;
    source_height = argc > 2 ? std::atoi(argv[2]) : 360;
    const int pixel = argc > 3 ? std::atoi(argv[3]) : 4;
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 200;
    const uint32_t bytes = static_cast<uint32_t>(source_width) * source_height * pixel;

    std::vector<std::vector<uint8_t>> results(kFrames);
    std::vector<FrameInputs> inputs(kFrames);
    for (int i = 0; i < kFrames; ++i) {
        // Each frame has its own fill, 1 for frame 0 and 38 for frame 1, so the sources differ
        // from one another.
        sources[i].assign(bytes, static_cast<uint8_t>(i * 37 + 1));
        results[i].assign(bytes, static_cast<uint8_t>(i * 11 + 5));
        inputs[i].AddSource(i, source_width, source_height, sources[i].data(), bytes);
    }
    std::vector<uint8_t> work(bytes);
    ServiceTable services{};
    services.slot[SLOT_GET_FRAME_SIZED] = reinterpret_cast<ServiceEntry>(&HostGetFrameSized);
    FilterTable record{};
    // Set before the timed loop, whose checks fetch the sources again. Both point at locals of
    // main, which outlive that loop.
    saved_services = &services;
    saved_record = &record;

    std::vector<double> checked, plain;
    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        const int i = round % kFrames;
        // Alternate which goes first, so that neither always finds the other's warmth.
        for (int order = 0; order < 2; ++order) {
            LARGE_INTEGER start, end;
            // Even rounds run the checked copy first, odd rounds the plain one.
            if ((order == 0) == (round % 2 == 0)) {
                QueryPerformanceCounter(&start);
                failures += inputs[i].Unchanged(&record, 0) ? 0 : 1;
                std::memcpy(work.data(), results[i].data(), bytes);
                QueryPerformanceCounter(&end);
                checked.push_back(Microseconds(start, end));
            } else {
                QueryPerformanceCounter(&start);
                // Half the ring away from the checked copy: when that reads result 1, this reads
                // result 5, so neither finds the other's frame fresh in the cache.
                std::memcpy(work.data(), results[(i + 4) % kFrames].data(), bytes);
                QueryPerformanceCounter(&end);
                plain.push_back(Microseconds(start, end));
            }
        }
    }
    std::sort(checked.begin(), checked.end());
    std::sort(plain.begin(), plain.end());
    // With 200 rounds this is element 100 of the sorted times, the upper of the middle two.
    const double check_us = checked[checked.size() / 2], copy_us = plain[plain.size() / 2];
    std::printf("check-cost bytes=%u hit_with_check_us=%.1f plain_copy_us=%.1f ratio=%.2f failures=%d\n", bytes,
                check_us, copy_us, check_us / copy_us, failures);
    return failures == 0 ? 0 : 1;
}
