#pragma once
// What the plug-in writes for its user, one row an id, in English and in
// Japanese (code page 932 bytes), the language chosen once (diag/language.h).
// {1} to {9} in a text are filled in by FillText; a Japanese text may give
// them in another order. The error box's texts are not here: they stay as
// diag/messages.h has them, in every language.
#include <initializer_list>
#include <string>
#include <vector>

#include "diag/fixed_text.h"
#include "diag/language.h"

namespace tandrel {

enum class Text {
    // The log's block for a fatal error.
    FatalTitle, FieldPlugin, FieldCode, FieldFile, FieldReason, FieldMeaning, FieldWhatToDo,
    Unknown, TheFile, ThePlugin, CopyRange,
    MeaningCommand, DoTellAuthor, MeaningBatchWait,
    MeaningLoadFailed, DoLoadFailed, MeaningPathTooLong, DoPathTooLong, MeaningOwnPath, DoOwnPath,
    MeaningCopyInit, DoCopyInit, MeaningCopyName, DoCopyName, MeaningCopyExtraText, DoCopyExtraText,
    MeaningCopyNoEntry, DoRemakeCopies, MeaningCopyNoModule, DoPutFilter, MeaningCopyDiffers,
    MeaningTargetNullTable, DoPutFilterItself, MeaningTargetNoEntry, MeaningTargetNoModule,
    MeaningSecondTableCall, DoSecondTableCall, MeaningOtherBuild, DoOtherBuild, MeaningUnexpected,
    // The session report and the block about the settings file.
    ReportTitle, SettingsTitle, FieldFilter, FieldWorkers, FieldSchedule, FieldCheck, On, Off,
    FieldSettingsFile, FieldLinesNotUnderstood, ProblemLine, MoreProblems, FolderNoteLine,
    FieldFramesAsked, FieldServedAhead, FieldServedAgain, FieldComputedOnCall, FieldFailed,
    FieldComputedBy, DroppedSettings, DroppedInputs, DroppedLeftBehind, DroppedOther, FieldFailedChecks,
    FieldRests, FieldSlowerForMemory, FieldWorkersNotStarted, FieldGivenBackForHost, FieldMemoryBudget, BudgetAsSet, BudgetDefault, MemoryHeldMost,
    FieldLimitedForMemory, Nothing, Separator, CutNothingAhead, CutServed, CutKeeps, CutWindow, CutBuffers,
    CutCopies, FieldLimitedForCache, CacheNothingAhead, CacheLimit, FilterTime, HostTime, HostWait, HostThreadParts, PartFetch,
    PartCheck, PartCopy, PartHandOver, PartWaiting, PartFilter, CopiesWaiting, ServedAheadCost,
    CopiedByWorker, WallTime, Speedup, WallSpeedup,
    // What became of the settings file, and of the folder.
    SettingsRead, SettingsMissing, SettingsUtf16, SettingsUnreadable, TheSettingsFile, NearMissNote,
    DirectFilterBeside,
    // Lines of the settings file not understood.
    BrokenHeader, UnknownSection, SectionHint, OutsideSection, BelongsUnder, NotKeyValue, NotMode, ValueHint,
    NotASwitch, NotMegabytes, NotLanguage, UnknownKey, KeyHint, KeyElsewhereHint, InForce, DefaultBudgetInForce,
    SystemLanguageInForce,
    Count
};

// The text of id in the language chosen.
const char* Say(Text id);
const char* SayIn(Language language, Text id);

// Whether c begins a two-byte character of code page 932.
inline bool Cp932Lead(unsigned char c) { return (c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc); }

// text with {N} given as args[N-1] ("" for one not given). Neither the heap
// nor the C runtime: the fatal block is made so.
FixedText& FillText(FixedText& out, const char* text, std::initializer_list<const char*> args = {});
// The same into a string, for the paths that may use the heap.
std::string FilledText(const char* text, const std::vector<std::string>& args = {});

}  // namespace tandrel
