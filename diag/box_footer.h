#pragma once
// The lines every fatal box ends with: the file it is about and the log that
// says what it means and what to do. Code page 932 bytes, as in messages.h.

namespace tandrel {

// "File concerned = %s"
constexpr char kBoxFileText[] =
    "\221\316\217\333\202\314\203t\203@\203C\203\213 = %s\n";
static_assert(sizeof(kBoxFileText) - 1 == 20);

// "Log with the explanation and what to do = %s"
constexpr char kBoxLogText[] =
    "\220\340\226\276\202\306\221\316\217\210\226@\202\314\203\215\203O = %s\n";
static_assert(sizeof(kBoxLogText) - 1 == 24);

// The same, "(could not be written)"
constexpr char kBoxLogUnwrittenText[] =
    "\220\340\226\276\202\306\221\316\217\210\226@\202\314\203\215\203O = %s (\217\221\202\253"
    "\215\236\202\337\202\334\202\271\202\361\202\305\202\265\202\275)\n";
static_assert(sizeof(kBoxLogUnwrittenText) - 1 == 47);

// "(unknown)", for a file or log whose path cannot be had
constexpr char kBoxUnknownFile[] = "(\225s\226\276)";
static_assert(sizeof(kBoxUnknownFile) - 1 == 6);

}  // namespace tandrel
