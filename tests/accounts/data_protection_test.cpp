#include "accounts/data_protection.h"

#include <gtest/gtest.h>

#include <system_error>
#include <vector>

#include "support/temp_dir.h"
#include "user_config.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace tavrel::accounts {
namespace {

class DataProtectionTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    testing::UserConfig config{dir.path() / "config"};
};

TEST_F(DataProtectionTest, RoundTripsAnyBytesWithoutShowingThem) {
    const std::string token = "3f1c0e5a9b7d2e4f6a8c0b1d3e5f7a9c2b4d6e8f0a1c3e5b7d9f1a3c5e7b9d0f";
    const std::string binary("\0\xff\x01 é\n", 7);
    for (const std::string& raw : {token, binary, std::string()}) {
        const std::string sealed = protect(raw, false);
        if (!raw.empty()) {
            EXPECT_EQ(sealed.find(raw), std::string::npos);
        }
        EXPECT_EQ(protect(sealed, true), raw);
    }
    // Two protections of one value differ: nothing can be learnt by comparing files.
    EXPECT_NE(protect(token, false), protect(token, false));
}

// Wine's data protection keeps no integrity check on its blobs (an altered byte in the
// middle opens to altered text); Windows and our POSIX form both refuse it.
bool under_wine() {
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

TEST_F(DataProtectionTest, RefusesAlteredOrForeignBytesWithASystemError) {
    std::string sealed = protect("secret du jour", false);
    sealed[sealed.size() / 2] ^= 0x01;
    std::vector<std::string> refused{std::string("pas protégé du tout"), std::string()};
    if (!under_wine()) refused.push_back(sealed);
    for (const std::string& bad : refused) {
        try {
            protect(bad, true);
            ADD_FAILURE() << "opened altered bytes";
        } catch (const std::system_error& e) {
            EXPECT_NE(e.code().value(), 0);
            EXPECT_NE(std::string(e.what()).find("illisible"), std::string::npos) << e.what();
        }
    }
}

#ifndef _WIN32
TEST_F(DataProtectionTest, KeepsItsKeyInAFileOnlyTheUserCanRead) {
    const auto key = dir.path() / "config" / "tavrel" / "session.key";
    EXPECT_THROW(protect("x", true), std::system_error);
    EXPECT_FALSE(std::filesystem::exists(key)) << "opening must never create a key";

    const std::string sealed = protect("jeton", false);
    struct stat st {};
    ASSERT_EQ(stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 32);
    ASSERT_EQ(stat(key.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(protect(sealed, true), "jeton");

    // A key that others may read is no longer the user's own: refused both ways.
    ASSERT_EQ(chmod(key.c_str(), 0644), 0);
    EXPECT_THROW(protect(sealed, true), std::system_error);
    EXPECT_THROW(protect("jeton", false), std::system_error);
    ASSERT_EQ(chmod(key.c_str(), 0600), 0);
    EXPECT_EQ(protect(sealed, true), "jeton");
}

TEST_F(DataProtectionTest, AnotherUsersKeyCannotOpenIt) {
    const std::string sealed = protect("jeton", false);
    config.use(dir.path() / "other-user");
    protect("their own", false);  // the other user has a key of their own
    EXPECT_THROW(protect(sealed, true), std::system_error);
}
#endif

}  // namespace
}  // namespace tavrel::accounts
