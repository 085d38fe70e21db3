/*
 * Wraps OpenSSL's EVP interface for Ed25519 keys held as raw 32-byte strings. Keys enter OpenSSL
 * through private_key or EVP_PKEY_new_raw_public_key and leave through raw_of. Each handle is
 * owned by a unique_ptr with its matching free function, so every return and throw releases it.
 * sign and verify work on whole messages in one call. The PEM functions and from_hex convert
 * between the publisher's files or hexadecimal text and the raw form.
 */
#include "updates/signature.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>

#include "base/refusal.h"

namespace tavrel::updates {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Context = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// Reinterprets the characters as the unsigned bytes OpenSSL expects. Nothing is copied, so the
// view's data must outlive the call.
const unsigned char* bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// The length is checked first, so any size other than 32 gets the same message as a key OpenSSL
// rejects.
Key private_key(std::string_view raw) {
    if (raw.size() != 32) throw std::runtime_error("Clé privée Ed25519 invalide.");
    Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(raw), raw.size()), EVP_PKEY_free);
    if (!key) throw std::runtime_error("Clé privée Ed25519 invalide.");
    return key;
}

// `size` carries the buffer's capacity in and the written length out. Either key type must yield
// exactly 32 bytes, or the key counts as unreadable.
std::string raw_of(EVP_PKEY* key, bool is_private) {
    std::string out(32, '\0');
    std::size_t size = out.size();
    const int ok = is_private ? EVP_PKEY_get_raw_private_key(key, reinterpret_cast<unsigned char*>(out.data()), &size)
                              : EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(out.data()), &size);
    if (ok != 1 || size != 32) throw std::runtime_error("Clé Ed25519 illisible.");
    return out;
}

}  // namespace

// Both halves are read from the same generated key and returned as raw bytes, private first.
KeyPair generate_key_pair() {
    EVP_PKEY* made = nullptr;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                    EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &made) != 1)
        throw std::runtime_error("La création de la paire de clés Ed25519 a échoué.");
    Key key(made, EVP_PKEY_free);
    return KeyPair{raw_of(key.get(), true), raw_of(key.get(), false)};
}

// Derives the public half by loading the private bytes and reading back the matching public raw
// key.
std::string public_key_of(std::string_view private_raw) {
    return raw_of(private_key(private_raw).get(), false);
}

std::string sign(std::string_view private_raw, std::string_view message) {
    const Key key = private_key(private_raw);
    Context ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 signatures are 64 bytes, so any other reported size is treated as a failure.
    std::string signature(64, '\0');
    std::size_t size = signature.size();
    // The digest arguments are null because Ed25519 signs the message itself. EVP_DigestSign
    // therefore takes the whole message at once instead of update steps.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, bytes(message),
                       message.size()) != 1 ||
        size != 64)
        throw std::runtime_error("La signature Ed25519 a échoué.");
    return signature;
}

bool verify(std::string_view public_raw, std::string_view message, std::string_view signature) {
    // A malformed key, a wrong-length signature and a failed check all return false, so verify
    // reports every bad case the same way rather than throwing.
    if (public_raw.size() != 32 || signature.size() != 64) return false;
    Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(public_raw), public_raw.size()),
            EVP_PKEY_free);
    Context ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // Only a return of 1 means valid; 0 and negative error codes both give false.
    return EVP_DigestVerify(ctx.get(), bytes(signature), signature.size(), bytes(message), message.size()) == 1;
}

std::string private_key_pem(std::string_view private_raw) {
    const Key key = private_key(private_raw);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    // Written with no cipher and no passphrase, so the PEM text holds the key unencrypted.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw std::runtime_error("La clé privée n’a pas pu être écrite.");
    char* data = nullptr;
    // The memory BIO's contents are copied into the returned string before `bio` frees them at
    // return.
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string private_key_from_pem(std::string_view pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    Key key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
    // A PEM that parses but holds another key type is refused just like one that does not parse.
    if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519)
        throw Refusal("Le fichier ne contient pas de clé privée Ed25519.");
    return raw_of(key.get(), true);
}

bool from_hex(std::string_view text, std::size_t count, std::string& out) {
    // Takes exactly count × 2 characters of either letter case. Example: with count 1, "aF" gives
    // the byte 0xAF, with 10 set at i = 0 and then (10 << 4) | 15 at i = 1.
    if (text.size() != count * 2) return false;
    std::string raw(count, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else
            return false;
        // Each pair of characters fills one byte: the even index sets the value, and the odd index
        // shifts it up four bits and adds the low nibble.
        raw[i / 2] = static_cast<char>((raw[i / 2] << 4) | v);
    }
    // `out` is assigned only on success, so a failed parse leaves it untouched.
    out = std::move(raw);
    return true;
}

}  // namespace tavrel::updates
