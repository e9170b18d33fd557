#pragma once
// A worker's own reference on the plug-in while it works past the host's
// call: a host may free the plug-in whenever none of its calls runs, and a
// worker still inside a frame then runs code of this module and of its copy.
// With the reference the host's FreeLibrary only lowers the count; the
// module goes once the last such worker gives its reference back at the end
// of its command. The loader tells nobody of a FreeLibrary that leaves the
// count above zero, so a worker cannot know whether its reference is the
// last: it hands it to a thread of the system's pool, whose call of
// FreeLibrary returns into the system, never into this module. If that was
// the last, DllMain runs there and finds every worker at rest.
//
// Two fields, each its own side's to set and the other's to clear or look at:
//  busy: set by the host thread as it posts a command (before the hand-over),
//   the answer to a frame asked for included, cleared by the worker just
//   before the reply that ends the command or asks for a frame: the worker
//   then runs only the reply and its wait for the next post, neither of
//   which takes a lock, though the filter's proc may lie below that wait.
//  held: how many references the worker has, raised by the host thread as
//   it takes one for a busy worker; whoever exchanges it to zero gives that
//   many back: the worker at its end if no call of the host's is in
//   progress, else the host thread as that call returns, unless it has
//   handed the worker another command by then, which they then cover. A
//   count, not a flag: a worker whose give-back the pool refused adds back
//   what it kept, and the host thread may have taken one meanwhile. Both
//   sides store and then look with full barriers, so that one of them always
//   sees the other.
#include <windows.h>

#include <atomic>

namespace tandrel {

struct LoadHold {
    std::atomic<LONG> busy{0};
    std::atomic<LONG> held{0};

    // Host thread, before the command's hand-over.
    void MarkBusy() { busy.store(1, std::memory_order_relaxed); }
    // Host thread, as one of its calls returns to the host: a busy worker
    // gets a reference unless it has one, and one at rest that still has one
    // (its give-back failed) gives it back here, where the host's own keeps
    // the module. True if the worker holds one now.
    bool Cover();
    // Worker thread, before the reply that ends its command.
    void EndBusy();
    // Host thread, inside one of the host's calls, with the worker at rest
    // for good (stopped): a reference it kept is given back.
    void GiveBackAtRest();
    bool Busy() const { return busy.load() != 0; }
    bool Held() const { return held.load() != 0; }
};

// Host thread: a call of the host's in which covers follow (ProcHook)
// begins, or its cover has begun. A worker that ends in between leaves its
// reference to the host thread, so that a worker busy again by the call's
// end keeps the one it has, with no call of the system's.
void HostCallBegins();
void HostCallEnds();

// Host thread, at a table call after the first: true if any worker handed a
// reference to the system's pool since the last one. The pool's FreeLibrary
// tells nobody when it has run, so such a reference may still be queued and
// have kept the module mapped across the host's FreeLibrary.
bool TakeGivenToPool();

// How references are taken and given back: the plug-in's own module, and
// the system's pool; a test puts its own in their place.
struct LoadHoldModule {
    bool (*take)() = nullptr;
    // Worker thread. False if the reference could not be handed on: it is
    // still held.
    bool (*give_back)() = nullptr;
    // Host thread, inside one of the host's calls.
    void (*drop)() = nullptr;
};
void UseLoadHoldModule(const LoadHoldModule& module);

}  // namespace tandrel
