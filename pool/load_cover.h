#pragma once
// The references of the workers still busy as a call of the host's returns
// (pool/load_hold.h), and what a load that outlives the host's FreeLibrary
// through them means for the next one.
namespace tandrel {

// Host thread, as a proc call begins and as it returns to the host. False
// if a worker still busy could not be given a reference (the system refused
// one): the host may free the plug-in under it, so the caller first has the
// schedule settle (every command ended) and then covers again.
void CoverWorkersFromNowOn();
bool CoverWorkersLeftBusy();

// Host thread, at a second table call in one module's life. A worker's
// reference kept the module past the host's FreeLibrary, and the host loaded
// the same file again: the system hands back the same module, globals and
// all, so that the load goes on (its workers, copies and frames) rather than
// starting afresh, which that module cannot. True if a worker held a
// reference as the host's last call returned, or handed one to the system's
// pool since the last table call (it may still be queued there as the host
// frees the plug-in); taken once: a further table call without such a frame
// in between is the host's own second call.
bool TakeSurvivingLoad();

}  // namespace tandrel
