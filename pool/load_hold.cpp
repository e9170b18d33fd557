#include "pool/load_hold.h"

namespace tandrel {

namespace {

// Set by the host thread at a proc call's start, cleared as its cover
// begins; read by a worker as its command ends.
std::atomic<LONG> host_in_call{0};

// Set by any worker as it hands a reference to the pool; taken (cleared) by
// the host thread at a table call.
std::atomic<LONG> given_to_pool{0};

// The module this code lives in; the same for every reference. Found by
// the host thread at its first take, before any worker gives one back.
HMODULE HoldModule() {
    static HMODULE module = nullptr;
    if (module == nullptr) {
        HMODULE found = nullptr;
        if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               reinterpret_cast<LPCWSTR>(&HoldModule), &found))
            module = found;
    }
    return module;
}

bool TakeOwn() {
    HMODULE module = nullptr;
    return HoldModule() != nullptr &&
           GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&HoldModule), &module);
}

// FreeLibrary called by the pool's thread as its work item: one argument,
// stdcall, a word returned, as the item's routine is. It returns into the
// pool, so that the module may go within it.
bool GiveOwnToPool() {
    return QueueUserWorkItem(reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void*>(&FreeLibrary)),
                             HoldModule(), WT_EXECUTEDEFAULT) != FALSE;
}

void DropOwn() { FreeLibrary(HoldModule()); }

LoadHoldModule hold_module{&TakeOwn, &GiveOwnToPool, &DropOwn};

void HostGivesBack(std::atomic<LONG>& held) {
    for (LONG n = held.exchange(0); n > 0; --n) hold_module.drop();
}

}  // namespace

void HostCallBegins() { host_in_call.store(1); }

void HostCallEnds() { host_in_call.store(0); }

bool TakeGivenToPool() { return given_to_pool.exchange(0) != 0; }

void UseLoadHoldModule(const LoadHoldModule& module) {
    hold_module = module.take != nullptr ? module : LoadHoldModule{&TakeOwn, &GiveOwnToPool, &DropOwn};
}

bool LoadHold::Cover() {
    if (busy.load() == 0) {
        HostGivesBack(held);
        return false;
    }
    if (held.load() != 0) return true;
    if (!hold_module.take()) return false;
    held.fetch_add(1);
    // The worker may have ended before it could see the reference: then it is
    // the host thread's to give back.
    if (busy.load() == 0) {
        HostGivesBack(held);
        return false;
    }
    return true;
}

void LoadHold::GiveBackAtRest() { HostGivesBack(held); }

void LoadHold::EndBusy() {
    busy.store(0);
    if (held.load() == 0) return;
    // The host thread's cover comes after this look, and finds the end.
    if (host_in_call.load() != 0) return;
    const LONG n = held.exchange(0);
    if (n == 0) return;
    // Before the hand-over: once queued the item may free the module at once.
    given_to_pool.store(1);
    for (LONG i = 0; i < n; ++i) {
        if (hold_module.give_back()) continue;
        // Kept: the host thread gives them back at its next call. Added, not
        // stored: its cover may have taken one meanwhile.
        held.fetch_add(n - i);
        return;
    }
}

}  // namespace tandrel
