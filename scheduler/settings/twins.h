#pragma once
// The settings file's text as the reader takes it: without a UTF-8 byte-order
// mark, and with full-width ASCII (＝ U+FF1D, １, Ａ, ｂ...) and the
// ideographic space U+3000, easy slips with a Japanese input method, as their
// ASCII twins. A file with a byte-order mark, or one that is valid UTF-8 and
// not ASCII alone, is UTF-8; any other is code page 932 (Notepad's ANSI on a
// Japanese system). Every other character is left as it was.
#include <string>

namespace tandrel {

std::string AsciiTwins(const std::string& bytes);

}  // namespace tandrel
