/*
 * Checks the hashing, base64 and random-id helpers against fixed known values and simple
 * properties.
 */
#include "base/crypto.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "base/ids.h"

namespace tavrel::crypto {
namespace {

TEST(Crypto, Sha256KnownDigests) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // "é" is hashed as its two UTF-8 bytes.
    EXPECT_EQ(sha256_hex("é"), "4a99557e4033c3539de2eb65472017cad5f9557f7a0625a09f1c3f6e2ba69c4c");
}

TEST(Crypto, Sha256FedInPiecesMatchesTheWhole) {
    std::string text;
    for (int i = 0; i < 10000; ++i) text += "événement " + std::to_string(i) + "\n";
    Sha256 hash;
    // 4093 is not a multiple of SHA-256's 64-byte block, so piece edges fall inside blocks.
    for (std::size_t at = 0; at < text.size(); at += 4093) hash.update(std::string_view(text).substr(at, 4093));
    EXPECT_EQ(hash.hex_digest(), sha256_hex(text));
    // A hasher that never received data must give the empty-string digest.
    Sha256 empty;
    EXPECT_EQ(empty.hex_digest(), sha256_hex(""));
}

TEST(Crypto, Base64RoundTripsAndIsStrict) {
    for (const std::string& s :
         std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xFF\x10", 3)})
        EXPECT_EQ(base64_decode(base64_encode(s)), s);
    EXPECT_EQ(base64_encode("foobar"), "Zm9vYmFy");
    EXPECT_EQ(base64_encode("fo"), "Zm8=");
    // Rejected inputs: missing padding, a trailing newline, a space, a character outside the
    // alphabet, misplaced padding and too much padding.
    for (const char* bad : {"Zm8", "Zm8=\n", "Zm 8=", "Zm9v!mFy", "Z===", "=Zm8", "Zm=8", "Zm8==="})
        EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
}

TEST(Crypto, RandomIdsAreVersion4AndDistinct) {
    // Version nibble 4, and variant nibble 8, 9, a or b.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = uuid4();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_EQ(random_bytes(32).size(), 32u);
}

}  // namespace
}  // namespace tavrel::crypto
