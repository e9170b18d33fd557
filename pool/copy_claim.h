#pragma once
// One copy between buffers, made by whichever of two threads claims it
// first: a worker the host thread posted it to, as soon as it wakes, or the
// host thread, once it needs the copy made. The worker's copy runs while the
// host thread does other work; the host thread's claim means its copy never
// waits for a worker to wake, only for a copy under way.
//
// Threads. `to`, `from`, `bytes` and `frame` are the host thread's while the claim is
// closed, written by it before the post that hands the claim over (the
// post's release publishes them); from then on they are only read, by the
// claiming thread, which alone writes the bytes of `to` until its release
// store of kMade. `made_at` is the claimer's alone.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "diag/ticks.h"

namespace tandrel {

class CopyClaim {
public:
    // Host thread, before the post. frame: what it is a copy of, for the trace.
    void Open(void* to, const void* from, uint32_t bytes, int32_t frame) {
        to_ = to;
        from_ = from;
        bytes_ = bytes;
        frame_ = frame;
        state_.store(kOpen, std::memory_order_relaxed);
    }
    // Host thread: opened and not yet closed.
    bool IsOpen() const { return state_.load(std::memory_order_relaxed) != kClosed; }

    // The worker: claims and copies, and true; false at once if the host
    // thread claimed it first, as the worker needs nothing of that copy.
    bool TryMake() {
        LONG expected = kOpen;
        if (!state_.compare_exchange_strong(expected, kClaimed, std::memory_order_acquire)) return false;
        std::memcpy(to_, from_, bytes_);
        made_at_ = Ticks();
        state_.store(kMade, std::memory_order_release);
        return true;
    }
    // After a TryMake that made it, on that thread: when it was done, before
    // the other thread could know (a trace's span ends then).
    int64_t made_at() const { return made_at_; }
    int32_t frame() const { return frame_; }
    // Host thread: the copy made, by either thread, and the claim closed;
    // true if this thread made it. The worker's copy is short and it waits
    // for nothing meanwhile, so the wait spins; but the host thread is above
    // the worker in priority, and a worker preempted inside its copy runs
    // again for sure only once the host thread sleeps. From here on the
    // worker reads only the state, to find it claimed.
    bool Close() {
        const bool made_here = TryMake();
        const int64_t start = made_here ? 0 : Ticks();
        for (int spins = 0; !made_here && state_.load(std::memory_order_acquire) != kMade; ++spins) {
            // Longer than a copy of the largest picture takes under way.
            if (spins % 64 == 63 && Microseconds(Ticks() - start) > kSpinMicroseconds) Sleep(1);
            else if (spins % 64 == 63) SwitchToThread();
            else YieldProcessor();
        }
        state_.store(kClosed, std::memory_order_relaxed);
        return made_here;
    }

private:
    enum : LONG { kClosed, kOpen, kClaimed, kMade };
    static constexpr double kSpinMicroseconds = 20000;
    std::atomic<LONG> state_{kClosed};
    void* to_ = nullptr;
    const void* from_ = nullptr;
    uint32_t bytes_ = 0;
    int32_t frame_ = 0;
    int64_t made_at_ = 0;
};

}  // namespace tandrel
