#pragma once
// Message texts as the user sees them, stored as code page 932 bytes; "\n" is a
// single line feed.

namespace tandrel {

constexpr char VERSION_TAG[] = "004";
constexpr char kFallbackCaption[] = "Mervane_for_XXXX";

// "An unexpected error was detected ... [ tag - code ] <- please tell the author this number."
constexpr char kUnexpectedErrorText[] =
    "\221z\222\350\212O\202\314\203G\203\211\201[\202\360\214\237\217o\202\265\202\334\202\265"
    "\202\275\201B\n\217\210\227\235\202\360\221\261\215s\202\305\202\253\202\310\202\242\202"
    "\314\202\305\213\255\220\247\217I\227\271\202\265\202\334\202\267\201B\n\n[ %s - %d ] "
    "\201\251 \202\261\202\314\220\224\216\232\202\360\215\354\216\322\202\311\222m\202\347\202"
    "\271\202\304\202\255\202\276\202\263\202\242\201B\n\n";
static_assert(sizeof(kUnexpectedErrorText) - 1 == 122);

// "An error was detected ... [ tag - code ] detail"
constexpr char kErrorWithDetailText[] =
    "\203G\203\211\201[\202\360\214\237\217o\202\265\202\334\202\265\202\275\201B\n\217\210\227"
    "\235\202\360\221\261\215s\202\305\202\253\202\310\202\242\202\314\202\305\213\255\220\247"
    "\217I\227\271\202\265\202\334\202\267\201B\n\n[ %s - %d ] %s\n\n";
static_assert(sizeof(kErrorWithDetailText) - 1 == 79);

// "The filter's main DLL cannot be loaded. / file name = / full path = / error code ="
constexpr char kLoadFailureText[] =
    "\203t\203B\203\213\203^\226{\221\314\202\314DLL\202\360\223\307\215\236\202\337\202\334\202"
    "\271\202\361\201B\n\221\316\217\333\202\314DLL\202\314\203t\203@\203C\203\213\226\274 = %s"
    "\n\221\316\217\333\202\314DLL\202\314\203t\203\213\203p\203X = %s\n\203G\203\211\201[\203R"
    "\201[\203h = %s";
static_assert(sizeof(kLoadFailureText) - 1 == 103);

}  // namespace tandrel
