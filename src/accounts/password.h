#pragma once

// Password digests: scrypt (RFC 7914) from OpenSSL with the account parameters.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrel::accounts {

// 16 MiB of memory and one noticeable pause per derivation: the price of every sign-in.
inline constexpr std::uint64_t SCRYPT_N = 16384;
inline constexpr std::uint64_t SCRYPT_R = 8;
inline constexpr std::uint64_t SCRYPT_P = 1;
inline constexpr std::size_t DIGEST_BYTES = 64;

inline constexpr std::size_t PASSWORD_MIN = 10;
inline constexpr std::size_t PASSWORD_MAX = 256;

// The raw scrypt output of `length` bytes. Throws std::runtime_error when the
// parameters are refused.
std::string scrypt(std::string_view password, std::string_view salt, std::uint64_t n, std::uint64_t r, std::uint64_t p,
                   std::size_t length);

// True when the password has 10 to 256 code points.
bool password_length_ok(std::string_view password);

// The stored digest of `password` with the 32-hexadecimal-character `salt_hex`: 128
// lower-case hexadecimal characters. Refusal when the password's length is outside
// 10 to 256 code points.
std::string derive(std::string_view password, std::string_view salt_hex);

// scrypt without the length check, for sign-in, which pays one derivation whatever
// the password so that its time says nothing about it.
std::string derive_unchecked(std::string_view password, std::string_view salt_hex);

}  // namespace tavrel::accounts
