#pragma once
// How the two sides of a channel wait for each other: a short spin on the
// flag while spinning has paid lately, then a block on the flag's address
// (WaitOnAddress, Windows 8 and later) or, on systems without it, on events.
// WaitOnAddress is looked up at run time, so that the plug-in imports the
// same functions on every system.
#include <windows.h>

#include <cstdint>

#include "diag/ticks.h"

namespace tandrel {

enum class Blocking { Events, Address };

using WaitOnAddressFunction = BOOL(WINAPI*)(volatile void* address, void* compare, SIZE_T size, DWORD ms);
using WakeByAddressFunction = void(WINAPI*)(void* address);

struct ChannelWaits {
    Blocking blocking = Blocking::Events;
    bool spin = true;
    int64_t spin_ticks = 0;  // the longest spin, in performance-counter ticks
    int64_t ticks_per_second = 1;
    int cores = 1;  // the logical processors this process may run on
    WaitOnAddressFunction wait_on_address = nullptr;
    WakeByAddressFunction wake_single = nullptr;
    WakeByAddressFunction wake_all = nullptr;
};

// Written by the host thread only while no channel runs (ChooseChannelWaits,
// UseChannelWaits); a worker reads it from its thread's start, which that
// start hands over.
extern ChannelWaits channel_waits;

// Host thread, before a channel starts: the system's best, once.
void ChooseChannelWaits();

// Host thread, for tests and the benchmark: how every channel waits from now
// on. While a channel runs, nothing changes. False if not done as asked,
// also for Address on a system without it (then events are used).
bool UseChannelWaits(Blocking blocking, bool spin);

// Host thread: counts the channels that run, so that their waits stay as
// they were when they started.
void ChannelStarted();
void ChannelStopped();

// Whether a wait may spin at all: only while the host thread and the running
// workers have a core each, so that a spin takes none from them (x4 on four
// cores never spins), and while the machine has had an idle core lately. A
// spin on a busy machine takes a core from someone, and the system's
// scheduler has the spinner pay for it at its next wake.
bool CoresToSpin(int64_t now);

}  // namespace tandrel
