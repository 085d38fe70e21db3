/*
 * Checks the account password hashing. scrypt is tested against fixed vectors, and derive against
 * a digest computed elsewhere for an accented password. A third test covers derive's length rule,
 * which counts UTF-8 code points rather than bytes and refuses with one fixed sentence.
 */
#include "accounts/password.h"

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/refusal.h"

namespace tavrel::accounts {
namespace {

// Turns raw digest bytes into lowercase hex so they can be compared with the literal expected
// strings below.
std::string hex(const std::string& raw) {
    return crypto::hex(crypto::Bytes(raw.begin(), raw.end()));
}

TEST(Scrypt, GivesTheRfc7914Vectors) {
    // Each case gives the password, the salt and the three scrypt cost parameters, with the
    // expected 64-byte output as 128 hex characters.
    struct Case {
        std::string password, salt;
        std::uint64_t n, r, p;
        const char* expected;
    };
    // RFC 7914, section 12 (the fourth vector needs 1 GiB and adds nothing here).
    const Case cases[] = {
        {"", "", 16, 1, 1,
         "77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442fcd0069ded0948f8326a753a0fc81f17e8d3e0fb2e0d3"
         "6"
         "28cf35e20c38d18906"},
        {"password", "NaCl", 1024, 8, 16,
         "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b3731622eaf30d92e22a3886ff109279d9830dac727afb94a83e"
         "e"
         "6d8360cbdfa2cc0640"},
        {"pleaseletmein", "SodiumChloride", 16384, 8, 1,
         "7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2d5432955613f0fcf62d49705242a9af9e61e85dc0d651"
         "e"
         "40dfcf017b45575887"},
    };
    // Every vector asks for 64 bytes. The password is streamed on failure so a failing vector can
    // be told apart, though the first vector's password is empty.
    for (const auto& c : cases) EXPECT_EQ(hex(scrypt(c.password, c.salt, c.n, c.r, c.p, 64)), c.expected) << c.password;
}

// derive takes a hex salt and returns hex, so this digest holds only while derive keeps n=16384,
// r=8, p=1 and a 64-byte output.
TEST(Derive, MatchesAnIndependentDigestOfAnAccentedPassword) {
    // Python: hashlib.scrypt("Crème brûlée à Noël, déjà été".encode(), salt=bytes.fromhex(...),
    //                        n=16384, r=8, p=1, dklen=64).hex()
    EXPECT_EQ(derive("Crème brûlée à Noël, déjà été", "00112233445566778899aabbccddeeff"),
              "3574b938f456c1b7cb0e2e11df82b6880ffa3c2a281642e78369361f8ed69d8776fa8b19dee2734c7a6592f9cf5facc9ee2ebe07"
              "15976d1599293f44cf26028c");
}

TEST(Derive, CountsThePasswordInCodePoints) {
    auto repeat = [](std::string_view unit, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += unit;
        return s;
    };
    struct Case {
        std::string password;
        bool accepted;
    };
    // The bounds are 10 and 256 characters, both inclusive. 9 é are 18 bytes yet refused, 256 €
    // are 768 bytes yet accepted, 257 letters are refused, and the empty password falls under the
    // same rule.
    const Case cases[] = {
        {repeat("a", 9), false},   {repeat("a", 10), true},
        {repeat("é", 9), false},                              // 18 bytes, 9 characters
        {repeat("é", 10), true},   {repeat("€", 256), true},  // 768 bytes
        {repeat("a", 257), false}, {"", false},
    };
    // Every case shares one 32-character salt, so only the password varies.
    const std::string salt(32, 'a');
    for (const auto& c : cases) {
        if (c.accepted) {
            // An accepted password gives 128 hex characters, that is a 64-byte digest.
            EXPECT_EQ(derive(c.password, salt).size(), 128u) << c.password;
        } else {
            // Reaching ADD_FAILURE means derive returned for a length outside the range. A refusal
            // must carry the exact sentence shown to the user.
            try {
                derive(c.password, salt);
                ADD_FAILURE() << "accepted: " << c.password;
            } catch (const Refusal& e) {
                EXPECT_STREQ(e.what(), "Mot de passe : entre 10 et 256 caractères.");
            }
        }
    }
}

}  // namespace
}  // namespace tavrel::accounts
