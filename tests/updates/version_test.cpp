#include "updates/version.h"

#include <gtest/gtest.h>

#include "base/refusal.h"

namespace tavrel::updates {
namespace {

TEST(Version, AcceptsExactlyThreeRunsOfDigits) {
    for (const char* good : {"0.11.0", "10.0.1", "007.0.0", "123456789012345678901234567890.0.0"})
        EXPECT_NO_THROW(version(good)) << good;
    for (const char* bad : {"", "0.11", "0.11.0.1", "0..1", ".1.1", "1.1.", "v1.2.3", "1.2.3 ", " 1.2.3", "1.2.-3",
                            "1.2.3a", "1,2,3", "١.٢.٣", "1.2.３"}) {
        try {
            version(bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const Refusal& e) {
            EXPECT_STREQ(e.what(), "Version invalide.");
        }
    }
}

TEST(Version, ComparesAsNumbersPartByPart) {
    EXPECT_LT(version("0.9.0"), version("0.11.0"));
    EXPECT_LT(version("0.11.0"), version("0.11.1"));
    EXPECT_LT(version("0.11.9"), version("0.12.0"));
    EXPECT_LT(version("0.99.99"), version("1.0.0"));
    EXPECT_EQ(version("0.11.0"), version("00.011.0"));
    EXPECT_LT(version("99999999999999999999.0.0"), version("100000000000000000000.0.0"));
}

TEST(Https, AcceptsOnlyHttpsWithAHostAndNoCredentials) {
    for (const char* good : {"https://example.com/feed.json", "HTTPS://Example.com:8443/a?b=c", "https://[::1]/x"})
        EXPECT_EQ(https(good), good);
    for (const char* bad : {"http://example.com/feed.json", "ftp://example.com/x", "https://user@example.com/",
                            "https://user:pass@example.com/", "https://:pass@example.com/", "https:///path",
                            "example.com/feed.json", "", "file:///etc/passwd"}) {
        try {
            https(bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const Refusal& e) {
            EXPECT_STREQ(e.what(), "Adresse de mise à jour invalide.");
        }
    }
}

}  // namespace
}  // namespace tavrel::updates
