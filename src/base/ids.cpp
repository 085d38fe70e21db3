/*
 * Builds a random version-4 UUID from 16 random bytes, setting the version and variant bits before
 * formatting them as hex.
 */
#include "base/ids.h"

#include "base/crypto.h"

namespace tavrel {

std::string uuid4() {
    auto bytes = crypto::random_bytes(16);
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    const std::string h = crypto::hex(bytes);
    // The 32 hex digits are grouped 8-4-4-4-12 with four dashes, giving 36 characters.
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

}  // namespace tavrel
