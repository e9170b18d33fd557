#include "pool/channel_waits.h"

#include <algorithm>
#include <atomic>

namespace tandrel {

ChannelWaits channel_waits;

namespace {

// The longest spin on each: a few times what a block and its wake cost (in
// Wine a round trip through WaitOnAddress takes about 20 us, through events
// 40 to 90 us on an idle machine and far more on a busy one).
constexpr int64_t kAddressSpinMicroseconds = 50;
constexpr int64_t kEventSpinMicroseconds = 200;

bool chosen = false;
// Written by the host thread; read by any thread that is about to spin.
std::atomic<LONG> running_channels{0};

// Whether the machine had an idle core lately: the system's idle time,
// sampled at most every 100 ms by whichever thread is about to spin first.
std::atomic<bool> had_idle_core{true};
std::atomic<int64_t> next_sample{0};
// The last sample: the thread that holds sampling owns them.
std::atomic<bool> sampling{false};
uint64_t sampled_idle = 0;
int64_t sampled_at = 0;

uint64_t Units100ns(FILETIME time) { return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime; }

bool HadIdleCore(int64_t now) {
    if (now < next_sample.load(std::memory_order_relaxed) || sampling.exchange(true, std::memory_order_acquire))
        return had_idle_core.load(std::memory_order_relaxed);
    FILETIME idle, kernel, user;
    if (GetSystemTimes(&idle, &kernel, &user)) {
        // Summed over every processor, in 100 ns.
        const uint64_t idle_now = Units100ns(idle);
        const int64_t per_second = channel_waits.ticks_per_second;
        if (sampled_at != 0 && now > sampled_at) {
            const uint64_t elapsed = static_cast<uint64_t>((now - sampled_at) * 1e7 / per_second);
            had_idle_core.store(idle_now - sampled_idle >= elapsed, std::memory_order_relaxed);
        }
        sampled_idle = idle_now;
        sampled_at = now;
    }
    next_sample.store(now + channel_waits.ticks_per_second / 10, std::memory_order_relaxed);
    sampling.store(false, std::memory_order_release);
    return had_idle_core.load(std::memory_order_relaxed);
}

int CountBits(DWORD_PTR mask) {
    int count = 0;
    for (; mask != 0; mask &= mask - 1) ++count;
    return count;
}

void ResolveAddressWaits(ChannelWaits& waits) {
    // The API set of Windows 8 and later; never freed, as a system module is not.
    HMODULE module = LoadLibraryA("api-ms-win-core-synch-l1-2-0.dll");
    if (module == nullptr) return;
    waits.wait_on_address = reinterpret_cast<WaitOnAddressFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, "WaitOnAddress")));
    waits.wake_single = reinterpret_cast<WakeByAddressFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, "WakeByAddressSingle")));
    waits.wake_all = reinterpret_cast<WakeByAddressFunction>(
        reinterpret_cast<void*>(GetProcAddress(module, "WakeByAddressAll")));
}

bool HasAddressWaits(const ChannelWaits& waits) {
    return waits.wait_on_address != nullptr && waits.wake_single != nullptr && waits.wake_all != nullptr;
}

void Choose(Blocking blocking, bool spin) {
    ChannelWaits waits;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    waits.ticks_per_second = frequency.QuadPart;
    waits.spin = spin;
    DWORD_PTR process_mask = 0, system_mask = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask))
        waits.cores = std::max(1, CountBits(process_mask));
    if (blocking == Blocking::Address) ResolveAddressWaits(waits);
    waits.blocking = HasAddressWaits(waits) ? Blocking::Address : Blocking::Events;
    const int64_t spin_us = waits.blocking == Blocking::Address ? kAddressSpinMicroseconds : kEventSpinMicroseconds;
    waits.spin_ticks = frequency.QuadPart * spin_us / 1000000;
    channel_waits = waits;
    chosen = true;
}

}  // namespace

void ChooseChannelWaits() {
    if (!chosen) Choose(Blocking::Address, true);
}

bool UseChannelWaits(Blocking blocking, bool spin) {
    if (running_channels.load() != 0) return false;
    Choose(blocking, spin);
    return channel_waits.blocking == blocking;
}

void ChannelStarted() { running_channels.fetch_add(1, std::memory_order_relaxed); }

void ChannelStopped() { running_channels.fetch_sub(1, std::memory_order_relaxed); }

bool CoresToSpin(int64_t now) {
    return 1 + running_channels.load(std::memory_order_relaxed) <= channel_waits.cores && HadIdleCore(now);
}

}  // namespace tandrel
