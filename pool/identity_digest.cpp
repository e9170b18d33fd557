#include "pool/identity_digest.h"

namespace tandrel {

uint32_t IdentityDigest(const char* s, std::size_t length) {
    uint32_t acc = 0;
    for (std::size_t i = 0; i < length; ++i) {
        // Bytes of 0x80 and more count as negative, as the digests were made.
        acc += static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(s[i])));
        acc = (acc << kDigestRotation) | (acc >> (32 - kDigestRotation));
    }
    return acc;
}

}  // namespace tandrel
