#pragma once
// A FreeLibrary of the plug-in without the filter's exit: what this load
// started ends with it, so that the next load finds the filter as fresh as
// the filter alone does. (At process exit nothing is done: the system has
// already ended every other thread.)
//
// Called from DllMain on the thread that dropped the last reference, with
// the loader lock held: the host thread, or a thread of the system's pool
// giving back the reference of the last worker that was still busy when the
// host freed the plug-in (pool/load_hold.h). The host's calls are over, so
// the workers, their channels and session_counters are that thread's now.
// No worker is in the middle of a frame, as each such holds a reference:
// every one is gone (the exit ended the pool), never started (no init),
// waiting for a command at its loop, or between the end of its command and
// its reply, which takes no lock. Each is parked and ended by the system in
// that wait (ThreadChannel::EndUnderLoaderLock). A worker still busy, which
// only a failed reference leaves, is neither waited for (its frame may need
// the loader lock) nor ended inside the filter: it and its copy stay.
//
// Then each copy module is freed without its exit, as the host frees the
// filter alone without its own: an exit may wait for a thread of its own,
// whose end needs the loader lock. DllMain may free other modules: the loader
// lock is already this thread's, and the loader finishes a nested unload
// within the outer one.
namespace tandrel {

// True if every worker ended.
bool EndLoadAtFreeLibrary();

}  // namespace tandrel
