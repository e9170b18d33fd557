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

// "The numbered copy is not the same file as the filter's main DLL. / Old copies
// may be left from before the filter was updated. / main DLL's full path = /
// copy's full path = / Delete every numbered copy (<filter>-2.dll and so on),
// then run tandrel-<filter>-x<N>-copies.exe again."
constexpr char kCopyDiffersText[] =
    "\224\324\215\206\225t\202\253\202\314\203R\203s\201[\202\252\203t\203B\203\213\203^\226{"
    "\221\314\202\314DLL\202\306\223\257\202\266\203t\203@\203C\203\213\202\305\202\315\202\240"
    "\202\350\202\334\202\271\202\361\201B\n\203t\203B\203\213\203^\202\360\215X\220V\202\265"
    "\202\275\214\343\202\311\214\303\202\242\203R\203s\201[\202\252\216c\202\301\202\304\202"
    "\242\202\351\211\302\224\\\220\253\202\252\202\240\202\350\202\334\202\267\201B\n\203t\203B"
    "\203\213\203^\226{\221\314\202\314DLL\202\314\203t\203\213\203p\203X = %s\n\224\324\215\206"
    "\225t\202\253\202\314\203R\203s\201[\202\314\203t\203\213\203p\203X = %s\n\224\324\215\206"
    "\225t\202\253\202\314\203R\203s\201[(%s-2.dll \202\310\202\307)\202\360\202\267\202\327\202"
    "\304\215\355\217\234\202\265\202\304\202\251\202\347\201Atandrel-%s-x%d-copies.exe \202\360"
    "\202\340\202\244\210\352\223x\216\300\215s\202\265\202\304\202\255\202\276\202\263\202\242"
    "\201B";
static_assert(sizeof(kCopyDiffersText) - 1 == 301);

// "Another plug-in that uses the same main DLL of the filter is already loaded.
// / the other plug-in's full path = / the filter's main DLL's full path = /
// Only one plug-in can be used for a filter at a time. Move the one you do not
// use out of the folder."
constexpr char kOtherBuildText[] =
    "\223\257\202\266\203t\203B\203\213\203^\226{\221\314\202\314DLL\202\360\216g\202\244\225"
    "\312\202\314\203v\203\211\203O\203C\203\223\202\252\201A\202\267\202\305\202\311\223\307"
    "\215\236\202\334\202\352\202\304\202\242\202\334\202\267\201B\n\225\312\202\314\203v\203"
    "\211\203O\203C\203\223\202\314\203t\203\213\203p\203X = %s\n\203t\203B\203\213\203^\226{"
    "\221\314\202\314DLL\202\314\203t\203\213\203p\203X = %s\n1\202\302\202\314\203t\203B\203"
    "\213\203^\202\311\223\257\216\236\202\311\216g\202\246\202\351\203v\203\211\203O\203C\203"
    "\223\202\3151\202\302\202\276\202\257\202\305\202\267\201B\216g\202\355\202\310\202\242\225"
    "\373\202\314\203v\203\211\203O\203C\203\223\202\360\203t\203H\203\213\203_\202\251\202\347"
    "\210\332\202\265\202\304\202\255\202\276\202\263\202\242\201B";
static_assert(sizeof(kOtherBuildText) - 1 == 237);

}  // namespace tandrel
