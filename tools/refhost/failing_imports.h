#pragma once
// Imports of the module made to fail, as a system short of memory or
// handles would: every call, the K-th and every later one, or the K-th to
// the L-th (memory that comes back). A call that does not fail is the
// system's own.
#include <windows.h>

#include <string>

namespace refhost {

// FUNCTION, FUNCTION@K or FUNCTION@K-L; false if it is none of them or the
// function was given before.
bool ArmFailure(const std::string& text);
bool AnyFailureArmed();

// Every work item the module queues to the system's pool starts MS late, as
// on a busy system; the item runs from the host's own code until then. A
// module loaded again is patched again.
void DelayPoolItems(DWORD ms);

// Patches the module's imports of every armed function. Made while the
// module is mapped and before its entry point runs, so that the calls of its
// own loading count; again on each load, the counts going on.
void PatchFailingImports(HMODULE module);

// "calls FUNCTION=N failed=M" for every armed function, in the order given.
void ReportFailedCalls();

}  // namespace refhost
