#pragma once
// The session report: with [report] file=1 in the settings file, a short block
// appended to <plug-in name>.log beside the plug-in when the session ends.
// Without it, a shorter block about the settings file alone, when there is
// something the user must learn of it: a line not understood, a file not read,
// a file that looks meant to be it, a file beside the plug-in the host
// should not find there. In the language chosen (diag/language.h).
//
// Threads: host thread only, like the counters it reads. The block is made
// without the heap or the C runtime, so that it can also be written while the
// process ends (entry/entry.cpp says when that is done).
#include <cstddef>
#include <string>

#include "diag/session_counters.h"

namespace tandrel {

// Once, when the settings file has been read: whether a report is wanted, the
// schedule in use ("ahead") and whether frames computed ahead are checked.
void PrepareSessionReport(bool wanted, const char* schedule, bool check);
// A line of the settings file that was not understood, and what holds in its place.
void AddSettingsProblem(int line, const std::string& text, const std::string& what);
// What became of the settings file ("tandrel-kelvra-x4.ini, read"), and
// whether that alone is worth a block when no report is wanted.
void NoteSettingsFile(const std::string& state, bool worth_telling);
// A file beside the plug-in that looks meant as the settings file.
void AddSettingsNearMiss(const std::string& name, const std::string& what);
// A file beside the plug-in that changes what the host loads; worth a block
// without a report, as a line not understood is.
void AddFolderNote(const std::string& note);

// The block for counters, terminated; returns its length without the terminator.
std::size_t FormatSessionReport(const SessionCounters& counters, char* out, std::size_t size);

// The block about the settings file alone, terminated; returns its length.
std::size_t FormatSettingsBlock(char* out, std::size_t size);

// Appends the block for session_counters, once, and writes the trace if one
// was wanted (diag/run_trace.h); without a report wanted, the
// settings block if it is worth telling. Nothing if it was written already,
// or if the file cannot be written: then the file is left as it was.
void WriteSessionReport();

}  // namespace tandrel
