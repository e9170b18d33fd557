/*
 * Turns the workers' requests, the schedule's figure and the batch size into the one count the
 * host is told. Workers only store into atomics; the host thread does the arithmetic and compares
 * the inputs with a snapshot to see whether the host must be told again.
 */
#include "host/reserve_requests.h"

#include <atomic>

#include "builds/build_parameters.h"

namespace tandrel {

namespace {

// latest[k]: written by whichever thread runs worker k's target, read by the
// host thread; the atomic is the whole hand-over. passed[k]: host thread only.
std::atomic<int32_t> latest[MAX_WORKERS];
int32_t passed[MAX_WORKERS] = {};
// Host thread only.
int32_t schedule_keeps = 0;
int32_t passed_keeps = 0;
int batch_workers = WORKER_COUNT;
int passed_batch_workers = WORKER_COUNT;
int32_t frames_read = 0;
int32_t passed_frames_read = 0;

// What each worker of a batch holds of the host's images at once.
int64_t HeldByEachWorker() {
    // Held in 64 bits so that callers can add one and multiply by workers without overflow.
    const int64_t largest = LargestTargetRequest();
    return largest > frames_read ? largest : frames_read;
}

}  // namespace

void RecordReserveRequest(int k, int32_t count) {
    if (k >= 0 && k < MAX_WORKERS) latest[k].store(count, std::memory_order_release);
}

int32_t LargestTargetRequest() {
    // Starting at zero means negative requests never count.
    int32_t largest = 0;
    for (int k = 0; k < WORKER_COUNT; ++k) {
        const int32_t count = latest[k].load(std::memory_order_acquire);
        if (count > largest) largest = count;
    }
    return largest;
}

int WorkersWithin(int32_t kept) {
    if (kept >= HostReserveCount()) return batch_workers;
    // With 3 frames held, each worker needs 4, so 10 kept frames allow 2 workers.
    const int64_t each = HeldByEachWorker() + 1;
    const int64_t workers = kept / each;
    return workers < 1 ? 1 : workers > batch_workers ? batch_workers : static_cast<int>(workers);
}

void RecordFramesRead(int32_t frames) {
    if (frames > frames_read) frames_read = frames;
}

void SetBatchWorkers(int workers) {
    batch_workers = workers < 1 ? 1 : workers > WORKER_COUNT ? WORKER_COUNT : workers;
}

int32_t BatchKeeps(int workers) {
    int64_t count = static_cast<int64_t>(workers) * (HeldByEachWorker() + 1);
    // Matters when nothing is held: 4 workers would give 4, and this makes it 5.
    if (count < workers + 1) count = workers + 1;
    return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}

int32_t HostReserveCount() {
    const int64_t largest = LargestTargetRequest();
    if (schedule_keeps > 0) return largest > schedule_keeps ? static_cast<int32_t>(largest) : schedule_keeps;
    return BatchKeeps(batch_workers);
}

void SetScheduleKeeps(int32_t frames) { schedule_keeps = frames < 0 ? 0 : frames; }

bool TakeReserveChange() {
    bool changed = schedule_keeps != passed_keeps || frames_read != passed_frames_read ||
                   batch_workers != passed_batch_workers;
    passed_keeps = schedule_keeps;
    passed_frames_read = frames_read;
    passed_batch_workers = batch_workers;
    for (int k = 0; k < WORKER_COUNT; ++k) {
        const int32_t count = latest[k].load(std::memory_order_acquire);
        // No early exit: every entry must reach the snapshot, or one change would be reported
        // again by the next call.
        if (count != passed[k]) changed = true;
        passed[k] = count;
    }
    return changed;
}

}  // namespace tandrel
