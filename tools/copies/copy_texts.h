#pragma once
// What the copy tool prints, one row an id, in English and in Japanese (code
// page 932 bytes); {1} to {9} are filled in by tools/copies/console_text.h.
#include "diag/language.h"

namespace copies {

enum class Say {
    Usage, FolderGiven, FolderCurrent, FolderOwn, NotReady, NothingChanged, NotAFolder, PluginMissing, AufNoDll,
    NoFilter, NoFilterInPackage, AufBeside, OtherBuild, PathTooLong, CannotLoad, NotAFilter, OtherName,
    OtherVersion, CannotRead, Kept, Refused, RefusedInWay, CouldNotCreate, Created, Ready, PressEnter, Count
};

const char* CopyText(tandrel::Language language, Say id);

}  // namespace copies
