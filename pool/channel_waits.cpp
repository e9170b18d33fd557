#include "pool/channel_waits.h"

namespace tandrel {

ChannelWaits channel_waits;

namespace {

// About what a block and its wake cost the waiter on the address: a spin
// this long at most wastes what blocking at once would have cost.
constexpr int64_t kSpinMicroseconds = 20;

bool chosen = false;
int running_channels = 0;  // host thread only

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
    waits.spin_ticks = frequency.QuadPart * kSpinMicroseconds / 1000000;
    waits.spin = spin;
    if (blocking == Blocking::Address) ResolveAddressWaits(waits);
    waits.blocking = HasAddressWaits(waits) ? Blocking::Address : Blocking::Events;
    channel_waits = waits;
    chosen = true;
}

}  // namespace

void ChooseChannelWaits() {
    if (!chosen) Choose(Blocking::Address, true);
}

bool UseChannelWaits(Blocking blocking, bool spin) {
    if (running_channels != 0) return false;
    Choose(blocking, spin);
    return channel_waits.blocking == blocking;
}

void ChannelStarted() { ++running_channels; }

void ChannelStopped() { --running_channels; }

}  // namespace tandrel
