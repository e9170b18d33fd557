#pragma once
// Whether a filter file is the one this build runs: the same test the
// plug-in makes of every numbered copy (its name and extra text against the
// build's digests), made here before any copy exists.
#include <string>

namespace copies {

enum class Identity { ThisBuilds, CannotLoad, NotAFilter, OtherName, OtherExtraText };

struct IdentityCheck {
    Identity identity = Identity::CannotLoad;
    // The system's reason for CannotLoad; the name or extra text found for the others.
    std::string found;
};

IdentityCheck CheckIdentity(const std::string& path);

}  // namespace copies
