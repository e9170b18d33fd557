#pragma once
// A FreeLibrary of the plug-in without the filter's exit: everything this
// load started ends with it, so that the next load finds the filter as fresh
// as the filter alone does. (At process exit nothing is done: the system has
// already ended every other thread.)
//
// Called from DllMain on the thread that frees the plug-in, which holds the
// loader lock: no thread can end of its own accord meanwhile, nor start.
// The host's own calls are over (a host frees a module it no longer calls),
// so the workers, their channels and session_counters are that thread's
// now. Each worker may be:
//  - gone: the host's exit ended the pool (only the target is left to free);
//  - never started (no init): there is only its object;
//  - waiting for a command, at its loop: it holds nothing; worker 0 is
//    always here, as it runs the main module only inside the host's call;
//  - computing ahead, maybe with a frame queued behind its own: the queued
//    one is withdrawn, or, if the copy has just taken it, that is the frame
//    in work. The frame in work is waited for until it ends, or until the
//    target asks for a frame, which makes the worker wait inside the proxy;
//  - waiting inside the target's proc for a frame it asked for: it waits in
//    the proxy's code, holds no lock of the heap's, and runs no filter code.
//    It is ended there, its proc never to return; its exit is still called,
//    as a host may call a filter's exit while the filter waits in get_frame.
//    (A filter that holds a lock of its own across get_frame and takes it
//    again in its exit would hang there; none is known.)
//  - stalled: its frame has not ended by the deadline (unload.cpp: a few of
//    the session's mean frames, at least a second), as a filter stuck in a
//    wait never does. It is ended where it is, inside the filter; its module
//    is left loaded without its exit, and its object kept, for the filter
//    may have held something its exit, its unload or the report's file
//    would then wait for forever: a hang of the host is worse than that
//    leak. The next load finds that copy as it was left. Left running, it
//    would fault in the host as soon as its proc returned into the plug-in's
//    unloaded code. Ended while it held a lock of the system's (the heap's,
//    say), it leaves that lock held: the one case no choice here mends; a
//    filter stuck in a wait holds none.
// A worker that waits is parked first and only then ended by the system
// (ThreadChannel::EndUnderLoaderLock): ended inside a wait of the system's,
// it would leave that wait's record behind.
//
// Then every copy that ended at rest is unloaded, its own exit first as the
// pool's exit calls it (its state is its own to tidy); the filter's own
// exit is the host's to call, so the target module is only freed. DllMain
// may free other modules: the loader lock is already this thread's, and the
// loader finishes a nested unload within the outer one. Under Wine they are
// gone when the host's FreeLibrary returns (tests/e2e/reload_test.cpp);
// Windows does the same in practice, though its guide advises against it.
namespace tandrel {

void EndLoadAtFreeLibrary();

}  // namespace tandrel
