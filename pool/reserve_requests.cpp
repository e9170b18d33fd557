#include "pool/reserve_requests.h"

#include <atomic>

#include "builds/build_parameters.h"

namespace tandrel {

namespace {

// latest[k]: written by whichever thread runs worker k's target, read by the
// host thread; the atomic is the whole hand-over. passed[k]: host thread only.
std::atomic<int32_t> latest[MAX_WORKERS];
int32_t passed[MAX_WORKERS] = {};

}  // namespace

void RecordReserveRequest(int k, int32_t count) {
    if (k >= 0 && k < MAX_WORKERS) latest[k].store(count, std::memory_order_release);
}

int32_t HostReserveCount() {
    int64_t largest = 0;
    for (int k = 0; k < WORKER_COUNT; ++k) {
        const int32_t count = latest[k].load(std::memory_order_acquire);
        if (count > largest) largest = count;
    }
    int64_t count = static_cast<int64_t>(WORKER_COUNT) * (largest + 1);
    if (count < WORKER_COUNT + 1) count = WORKER_COUNT + 1;
    return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}

bool TakeReserveChange() {
    bool changed = false;
    for (int k = 0; k < WORKER_COUNT; ++k) {
        const int32_t count = latest[k].load(std::memory_order_acquire);
        if (count != passed[k]) changed = true;
        passed[k] = count;
    }
    return changed;
}

}  // namespace tandrel
