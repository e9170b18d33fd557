#pragma once
// The digest that tells a numbered copy of the expected filter from any other.
#include <cstddef>
#include <cstdint>

namespace tandrel {

constexpr unsigned kDigestRotation = 5;

uint32_t IdentityDigest(const char* s, std::size_t length);

}  // namespace tandrel
