#include "diag/fatal_advice.h"

#include "diag/fatal.h"

namespace tandrel {

namespace {

const FatalAdvice kRows[] = {
    {FATAL_FRAME_READY_UNASKED, FatalSubject::Plugin, false, Text::MeaningCommand, Text::DoTellAuthor},
    {FATAL_UNKNOWN_COMMAND, FatalSubject::Plugin, false, Text::MeaningCommand, Text::DoTellAuthor},
    {FATAL_NOT_FRAME_READY, FatalSubject::Plugin, false, Text::MeaningCommand, Text::DoTellAuthor},
    {FATAL_BATCH_WAIT, FatalSubject::Plugin, true, Text::MeaningBatchWait, Text::DoTellAuthor},
    {FATAL_LOAD_FAILED, FatalSubject::Loading, true, Text::MeaningLoadFailed, Text::DoLoadFailed},
    {FATAL_PATH_TOO_LONG, FatalSubject::Loading, false, Text::MeaningPathTooLong, Text::DoPathTooLong},
    {FATAL_OWN_PATH, FatalSubject::Plugin, true, Text::MeaningOwnPath, Text::DoOwnPath},
    {FATAL_COPY_INIT, FatalSubject::LoadedCopy, false, Text::MeaningCopyInit, Text::DoCopyInit},
    {FATAL_COPY_NAME, FatalSubject::LoadedCopy, false, Text::MeaningCopyName, Text::DoCopyName},
    {FATAL_COPY_EXTRA_TEXT, FatalSubject::LoadedCopy, false, Text::MeaningCopyExtraText, Text::DoCopyExtraText},
    {FATAL_COPY_NO_ENTRY, FatalSubject::LoadedCopy, true, Text::MeaningCopyNoEntry, Text::DoRemakeCopies},
    {FATAL_COPY_NO_MODULE, FatalSubject::NextCopy, false, Text::MeaningCopyNoModule, Text::DoPutFilter},
    {FATAL_COPY_DIFFERS, FatalSubject::NextCopy, false, Text::MeaningCopyDiffers, Text::DoRemakeCopies},
    {FATAL_TARGET_NULL_TABLE, FatalSubject::Target, false, Text::MeaningTargetNullTable, Text::DoPutFilterItself},
    {FATAL_TARGET_NO_ENTRY, FatalSubject::Target, true, Text::MeaningTargetNoEntry, Text::DoPutFilterItself},
    {FATAL_TARGET_NO_MODULE, FatalSubject::Target, false, Text::MeaningTargetNoModule, Text::DoPutFilter},
    {FATAL_SECOND_TABLE_CALL, FatalSubject::Plugin, false, Text::MeaningSecondTableCall, Text::DoSecondTableCall},
    {FATAL_TARGET_IN_OTHER_BUILD, FatalSubject::Plugin, false, Text::MeaningOtherBuild, Text::DoOtherBuild},
};

const FatalAdvice kUnexpected = {0, FatalSubject::Plugin, false, Text::MeaningUnexpected, Text::DoTellAuthor};

}  // namespace

// The reference is to static data and stays valid after the call. A plain search from the top is
// enough for a short table that is read once, on the way out of the process.
const FatalAdvice& AdviceFor(int32_t code) {
    for (const FatalAdvice& row : kRows)
        if (row.code == code) return row;
    return kUnexpected;
}

// count must not be null. The row for unexpected errors is not among those returned, so a caller
// that lists the codes does not meet its 0.
const FatalAdvice* AdviceRows(int* count) {
    *count = static_cast<int>(sizeof kRows / sizeof kRows[0]);
    return kRows;
}

}  // namespace tandrel
