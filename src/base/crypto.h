#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::crypto {

using Bytes = std::vector<std::uint8_t>;

std::string sha256_hex(std::string_view data);  // 64 lower-case hexadecimal characters

// SHA-256 fed piece by piece, so that a long text can be hashed as it is produced
// instead of being held whole in memory first.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::string_view bytes);
    // 64 lower-case hexadecimal characters; the hash is finished afterwards.
    std::string hex_digest();

private:
    struct Context;
    std::unique_ptr<Context> context_;
};
Bytes random_bytes(std::size_t count);  // from the system's secure source
std::string hex(const Bytes& bytes);

std::string base64_encode(std::string_view data);
// Strict: canonical padding, no white space, no other characters; nullopt otherwise.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tavrel::crypto
