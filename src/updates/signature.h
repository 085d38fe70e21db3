#pragma once

// Ed25519 from OpenSSL: the program only verifies; signing and key making serve the
// publisher's commands of tavrel-tool.

#include <string>
#include <string_view>

namespace tavrel::updates {

struct KeyPair {
    std::string private_key;  // 32 raw bytes (the seed)
    std::string public_key;   // 32 raw bytes
};

KeyPair generate_key_pair();

// The 64-byte signature of `message`.
std::string sign(std::string_view private_key, std::string_view message);

// True when `signature` (64 bytes) is a valid signature of `message` under the
// 32-byte `public_key`; false for anything malformed.
bool verify(std::string_view public_key, std::string_view message, std::string_view signature);

// The private key as PKCS#8 PEM text (what `openssl pkey` reads), and back; the
// reading fails with a French sentence when the text holds no Ed25519 private key.
std::string private_key_pem(std::string_view private_key);
std::string private_key_from_pem(std::string_view pem);
std::string public_key_of(std::string_view private_key);

// Hexadecimal text to bytes; nothing when it is not hexadecimal of `bytes` bytes.
bool from_hex(std::string_view text, std::size_t bytes, std::string& out);

}  // namespace tavrel::updates
