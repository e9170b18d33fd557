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

// text with its {names} given: see FatalAdvice. A Japanese text's second
// bytes may be '{', so that characters are stepped over whole.
void AddExpanded(FixedText& out, const char* text, const char* file) {
    char plugin[MAX_PATH];
    if (!OwnFileName(plugin, sizeof plugin)) FixedText(plugin, sizeof plugin).Add(Say(Text::ThePlugin));
    while (*text != '\0') {
        if (Starts(text, "{file}")) {
            out.Add(file != nullptr ? PathFindFileNameA(file) : Say(Text::TheFile));
            text += 6;
        } else if (Starts(text, "{filter}")) {
            out.Add(TARGET_NAME);
            text += 8;
        } else if (Starts(text, "{copies}")) {
            char first[64];
            FixedText(first, sizeof first).Add(TARGET_NAME).Add("-2.dll");
            if (WORKER_COUNT > 2) {
                char last[64];
                FixedText(last, sizeof last).Add(TARGET_NAME).Add("-").Number(WORKER_COUNT).Add(".dll");
                FillText(out, Say(Text::CopyRange), {first, last});
            } else {
                out.Add(first);
            }
            text += 8;
        } else if (Starts(text, "{tool}")) {
            out.Add("tandrel-").Add(TARGET_NAME).Add("-x").Number(WORKER_COUNT).Add("-copies.exe");
            text += 6;
        } else if (Starts(text, "{plugin}")) {
            out.Add(plugin);
            text += 8;
        } else {
            const bool pair = Cp932Lead(static_cast<unsigned char>(text[0])) && text[1] != '\0';
            const char one[3] = {text[0], pair ? text[1] : '\0', '\0'};
            out.Add(one);
            text += pair ? 2 : 1;
        }
    }
}

// The block's room: two paths and the texts.
char block[4 * kTextBufferBytes + 2048];

}  // namespace

std::size_t FormatFatalBlock(int32_t code, const char* file, DWORD error, char* out, std::size_t size) {
    const FatalAdvice& advice = AdviceFor(code);
    FixedText text(out, size);
    AddBlockHeader(text, Say(Text::FatalTitle));
    char plugin[MAX_PATH];
    text.Line(Say(Text::FieldPlugin), OwnFileName(plugin, sizeof plugin) ? plugin : "-");
    text.Line(Say(Text::FieldCode), code);
    text.Line(Say(Text::FieldFile), file != nullptr ? file : Say(Text::Unknown));
    // A failure that set no error has no reason to give.
    const bool has_reason = advice.system_reason && error != ERROR_SUCCESS;
    char reason[kSystemTextBytes];
    if (has_reason) SystemErrorText(error, reason, sizeof reason);
    text.Line(Say(Text::FieldReason), has_reason ? reason : "-");
    text.Add(Say(Text::FieldMeaning)).Add(": ");
    AddExpanded(text, Say(advice.meaning), file);
    text.Add("\r\n").Add(Say(Text::FieldWhatToDo)).Add(": ");
    AddExpanded(text, Say(advice.what_to_do), file);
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
