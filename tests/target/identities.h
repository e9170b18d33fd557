#pragma once
// The texts the stand-in targets carry (code page 932 bytes), by target name.
#include <cstring>

namespace test_target {

struct Identity {
    const char* target;
    const char* name;
    const char* extra_text;
};

// kelvra: "multiplexing test", "for trials"; dunmoss: "colour correction";
// pyrtane: "noise removal".
constexpr Identity kIdentities[] = {
    {"kelvra", "kelvra \221\275\217d\211\273\203e\203X\203g", "kelvra version 1.0 \216\216\214\261\227p"},
    {"dunmoss", "dunmoss \220F\222\262\225\342\220\263", "dunmoss 2.1 \216\216\214\261\227p"},
    {"pyrtane", "pyrtane \203m\203C\203Y\217\234\213\216", "pyrtane rev.7 \216\216\214\261\227p"},
};

inline const Identity* FindIdentity(const char* target) {
    for (const Identity& identity : kIdentities)
        if (std::strcmp(identity.target, target) == 0) return &identity;
    return nullptr;
}

}  // namespace test_target
