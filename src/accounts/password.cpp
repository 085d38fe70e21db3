/*
 * Turns a password and a hexadecimal salt into the stored digest through OpenSSL's EVP_PBE_scrypt.
 * derive refuses an out-of-range password length before any work, while derive_unchecked skips
 * that check. Both decode the salt with unhex, run scrypt with the account parameters and return
 * the raw bytes as hexadecimal.
 */
#include "accounts/password.h"

#include <openssl/evp.h>

#include <stdexcept>

#include "base/crypto.h"
#include "base/refusal.h"
#include "base/text.h"

namespace tavrel::accounts {
namespace {

// OpenSSL refuses to use more than this; N = 16384, r = 8 needs 16 MiB and a little more.
constexpr std::uint64_t SCRYPT_MAX_MEMORY = 64ULL * 1024 * 1024;

// Gives the value of one hexadecimal digit in either case, or -1 for any other character, which
// unhex turns into an error.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes two digits per byte, high digit first: "a3" gives 10 << 4 | 3 = 163. An odd length or
// any non-hex character throws, and an empty text gives an empty salt.
std::string unhex(std::string_view text) {
    if (text.size() % 2 != 0) throw std::runtime_error("Sel de mot de passe illisible.");
    std::string out(text.size() / 2, '\0');
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = hex_value(text[2 * i]);
        const int lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) throw std::runtime_error("Sel de mot de passe illisible.");
        out[i] = static_cast<char>(hi << 4 | lo);
    }
    return out;
}

}  // namespace

std::string scrypt(std::string_view password, std::string_view salt, std::uint64_t n, std::uint64_t r, std::uint64_t p,
                   std::size_t length) {
    std::string out(length, '\0');
    // EVP_PBE_scrypt reads a null password pointer as "compute the memory needed only".
    static const char EMPTY = '\0';
    // An empty password or salt points at a one-byte static so the library never sees null. The
    // length passed stays zero, so the digest is still that of an empty input.
    const char* pass = password.empty() ? &EMPTY : password.data();
    const auto* salt_bytes = reinterpret_cast<const unsigned char*>(salt.empty() ? &EMPTY : salt.data());
    // The memory ceiling is passed explicitly. Parameters that need more memory, or that the
    // library otherwise rejects, make the call return something other than 1 and throw.
    if (EVP_PBE_scrypt(pass, password.size(), salt_bytes, salt.size(), n, r, p, SCRYPT_MAX_MEMORY,
                       reinterpret_cast<unsigned char*>(out.data()), out.size()) != 1)
        throw std::runtime_error("Le calcul scrypt a échoué.");
    return out;
}

bool password_length_ok(std::string_view password) {
    const std::size_t n = text::length(password);
    return n >= PASSWORD_MIN && n <= PASSWORD_MAX;
}

std::string derive_unchecked(std::string_view password, std::string_view salt_hex) {
    const std::string raw = scrypt(password, unhex(salt_hex), SCRYPT_N, SCRYPT_R, SCRYPT_P, DIGEST_BYTES);
    return crypto::hex(crypto::Bytes(raw.begin(), raw.end()));
}

std::string derive(std::string_view password, std::string_view salt_hex) {
    // The length check runs before scrypt, so a refused password costs no derivation.
    if (!password_length_ok(password)) throw Refusal("Mot de passe : entre 10 et 256 caractères.");
    return derive_unchecked(password, salt_hex);
}

}  // namespace tavrel::accounts
