// What a busy worker's reference on the plug-in costs, in this process (the
// module is this program's): the host thread's take and give-back of one
// (GetModuleHandleEx and FreeLibrary), a worker's give-back through the
// system's pool as the worker sees it (QueueUserWorkItem) and until the
// pool has run it, each beside a round trip through a channel measured in
// the same rounds. Median of interleaved repeats.
//   load_hold_cost [--repeats R] [--count N]
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pool/thread_channel.h"

using namespace tandrel;

namespace {

double Now() {
    static const double per_us = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart / 1e6;
    }();
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart / per_us;
}

HMODULE Self() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&Self), &module);
    return module;
}

std::atomic<LONG> pool_runs{0};

DWORD WINAPI CountedFree(void* module) {
    FreeLibrary(static_cast<HMODULE>(module));
    pool_runs.fetch_add(1);
    return 0;
}

struct Echo final : Runnable {
    ThreadChannel* channel = nullptr;
    void Run() override { channel->Reply(ProcDone, 0); }
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int repeats = 7, count = 2000;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--repeats") == 0) repeats = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--count") == 0) count = std::atoi(argv[i + 1]);
    }
    const HMODULE self = Self();
    Echo echo;
    ThreadChannel channel;
    echo.channel = &channel;
    channel.StartThread(&echo);
    std::vector<double> trip, take, queue, through;
    for (int r = 0; r < repeats; ++r) {
        double start = Now();
        for (int i = 0; i < count; ++i) channel.Send(RunProc, nullptr);
        trip.push_back((Now() - start) / count);

        start = Now();
        for (int i = 0; i < count; ++i) {
            HMODULE module = nullptr;
            GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&Self), &module);
            FreeLibrary(module);
        }
        take.push_back((Now() - start) / count);

        for (int i = 0; i < count; ++i) {
            HMODULE module = nullptr;
            GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&Self), &module);
        }
        pool_runs = 0;
        start = Now();
        for (int i = 0; i < count; ++i) QueueUserWorkItem(&CountedFree, self, WT_EXECUTEDEFAULT);
        queue.push_back((Now() - start) / count);
        while (pool_runs.load() < count) Sleep(0);
        through.push_back((Now() - start) / count);
    }
    channel.StopThread();
    const double t = Median(trip);
    std::printf("load hold cost, median of %d rounds of %d, us each (ratio to one channel round trip)\n", repeats,
                count);
    std::printf("  channel round trip                 %8.2f\n", t);
    std::printf("  take and give back, host thread    %8.2f  (%.2f)\n", Median(take), Median(take) / t);
    std::printf("  give back to the pool, worker side %8.2f  (%.2f)\n", Median(queue), Median(queue) / t);
    std::printf("  give back to the pool, until run   %8.2f  (%.2f)\n", Median(through), Median(through) / t);
    return 0;
}
