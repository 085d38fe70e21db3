/*
 * Wraps OpenSSL for SHA-256 and for random bytes, and adds self-contained hexadecimal and base64
 * helpers. Every SHA-256 failure goes through digest_failed, so callers see one French
 * runtime_error. Sha256 keeps an OpenSSL digest context behind a private Context for hashing piece
 * by piece. The base64 encoder and decoder share one alphabet, and the decoder reads it through a
 * table built at compile time.
 */
#include "base/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>

namespace tavrel::crypto {

// Each byte gives two digits, high nibble first, so 0xA7 becomes "a7" and an empty input gives "".
std::string hex(const Bytes& bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes) {
        out.push_back(DIGITS[b >> 4]);
        out.push_back(DIGITS[b & 0x0F]);
    }
    return out;
}

namespace {
[[noreturn]] void digest_failed() {
    throw std::runtime_error("Le calcul de l’empreinte SHA-256 a échoué.");
}
}  // namespace

std::string sha256_hex(std::string_view data) {
    Bytes digest(32);
    unsigned int size = 0;
    // The reported length is checked along with the return code, so a digest that is not 32 bytes
    // is also treated as failure.
    if (EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1 || size != 32)
        digest_failed();
    return hex(digest);
}

// Context owns the OpenSSL digest context and frees it when it is destroyed. EVP_MD_CTX_new may
// give null, which the Sha256 constructor checks.
struct Sha256::Context {
    EVP_MD_CTX* digest = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(digest); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    // context_ is already built when this body throws, so its destructor frees whatever context
    // was allocated.
    if (context_->digest == nullptr || EVP_DigestInit_ex(context_->digest, EVP_sha256(), nullptr) != 1) digest_failed();
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    // Empty pieces are skipped without calling OpenSSL.
    if (!bytes.empty() && EVP_DigestUpdate(context_->digest, bytes.data(), bytes.size()) != 1) digest_failed();
}

std::string Sha256::hex_digest() {
    Bytes digest(32);
    unsigned int size = 0;
    // After EVP_DigestFinal_ex the context has been finalised. The 32-byte length check works as
    // in sha256_hex.
    if (EVP_DigestFinal_ex(context_->digest, digest.data(), &size) != 1 || size != digest.size()) digest_failed();
    return hex(digest);
}

Bytes random_bytes(std::size_t count) {
    Bytes out(count);
    // A count of 0 returns an empty vector without calling RAND_bytes.
    if (count > 0 && RAND_bytes(out.data(), static_cast<int>(count)) != 1)
        throw std::runtime_error("La source d’aléa du système est indisponible.");
    return out;
}

namespace {
constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Characters outside the alphabet map to -1, which base64_decode takes as invalid input. '=' is
// also outside the alphabet, so it is rejected anywhere in the body.
constexpr std::array<signed char, 256> decoding_table() {
    std::array<signed char, 256> table{};
    for (auto& t : table) t = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<signed char>(i);
    return table;
}
constexpr auto DECODE = decoding_table();
}  // namespace

std::string base64_encode(std::string_view data) {
    std::string out;
    // Output is four characters for each started group of three bytes. For example, 4 bytes give
    // (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((data.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Only whole three-byte groups are taken here. One or two leftover bytes are handled after the
    // loop.
    for (; i + 2 < data.size(); i += 3) {
        const std::uint32_t n = (static_cast<unsigned char>(data[i]) << 16) |
                                (static_cast<unsigned char>(data[i + 1]) << 8) |
                                static_cast<unsigned char>(data[i + 2]);
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        out += ALPHABET[(n >> 6) & 63];
        out += ALPHABET[n & 63];
    }
    const std::size_t rest = data.size() - i;
    if (rest > 0) {
        std::uint32_t n = static_cast<unsigned char>(data[i]) << 16;
        if (rest == 2) n |= static_cast<unsigned char>(data[i + 1]) << 8;
        out += ALPHABET[(n >> 18) & 63];
        out += ALPHABET[(n >> 12) & 63];
        // One leftover byte gives two characters and "==", and two leftover bytes give three
        // characters and "=". For example, "M" becomes "TQ==".
        out += rest == 2 ? ALPHABET[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    // Only the alphabet, then at most two closing '=' making a whole number of quads.
    if (text.size() % 4 != 0) return std::nullopt;
    // At most two trailing '=' are counted as padding. A third one stays in the body and is
    // rejected there as a character outside the alphabet.
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    const std::string_view body = text.substr(0, text.size() - padding);
    std::string out;
    out.reserve(body.size() * 3 / 4);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : body) {
        // Each character adds 6 bits, and a byte is emitted whenever 8 or more are pending.
        // Tracing "TQ==": T=19, Q=16, acc=1232 with 12 bits, so one byte (1232 >> 4) & 0xFF = 77 =
        // 'M' is emitted and 4 bits are left over.
        const int v = DECODE[static_cast<unsigned char>(c)];
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // Leftover bits under 8 are dropped. An empty input returns an empty string, not nullopt.
    return out;
}

}  // namespace tavrel::crypto
