/*
 * Loads a filter file, asks it for its table and compares the table's texts with the build's
 * digests. The tests run from the most basic to the most specific, and the first that fails
 * decides the result.
 */
#include "tools/copies/filter_identity.h"

#include <windows.h>

#include <cstring>

#include "builds/build_parameters.h"
#include "host/host_records.h"
#include "pool/identity_digest.h"

namespace copies {

namespace {

std::string SystemReason(DWORD error) {
    char text[512] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                        text, sizeof text - 1, nullptr);
    std::string reason = length != 0 ? text : "";
    // System messages end with a line break, which would split the sentence this reason is put
    // into.
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
        reason.pop_back();
    return (reason.empty() ? "" : reason + " ") + "(error " + std::to_string(error) + ")";
}

// A null or empty text never matches, whatever the digest.
bool Matches(const char* text, uint32_t digest) {
    return text != nullptr && *text != '\0' && tandrel::IdentityDigest(text, std::strlen(text)) == digest;
}

}  // namespace

IdentityCheck CheckIdentity(const std::string& path) {
    using namespace tandrel;
    IdentityCheck check;
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        // The result keeps its default identity, CannotLoad.
        check.found = SystemReason(GetLastError());
        return check;
    }
    auto entry = reinterpret_cast<FilterTable*(__cdecl*)()>(
        reinterpret_cast<void*>(GetProcAddress(module, "GetFilterTable")));
    const FilterTable* table = entry != nullptr ? entry() : nullptr;
    if (table == nullptr) {
        check.identity = Identity::NotAFilter;
    } else if (!Matches(table->name, EXPECTED_NAME_DIGEST)) {
        check.identity = Identity::OtherName;
        // Copied into a std::string because the table's text belongs to the module, which is
        // unloaded before the result is returned.
        check.found = table->name != nullptr ? table->name : "";
    } else if ((table->flags & FLAG_HAS_EXTRA_TEXT) && !Matches(table->extra_text, EXPECTED_EXTRA_DIGEST)) {
        check.identity = Identity::OtherExtraText;
        check.found = table->extra_text != nullptr ? table->extra_text : "";
    } else {
        check.identity = Identity::ThisBuilds;
    }
    FreeLibrary(module);
    return check;
}

}  // namespace copies
