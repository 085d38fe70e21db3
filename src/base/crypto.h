#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::crypto {

using Bytes = std::vector<std::uint8_t>;

std::string sha256_hex(std::string_view data);  // 64 lower-case hexadecimal characters
Bytes random_bytes(std::size_t count);          // from the system's secure source
std::string hex(const Bytes& bytes);

std::string base64_encode(std::string_view data);
// Strict: canonical padding, no white space, no other characters; nullopt otherwise.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tavrel::crypto
