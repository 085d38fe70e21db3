#pragma once

// Signed announcements: {"release": {...}, "signature": "<Base64>"}, where the
// signature is Ed25519 over the release's canonical compact text (keys sorted by code
// point at every level, "," and ":", non-ASCII as itself), rebuilt here from the
// parsed object, so that the member order and white space of the document do not
// matter.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"

namespace tavrel::updates {

inline constexpr std::size_t MAX_ANNOUNCEMENT_BYTES = 65'536;
inline constexpr std::int64_t MAX_INSTALLER_BYTES = 524'288'000;  // 500 MiB

// The bytes the publisher signs.
std::string signed_text(const json::Object& release);

// The checks on a release's own fields once its signature holds: `version`, `url`
// (https), `sha256` (64 lower-case hexadecimal characters), `size` (a JSON integer
// from 1 to 500 MiB). Refusal with the internal reason otherwise.
void check_release(const json::Object& release);

// The `release` object of an announcement signed by `public_key_hex` (64 hexadecimal
// characters; the built-in key by default). Refusal with an internal reason
// otherwise: these reasons are for the publisher's tool and the log, never the user.
json::Object verified_manifest(const json::Value& envelope, std::string_view public_key_hex);
json::Object verified_manifest(const json::Value& envelope);

// The announcement of `release` signed with the 32-byte private key (for the
// publisher's tool); the release is checked as the program will check it.
json::Object sign_release(const json::Object& release, std::string_view private_key);

}  // namespace tavrel::updates
