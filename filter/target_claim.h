#pragma once
// One build per filter in a process. Two builds of one filter in one folder
// (x2 beside x4) would load the same <filter>.dll and numbered copies, and two
// plug-ins would then share one filter's globals.

namespace tandrel {

// In GetFilterTable, before the target is loaded: ends in FatalError, naming
// the other build's file, if another build in this process runs the filter at
// target_path (compared without regard to case); otherwise this build holds
// the filter until it unloads.
void ClaimTarget(const char* target_path);

// DLL_PROCESS_DETACH: another build of the filter may load after this one.
void ReleaseTargetClaim();

}  // namespace tandrel
