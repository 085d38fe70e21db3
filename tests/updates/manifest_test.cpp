#include "updates/manifest.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/crypto.h"
#include "base/refusal.h"
#include "updates/signature.h"

namespace tavrel::updates {
namespace {

std::string unhex(std::string_view text) {
    std::string out;
    EXPECT_TRUE(from_hex(text, text.size() / 2, out)) << text;
    return out;
}
std::string hex(const std::string& raw) {
    return crypto::hex(crypto::Bytes(raw.begin(), raw.end()));
}

// RFC 8032, 7.1, test 1: the public key of the announcement below.
constexpr const char* RFC_PUBLIC = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// The release as Python writes it with json.dumps(sort_keys=True, separators=(",", ":"),
// ensure_ascii=False), and its signature made by `openssl pkeyutl -sign -rawin` with the
// private key of RFC 8032 test 1: both computed apart from this code.
constexpr const char* PYTHON_TEXT =
    R"({"a":0.1,"notes":{"fr":"Corrections « majeures » — été\n\"cité\" \\ fin\u0001","z":[1.5,2.0,1e-07,true,null]},)"
    R"("sha256":"abababababababababababababababababababababababababababababababab","size":1234,)"
    R"("url":"https://localhost:1/Tavrel-Setup-0.12.0.exe","version":"0.12.0","Étape":1})";
constexpr const char* OPENSSL_SIGNATURE =
    "h55EiF0UbhRRUEqbDHUg3xYhUAGQQXtYXhcowE87mC3cuQXKAnRbi4tuYPABL9fNlz8Dhyd7boEpSJ06/jaCBA==";

// The same release, members in another order and spread over lines.
std::string announcement(std::string_view signature = OPENSSL_SIGNATURE, std::string_view url_path = "/") {
    return std::string(R"({
  "signature" : ")") +
           std::string(signature) + R"(",
  "release": {
     "Étape": 1, "version": "0.12.0",
     "url": "https://localhost:1)" +
           std::string(url_path) + R"(Tavrel-Setup-0.12.0.exe",
     "notes": {"z": [1.5, 2.0, 0.0000001, true, null], "fr": "Corrections \u00ab majeures \u00bb \u2014 été\n\"cité\" \\ fin\u0001"},
     "size": 1234, "a": 0.1,
     "sha256": "abababababababababababababababababababababababababababababababab"
  }
})";
}

std::string refusal(const std::function<void()>& call) {
    try {
        call();
    } catch (const Refusal& e) {
        return e.what();
    }
    return "";
}

TEST(Ed25519, GivesTheRfc8032Vectors) {
    struct Case {
        const char *secret, *public_key, *message, *signature;
    };
    const Case cases[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60", RFC_PUBLIC, "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bb"
         "e"
         "24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302"
         "a"
         "eeb00d291612bb0c00"},
    };
    for (const auto& c : cases) {
        const std::string secret = unhex(c.secret), message = unhex(c.message);
        EXPECT_EQ(hex(public_key_of(secret)), c.public_key);
        EXPECT_EQ(hex(sign(secret, message)), c.signature);
        EXPECT_TRUE(verify(unhex(c.public_key), message, unhex(c.signature)));
        std::string altered = unhex(c.signature);
        altered[5] ^= 0x04;
        EXPECT_FALSE(verify(unhex(c.public_key), message, altered));
    }
}

TEST(Ed25519, PrivateKeysRoundTripThroughPem) {
    const KeyPair pair = generate_key_pair();
    const std::string pem = private_key_pem(pair.private_key);
    EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
    EXPECT_EQ(private_key_from_pem(pem), pair.private_key);
    EXPECT_EQ(public_key_of(pair.private_key), pair.public_key);
    EXPECT_EQ(refusal([] { private_key_from_pem("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"); }),
              "Le fichier ne contient pas de clé privée Ed25519.");
}

TEST(SignedText, IsPythonsCompactSortedJson) {
    const json::Value parsed = json::parse(PYTHON_TEXT);
    EXPECT_EQ(signed_text(parsed.as_object()), PYTHON_TEXT);
    const json::Value reordered = json::parse(announcement());
    EXPECT_EQ(signed_text(reordered.at("release").as_object()), PYTHON_TEXT);
}

TEST(VerifiedManifest, AcceptsAnIndependentlySignedAnnouncementInAnyLayout) {
    const json::Object release = verified_manifest(json::parse(announcement()), RFC_PUBLIC);
    EXPECT_EQ(release.at("version"), "0.12.0");
    EXPECT_EQ(release.at("size"), 1234);
    EXPECT_EQ(release.at("Étape"), 1);  // members beyond the required ones are kept
}

TEST(VerifiedManifest, RefusesAnythingTheKeyDidNotSign) {
    const std::string signature_refused = "Signature de l’annonce invalide.";
    const std::string incomplete = "Annonce de mise à jour incomplète.";
    const std::string good = OPENSSL_SIGNATURE;
    struct Case {
        const char* label;
        std::string text;
        std::string public_key;
        std::string expected;
    };
    const Case cases[] = {
        {"changed url", announcement(good, "/evil/"), RFC_PUBLIC, signature_refused},
        {"added member",
         [] {
             std::string t = announcement();
             t.insert(t.find("\"size\""), "\"extra\": 1, ");
             return t;
         }(),
         RFC_PUBLIC, signature_refused},
        {"another key", announcement(), "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c",
         signature_refused},
        {"no key configured", announcement(), "", "Clé publique de mise à jour invalide."},
        {"padding dropped", announcement(good.substr(0, good.size() - 2)), RFC_PUBLIC, signature_refused},
        {"white space inside", announcement(good.substr(0, 40) + "\\n" + good.substr(40)), RFC_PUBLIC,
         signature_refused},
        {"URL-safe alphabet", announcement(std::string(good).replace(good.find('/'), 1, "_")), RFC_PUBLIC,
         signature_refused},
        {"not an object", "[1, 2]", RFC_PUBLIC, incomplete},
        {"no release", R"({"signature": ")" + good + R"("})", RFC_PUBLIC, incomplete},
        {"release not an object", R"({"release": "0.12.0", "signature": ")" + good + R"("})", RFC_PUBLIC, incomplete},
        {"no signature", R"({"release": {}})", RFC_PUBLIC, incomplete},
        {"signature not a text", R"({"release": {}, "signature": 12})", RFC_PUBLIC, incomplete},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refusal([&] { verified_manifest(json::parse(c.text), c.public_key); }), c.expected) << c.label;
}

TEST(VerifiedManifest, ChecksTheSignedFields) {
    const KeyPair pair = generate_key_pair();
    const std::string public_hex = hex(pair.public_key);
    const json::Object valid{{"version", "0.12.0"},
                             {"url", "https://example.com/Tavrel-Setup-0.12.0.exe"},
                             {"sha256", std::string(64, 'e')},
                             {"size", 524'288'000}};
    const std::string file = "Fichier de mise à jour invalide.";
    struct Case {
        const char* key;
        json::Value value;
        std::string expected;
    };
    const Case cases[] = {
        {"size", 0, file},
        {"size", -5, file},
        {"size", 524'288'001, file},
        {"size", 10.0, file},
        {"size", true, file},
        {"size", "12", file},
        {"size", nullptr, file},
        {"sha256", json::String(64, 'E'), file},
        {"sha256", json::String(63, 'e'), file},
        {"sha256", json::String(std::string(63, 'e') + "g"), file},
        {"version", "0.12", "Version invalide."},
        {"version", 12, "Version invalide."},
        {"url", "http://example.com/Tavrel-Setup.exe", "Adresse de mise à jour invalide."},
        {"url", "https://user:pw@example.com/Tavrel-Setup.exe", "Adresse de mise à jour invalide."},
        {"size", 1, ""},
    };
    for (const auto& c : cases) {
        json::Object release = valid;
        release[c.key] = c.value;
        // Signed as they are, so that only the field checks can refuse them.
        const json::Object envelope{{"release", release},
                                    {"signature", crypto::base64_encode(sign(pair.private_key, signed_text(release)))}};
        EXPECT_EQ(refusal([&] { verified_manifest(envelope, public_hex); }), c.expected)
            << c.key << " = " << json::write(c.value);
        // The publisher's side refuses to sign what the program would refuse.
        EXPECT_EQ(refusal([&] { sign_release(release, pair.private_key); }), c.expected);
    }
    EXPECT_EQ(verified_manifest(sign_release(valid, pair.private_key), public_hex), valid);
}

}  // namespace
}  // namespace tavrel::updates
