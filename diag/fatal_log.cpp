/*
 * Composes the log entry for a fatal error and appends it to the plug-in's log. WriteFatalBlock
 * finds the log's path, has FormatFatalBlock fill the static block, and passes that to
 * AppendToLog. The block is shared and has no lock, so only one thread may write at a time;
 * FatalError sees to this by letting a single thread through.
 */
#include "diag/fatal_log.h"

#include <shlwapi.h>

#include "builds/build_parameters.h"
#include "diag/fatal.h"
#include "diag/fatal_advice.h"
#include "diag/own_log.h"
#include "diag/own_path.h"

namespace tandrel {

namespace {

// If text ends first, its final zero differs from the next character of word, so nothing past the
// end is read.
bool Starts(const char* text, const char* word) {
    while (*word != '\0')
        if (*text++ != *word++) return false;
    return true;
}

// text with its {names} given: see FatalAdvice.
void AddExpanded(FixedText& out, const char* text, const char* file) {
    char plugin[MAX_PATH];
    if (!OwnFileName(plugin, sizeof plugin)) FixedText(plugin, sizeof plugin).Add("the plug-in");
    while (*text != '\0') {
        if (Starts(text, "{file}")) {
            out.Add(file != nullptr ? PathFindFileNameA(file) : "the file");
            text += 6;
        } else if (Starts(text, "{filter}")) {
            out.Add(TARGET_NAME);
            text += 8;
        } else if (Starts(text, "{copies}")) {
            // Copies are numbered from 2: two workers give only "-2.dll", four give "-2.dll to"
            // and then "-4.dll".
            out.Add(TARGET_NAME).Add("-2.dll");
            if (WORKER_COUNT > 2) out.Add(" to ").Add(TARGET_NAME).Add("-").Number(WORKER_COUNT).Add(".dll");
            text += 8;
        } else if (Starts(text, "{tool}")) {
            out.Add("tandrel-").Add(TARGET_NAME).Add("-x").Number(WORKER_COUNT).Add("-copies.exe");
            text += 6;
        } else if (Starts(text, "{plugin}")) {
            out.Add(plugin);
            text += 8;
        } else {
            // Add takes a string, so a single character goes in as one of length 1.
            const char one[2] = {*text++, '\0'};
            out.Add(one);
        }
    }
}

// The block's room: two paths and the texts.
char block[4 * kTextBufferBytes + 2048];

}  // namespace

std::size_t FormatFatalBlock(int32_t code, const char* file, DWORD error, char* out, std::size_t size) {
    const FatalAdvice& advice = AdviceFor(code);
    FixedText text(out, size);
    AddBlockHeader(text, "fatal error");
    char plugin[MAX_PATH];
    text.Line("plug-in", OwnFileName(plugin, sizeof plugin) ? plugin : "-");
    text.Line("code", code);
    text.Line("file", file != nullptr ? file : "unknown");
    // A failure that set no error has no reason to give.
    const bool has_reason = advice.system_reason && error != ERROR_SUCCESS;
    char reason[kSystemTextBytes];
    if (has_reason) SystemErrorText(error, reason, sizeof reason);
    text.Line("system's reason", has_reason ? reason : "-");
    text.Add("what it means: ");
    AddExpanded(text, advice.meaning, file);
    text.Add("\r\nwhat to do: ");
    AddExpanded(text, advice.what_to_do, file);
    text.Add("\r\n\r\n");
    return text.length();
}

bool WriteFatalBlock(int32_t code, const char* file, DWORD error, char* log_path, std::size_t size) {
    if (!OwnSiblingPath(".log", log_path, size)) {
        // FatalError takes an empty path to mean that the log's place is unknown. When only the
        // append fails the path stays, so the box can still name the log.
        log_path[0] = '\0';
        return false;
    }
    const std::size_t length = FormatFatalBlock(code, file, error, block, sizeof block);
    return AppendToLog(log_path, block, length);
}

}  // namespace tandrel
