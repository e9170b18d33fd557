#pragma once
// The language Tandrel speaks to its user in: Japanese where the user's
// interface language is Japanese or the system's ANSI code page is 932,
// English elsewhere; [report] language= in the settings file decides over
// both. Japanese text is code page 932 bytes.
//
// Threads: chosen once on the host thread when the settings file has been
// read, before any work is handed out; read by any thread (a worker's fatal
// error among them) through one interlocked value, without the heap.
namespace tandrel {

enum class Language { English = 0, Japanese = 1 };

// What the system says, asked each time: two questions, neither uses the heap.
Language SystemLanguage();

// The language chosen, or the system's until one is.
Language UserLanguage();
void ChooseLanguage(Language language);

// "ja", "jp", "japanese", "en", "english" (lower case, as the settings reader
// gives them); false for any other.
bool ParseLanguage(const char* word, Language* language);

}  // namespace tandrel
