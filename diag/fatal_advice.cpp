#include "diag/fatal_advice.h"

#include "diag/fatal.h"

namespace tandrel {

namespace {

constexpr char kTellTheAuthor[] = "tell the author the code, with this block";
constexpr char kRemakeCopies[] = "delete {copies} and run {tool}";

const FatalAdvice kRows[] = {
    {FATAL_FRAME_READY_UNASKED, FatalSubject::Plugin, false,
     "a worker got a command it could not take: an error in Tandrel itself", kTellTheAuthor},
    {FATAL_UNKNOWN_COMMAND, FatalSubject::Plugin, false,
     "a worker got a command it could not take: an error in Tandrel itself", kTellTheAuthor},
    {FATAL_NOT_FRAME_READY, FatalSubject::Plugin, false,
     "a worker got a command it could not take: an error in Tandrel itself", kTellTheAuthor},
    {FATAL_BATCH_WAIT, FatalSubject::Plugin, true, "waiting for the workers failed", kTellTheAuthor},
    {FATAL_LOAD_FAILED, FatalSubject::Loading, true,
     "{file} could not be loaded, or read to compare a numbered copy with the filter",
     "if the system's reason is that it was not found: put the filter in the plug-in's folder as {filter}.dll "
     "and run {tool}; if another program holds it open, close that program; otherwise the file is damaged or made "
     "for another system: put a good {filter}.dll in its place, delete {copies} and run {tool}"},
    {FATAL_PATH_TOO_LONG, FatalSubject::Loading, false,
     "the path of the plug-in's folder is too long (2047 bytes or more with a file name)",
     "move the host's plug-in folder to a shorter path"},
    {FATAL_OWN_PATH, FatalSubject::Plugin, true, "the plug-in could not find its own path",
     "install it again; if it persists, tell the author the code"},
    {FATAL_COPY_INIT, FatalSubject::LoadedCopy, false,
     "{file}, a numbered copy of the filter, refused to start (its initialisation failed)",
     "the filter refuses to run more than once in a program, or lacks something it needs: Tandrel cannot be "
     "used with it; uninstall {plugin} (GUIDE.md, \"Uninstalling\")"},
    {FATAL_COPY_NAME, FatalSubject::LoadedCopy, false,
     "{file} is another filter than this build is for (its name differs, or it has none)",
     "delete {copies} and run {tool}; if it says {filter}.dll is another filter, use a build made for that "
     "filter"},
    {FATAL_COPY_EXTRA_TEXT, FatalSubject::LoadedCopy, false,
     "{file} is another version of the filter than this build is for (its extra text differs, or it has none)",
     "delete {copies} and run {tool}; if it says {filter}.dll is another version, use a build made for that "
     "version"},
    {FATAL_COPY_NO_ENTRY, FatalSubject::LoadedCopy, true,
     "{file} is not a filter (it has no GetFilterTable; a second guard behind 2384)", kRemakeCopies},
    {FATAL_COPY_NO_MODULE, FatalSubject::NextCopy, false, "{file} could not be had (a second guard behind 2286)",
     "put the filter in the plug-in's folder as {filter}.dll and run {tool}"},
    {FATAL_COPY_DIFFERS, FatalSubject::NextCopy, false,
     "{file} is not the same file as {filter}.dll, byte for byte: a copy left from an older version of the filter, "
     "or a damaged one",
     kRemakeCopies},
    {FATAL_TARGET_NULL_TABLE, FatalSubject::Target, false,
     "{file} gave no filter table: it is not a working filter",
     "put the filter itself in the plug-in's folder as {filter}.dll, then run {tool}"},
    {FATAL_TARGET_NO_ENTRY, FatalSubject::Target, true, "{file} is not a filter (it has no GetFilterTable)",
     "put the filter itself in the plug-in's folder as {filter}.dll, then run {tool}"},
    {FATAL_TARGET_NO_MODULE, FatalSubject::Target, false, "{file} could not be had (a second guard behind 2286)",
     "put the filter in the plug-in's folder as {filter}.dll and run {tool}"},
    {FATAL_SECOND_TABLE_CALL, FatalSubject::Plugin, false,
     "the host asked {plugin} for its filter table twice: it loaded the plug-in in a way Tandrel does not expect",
     "tell the author the code, with the host's name and version"},
    {FATAL_TARGET_IN_OTHER_BUILD, FatalSubject::Plugin, false,
     "another build for {filter}.dll is loaded in the host already (the box names its file): both would run the "
     "same filter's files",
     "keep one build of {filter} in the plug-in's folder: move the other tandrel-{filter}-x*.auf out, then start "
     "the host again"},
};

const FatalAdvice kUnexpected = {0, FatalSubject::Plugin, false, "an error Tandrel did not expect", kTellTheAuthor};

}  // namespace

const FatalAdvice& AdviceFor(int32_t code) {
    for (const FatalAdvice& row : kRows)
        if (row.code == code) return row;
    return kUnexpected;
}

const FatalAdvice* AdviceRows(int* count) {
    *count = static_cast<int>(sizeof kRows / sizeof kRows[0]);
    return kRows;
}

}  // namespace tandrel
