#pragma once
// The copy tool's lines as its user can read them: a text of the catalogue
// (code page 932 for Japanese) with its {N} given by names in the system's
// ANSI code page, put together as UTF-16, then written to a console as such
// (WriteConsoleW: any console's code page shows it), or to a file or a pipe as
// bytes: code page 932 in Japanese, like the plug-in's log; else the
// console's code page, or the ANSI one without a console.
#include <string>
#include <vector>

#include "tools/copies/copy_texts.h"

namespace copies {

void ChooseToolLanguage(tandrel::Language language);
tandrel::Language ToolLanguage();

// The line's text, filled in; for the tests too.
std::wstring Line(Say id, const std::vector<std::string>& ansi_args = {});
// Writes it and a line end to standard output.
void PrintLine(Say id, const std::vector<std::string>& ansi_args = {});
// "not ready: " before another line's text.
void PrintNotReady(Say id, const std::vector<std::string>& ansi_args = {});

}  // namespace copies
