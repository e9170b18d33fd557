#pragma once
// The host's account of a session: one line per event, LF only, byte exact.
#include <string>

namespace refhost {

void OpenReport(const std::string& path);  // empty: standard output
void ReportLine(const char* format, ...);
void Progress(int done, int total);        // standard error, for people

}  // namespace refhost
