#pragma once
// The host's account of a session: one line per event, LF only, byte exact.
#include <windows.h>

#include <string>

namespace refhost {

void OpenReport(const std::string& path);  // empty: standard output
void ReportLine(const char* format, ...);
void Progress(int done, int total);        // standard error, for people
// From now on a fault no one handles, on any thread, is reported (its code,
// for an access its kind and address, and whether it was the host's thread)
// and ends the process with its code, without a debugger.
void ReportFaults(DWORD host_thread);

}  // namespace refhost
