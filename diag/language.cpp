#include "diag/language.h"

#include <windows.h>

#include <initializer_list>

namespace tandrel {

namespace {

// -1 until chosen; else a Language. Written by the host thread (when the
// settings file is read), read by any thread; each access is one interlocked
// operation, so that a reader sees either value whole.
volatile LONG chosen = -1;

bool Same(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

}  // namespace

Language SystemLanguage() {
    const bool japanese = PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_JAPANESE || GetACP() == 932;
    return japanese ? Language::Japanese : Language::English;
}

Language UserLanguage() {
    const LONG value = InterlockedCompareExchange(&chosen, -1, -1);
    return value < 0 ? SystemLanguage() : static_cast<Language>(value);
}

void ChooseLanguage(Language language) { InterlockedExchange(&chosen, static_cast<LONG>(language)); }

bool ParseLanguage(const char* word, Language* language) {
    for (const char* ja : {"ja", "jp", "japanese"})
        if (Same(word, ja)) {
            *language = Language::Japanese;
            return true;
        }
    for (const char* en : {"en", "english"})
        if (Same(word, en)) {
            *language = Language::English;
            return true;
        }
    return false;
}

}  // namespace tandrel
