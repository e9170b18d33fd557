// Loads a target filter DLL and prints what a build for it needs: its name,
// extra text, flags and the two identity digests, as lines for a builds/ file.
//
//   tandrel-digests.exe <path to the target's .dll>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/host_records.h"
#include "pool/identity_digest.h"

namespace {

std::string Hex(const char* s) {
    std::string out;
    for (; *s; ++s) {
        char byte[4];
        // Without the cast, a signed char holding 0xe9 would widen to ffffffe9, and the four-byte
        // buffer would keep just "fff".
        std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(*s));
        out += byte;
    }
    return out;
}

std::string Stem(std::string path) {
    // With no separator find_last_of gives npos, and npos + 1 wraps to 0, so a bare file name is
    // kept whole.
    path = path.substr(path.find_last_of("\\/") + 1);
    // Cuts at the first dot, not the last: blur.v2.dll gives blur. A name without a dot stays
    // whole.
    return path.substr(0, path.find('.'));
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tandrel;
    if (argc != 2) {
        std::printf("usage: %s <path to the target's .dll>\n", argv[0]);
        return 2;
    }
    // This runs the DLL's own entry point. The module is never freed here, so strings inside it
    // stay readable for the printing below.
    HMODULE module = LoadLibraryA(argv[1]);
    if (module == nullptr) {
        std::printf("cannot load %s (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    auto entry = reinterpret_cast<FilterTable*(__cdecl*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "GetFilterTable")));
    FilterTable* table = entry != nullptr ? entry() : nullptr;
    if (table == nullptr) {
        std::printf("%s is not a filter: no GetFilterTable, or it gives no table\n", argv[1]);
        return 1;
    }
    const char* name = table->name != nullptr ? table->name : "";
    const bool has_extra = (table->flags & FLAG_HAS_EXTRA_TEXT) != 0;
    // The flag decides, not the pointer: text set without the flag is ignored. The fallback to ""
    // keeps null away from strlen.
    const char* extra = has_extra && table->extra_text != nullptr ? table->extra_text : "";
    std::printf("# name: %s (bytes %s)\n", name, Hex(name).c_str());
    std::printf("# extra text: %s%s\n", extra, has_extra ? "" : " (not used: the flag is not set)");
    std::printf("# flags: 0x%08x\n", table->flags);
    if (*name == '\0') std::printf("# warning: the name is empty; the proxy refuses such copies\n");
    if (has_extra && *extra == '\0') std::printf("# warning: the extra text is empty; the proxy refuses such copies\n");
    std::printf("set(TARGET_NAME %s)\n", Stem(argv[1]).c_str());
    std::printf("set(EXPECTED_NAME_DIGEST 0x%08x)\n", IdentityDigest(name, std::strlen(name)));
    // Printed even when the extra text is not used; the digest then covers zero bytes.
    std::printf("set(EXPECTED_EXTRA_DIGEST 0x%08x)\n", IdentityDigest(extra, std::strlen(extra)));
    return 0;
}
