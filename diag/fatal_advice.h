#pragma once
// For each fatal code: which file it is about, whether the system gave a
// reason, what it means and what to do, in the user's guide's words (English),
// for the block the log gets. GUIDE.md, "When something is wrong", and the
// shipped guides (packaging/README-*.txt.in, section 3) say the same.
#include <cstdint>

namespace tandrel {

enum class FatalSubject {
    Plugin,      // this plug-in itself
    Target,      // <filter>.dll
    LoadedCopy,  // the numbered copy being set up, already loaded
    NextCopy,    // the numbered copy being set up, not loaded yet
    Loading,     // the file being loaded: the filter before it is loaded, then the next copy
};

struct FatalAdvice {
    int32_t code;
    FatalSubject subject;
    bool system_reason;  // a system call failed: its error says why
    // {file} is the file's name, {filter} the filter's, {copies} its numbered
    // copies, {tool} the copy tool and {plugin} this plug-in.
    const char* meaning;
    const char* what_to_do;
};

// The row of code; a row for an error not expected for any other.
const FatalAdvice& AdviceFor(int32_t code);

// Every code's row, for the tests and the guide.
const FatalAdvice* AdviceRows(int* count);

}  // namespace tandrel
