/*
 * Tests the local account store against a real SQLite file in a temporary folder: registration
 * checks and normalisation, sign-in with per-address throttling, password and profile changes, and
 * remembered sessions kept as a sealed token file plus a digest row. Each test gets a fresh
 * fixture that builds a temporary directory, a redirected user configuration where the protection
 * key lives, and an Accounts bound to a hand-advanced clock, so time rules are checked by moving
 * seconds forward. Refusals are caught as their French sentence and compared exactly, and the
 * database is read through a separate raw SQLite connection.
 */
#include "accounts/accounts.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <system_error>
#include <thread>

#include "accounts/data_protection.h"
#include "accounts/password.h"
#include "base/crypto.h"
#include "base/refusal.h"
#include "base/text.h"
#include "support/temp_dir.h"
#include "user_config.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace tavrel::accounts {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every failed sign-in or wrong current password gives this same sentence, whether the address is
// unknown, the password wrong or the input malformed.
constexpr const char* WRONG = "Courriel ou mot de passe incorrect.";
// Given while an address is locked after five failures, even for the right password.
constexpr const char* THROTTLED = "Trop de tentatives. Réessayez dans une minute.";
const std::string PASSWORD = "correct horse battery";

// Reads the whole file as raw bytes, so sealed session files can be altered byte by byte and
// written back.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// (fs::copy_file cannot overwrite under MinGW's runtime on Wine.)
void put(const fs::path& path, const std::string& bytes) {
    // Truncates first, so a shorter or empty content fully replaces the previous file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Runs SQL on the database file directly, as another program would.
class Sql {
public:
    // Opens its own connection to the same file, independent of the one Accounts holds, so what it
    // sees is what is committed on disk.
    explicit Sql(const fs::path& file) { sqlite3_open(file.string().c_str(), &db_); }
    ~Sql() { sqlite3_close(db_); }
    void exec(const std::string& sql) {
        // ASSERT inside a void member only returns from this method; the calling test goes on
        // after a failure.
        ASSERT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    }
    // Every row of `sql`, each as its columns' texts.
    std::vector<std::vector<std::string>> rows(const std::string& sql) {
        std::vector<std::vector<std::string>> out;
        sqlite3_stmt* st = nullptr;
        // A statement that fails to prepare yields no rows rather than an assertion.
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return out;
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const auto* t = sqlite3_column_text(st, i);
                // SQL NULL becomes the text "<null>", which is how the schema test recognises the
                // automatic indexes, whose sql column is NULL.
                row.emplace_back(t ? reinterpret_cast<const char*>(t) : "<null>");
            }
            out.push_back(row);
        }
        sqlite3_finalize(st);
        return out;
    }

private:
    sqlite3* db_ = nullptr;
};

// Members are built in declaration order: the temp directory, then the configuration under it,
// then the data root, the clock and finally Accounts, which needs root and clock already set.
// Moving the accounts member above them would hand it unbuilt values.
class AccountsTest : public ::testing::Test {
protected:
    testing::TempDir dir;
    // Points the user configuration into the temp folder, so the session key is created under
    // dir/config/tavrel and never in the real user's profile.
    testing::UserConfig config{dir.path() / "config"};
    // The accented folder name checks that non-ASCII data paths work.
    fs::path root = dir.path() / "Données Tavrel";
    // A fixed start time; tests move it only through advance, so expiry and lock windows are exact
    // to the second.
    std::shared_ptr<ManualClock> clock =
        std::make_shared<ManualClock>(std::chrono::system_clock::time_point(std::chrono::seconds(1'767'225'600)));
    Accounts accounts{root, clock};

    // A valid registration; the location carries spaces so trimming can be checked, and each test
    // changes only the field under test.
    json::Object person(std::string email, std::string password = PASSWORD) {
        return {{"email", email},     {"name", "Marie Dupont"}, {"company", "Dupont SA"},
                {"domain", "Négoce"}, {"password", password},   {"location", " Lyon "}};
    }
    static json::Object credentials(std::string email, std::string password) {
        return {{"email", email}, {"password", password}};
    }
    // Wall time in seconds as a double, the same unit as the sessions.expires REAL column.
    double unix_now() const { return std::chrono::duration<double>(clock->wall().time_since_epoch()).count(); }
    // Each call opens a fresh connection that closes when the temporary goes out of scope.
    Sql sql() { return Sql(root / "accounts.sqlite3"); }

    // The refusal's sentence, or "" when the call succeeded.
    template <typename F>
    static std::string refusal(F&& call) {
        try {
            call();
        } catch (const Refusal& e) {
            return e.what();
        }
        return "";
    }
};

// Compares the stored CREATE statements character for character; the three autoindexes come from
// the accounts primary key, the UNIQUE email and the sessions primary key.
TEST_F(AccountsTest, CreatesTheExactTablesInTheDataRoot) {
    EXPECT_EQ(sql().rows("SELECT name, sql FROM sqlite_master ORDER BY name"),
              (std::vector<std::vector<std::string>>{
                  {"accounts",
                   "CREATE TABLE accounts (id TEXT PRIMARY KEY,email TEXT UNIQUE,name TEXT,company TEXT,domain "
                   "TEXT,salt TEXT,digest TEXT,location TEXT DEFAULT \"\")"},
                  {"sessions",
                   "CREATE TABLE sessions (digest TEXT PRIMARY KEY,account_id TEXT NOT NULL,expires REAL NOT NULL)"},
                  {"sqlite_autoindex_accounts_1", "<null>"},
                  {"sqlite_autoindex_accounts_2", "<null>"},
                  {"sqlite_autoindex_sessions_1", "<null>"}}));
    EXPECT_FALSE(accounts.has_accounts());
    EXPECT_EQ(accounts.first_account_id(), std::nullopt);
}

TEST_F(AccountsTest, RegistersTrimmedLowerCasedAndSignsInWithAnyCapitalisation) {
    // A trailing no-break space is trimmed as well as ordinary spaces, and capitals are folded.
    const PublicAccount created = accounts.register_account(person("  Marie.DUPONT@Exemple.FR\u00a0"));
    EXPECT_EQ(created.email, "marie.dupont@exemple.fr");
    EXPECT_EQ(created.location, "Lyon");
    // 36 characters with '4' at index 14 is the layout of a version 4 UUID in its text form.
    EXPECT_EQ(created.id.size(), 36u);
    EXPECT_EQ(created.id[14], '4');

    const auto rows = sql().rows("SELECT * FROM accounts");
    ASSERT_EQ(rows.size(), 1u);
    const auto& row = rows[0];
    EXPECT_EQ(public_account(row), created);
    // Columns follow the schema order id, email, name, company, domain, salt, digest, location, so
    // row[5] is the 32-character salt and row[6] the digest.
    EXPECT_EQ(row[5].size(), 32u);
    EXPECT_EQ(row[6], derive(PASSWORD, row[5]));  // only the digest is stored
    EXPECT_EQ(row[6].find_first_not_of("0123456789abcdef"), std::string::npos);

    EXPECT_EQ(accounts.login(credentials(" marie.dupont@EXEMPLE.fr ", PASSWORD)), created);
    EXPECT_EQ(created.to_object(), (json::Object{{"id", created.id},
                                                 {"email", "marie.dupont@exemple.fr"},
                                                 {"name", "Marie Dupont"},
                                                 {"company", "Dupont SA"},
                                                 {"domain", "Négoce"},
                                                 {"location", "Lyon"}}));
    EXPECT_TRUE(accounts.has_accounts());
    accounts.register_account(person("second@exemple.fr"));
    // first_account_id stays on the earliest account after a second one is added.
    EXPECT_EQ(accounts.first_account_id(), created.id);
}

TEST_F(AccountsTest, RefusesInvalidRegistrationsAndStoresNothing) {
    const std::string email = "Indiquez une adresse courriel valide.";
    const std::string identity = "Renseignez votre nom, entreprise et domaine (120 caractères maximum).";
    const std::string password = "Mot de passe : entre 10 et 256 caractères.";
    const std::string location = "La localisation doit contenir au maximum 160 caractères.";
    // Worked count: 243 a's, one é and the 11 characters of "@exemple.fr" make 255, one over the
    // limit, and é takes two bytes.
    const std::string local_part(243, 'a');  // with "é@exemple.fr", 255 characters (256 bytes more)
    struct Case {
        const char* label;
        std::function<void(json::Object&)> change;
        std::string expected;
    };
    // Each case starts from a valid record and breaks one field, so its expected sentence isolates
    // one rule.
    const Case cases[] = {
        {"no @", [](auto& d) { d["email"] = "marie.exemple.fr"; }, email},
        {"two @", [](auto& d) { d["email"] = "marie@dupont@exemple.fr"; }, email},
        {"inner space", [](auto& d) { d["email"] = "marie dupont@exemple.fr"; }, email},
        {"inner no-break space", [](auto& d) { d["email"] = "marie\u00a0dupont@exemple.fr"; }, email},
        {"inner ideographic space", [](auto& d) { d["email"] = "marie@exemple\u3000.fr"; }, email},
        {"no dot after @", [](auto& d) { d["email"] = "marie.dupont@exemple"; }, email},
        {"dot right after @", [](auto& d) { d["email"] = "marie@.fr"; }, email},
        {"dot at the end", [](auto& d) { d["email"] = "marie@exemple."; }, email},
        {"nothing before @", [](auto& d) { d["email"] = "@exemple.fr"; }, email},
        {"255 characters", [&](auto& d) { d["email"] = local_part + "é@exemple.fr"; }, email},
        {"not a text", [](auto& d) { d["email"] = 12; }, email},
        {"no email", [](auto& d) { d.erase("email"); }, email},
        {"blank name", [](auto& d) { d["name"] = " \t "; }, identity},
        {"no company", [](auto& d) { d.erase("company"); }, identity},
        {"long domain", [](auto& d) { d["domain"] = std::string(121, 'x'); }, identity},
        {"domain not a text", [](auto& d) { d["domain"] = json::Array{}; }, identity},
        {"short password", [](auto& d) { d["password"] = "123456789"; }, password},
        {"no password", [](auto& d) { d.erase("password"); }, password},
        {"long location", [](auto& d) { d["location"] = std::string(161, 'x'); }, location},
        // the password's message comes before the location's
        {"both",
         [](auto& d) {
             // Both fields break; the expected sentence shows the password is checked before the
             // location.
             d["password"] = "court";
             d["location"] = std::string(161, 'x');
         },
         password},
    };
    for (const auto& c : cases) {
        // A fresh record each time, so one case's change never leaks into the next.
        json::Object data = person("marie@exemple.fr");
        c.change(data);
        EXPECT_EQ(refusal([&] { accounts.register_account(data); }), c.expected) << c.label;
    }
    // No refused case may leave a row behind.
    EXPECT_FALSE(accounts.has_accounts());

    // The limits themselves pass: 254 characters, 120, 160 (é counts as one).
    json::Object longest = person(local_part.substr(1) + "é@exemple.fr");
    // 119 letters plus é make exactly 120 characters though 121 bytes, so the limit is counted in
    // characters.
    longest["name"] = std::string(119, 'n') + "é";
    longest["location"] = std::string(159, 'l') + "é";
    const PublicAccount created = accounts.register_account(longest);
    // Dropping one 'a' from the 255-character address gives 254, the longest accepted.
    EXPECT_EQ(text::length(created.email), 254u);
    EXPECT_EQ(created.location, longest["location"].as_string());
}

TEST_F(AccountsTest, RefusesASecondAccountForTheSameAddressInAnyCapitalisation) {
    accounts.register_account(person("marie@exemple.fr"));
    // The second address differs only in capitals; after folding it clashes with the first.
    EXPECT_EQ(refusal([&] { accounts.register_account(person("MARIE@Exemple.fr")); }),
              "Cette adresse possède déjà un compte local.");
    EXPECT_EQ(sql().rows("SELECT count(*) FROM accounts")[0][0], "1");
}

// Four threads register one address at once; exactly one must win and the other three get the
// duplicate sentence, with no other error.
TEST_F(AccountsTest, ConcurrentRegistrationsOfOneAddressMakeOneAccount) {
    std::vector<std::string> outcomes(4);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < outcomes.size(); ++i)
        threads.emplace_back([&, i] { outcomes[i] = refusal([&] { accounts.register_account(person("a@b.fr")); }); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), ""), 1);
    EXPECT_EQ(std::count(outcomes.begin(), outcomes.end(), "Cette adresse possède déjà un compte local."), 3);
}

TEST_F(AccountsTest, SignInFailuresSayTheSameWhetherTheAddressExistsOrNot) {
    accounts.register_account(person("marie@exemple.fr"));
    EXPECT_EQ(refusal([&] { accounts.login(credentials("marie@exemple.fr", "wrong password")); }), WRONG);
    EXPECT_EQ(refusal([&] { accounts.login(credentials("nobody@exemple.fr", PASSWORD)); }), WRONG);
    // A password of the wrong length is just wrong here, not a length problem.
    EXPECT_EQ(refusal([&] { accounts.login(credentials("marie@exemple.fr", "123456789")); }), WRONG);
    // A number as password is refused with the same sentence, not a type error.
    EXPECT_EQ(refusal([&] { accounts.login({{"email", "marie@exemple.fr"}, {"password", 1234567890}}); }), WRONG);
    EXPECT_EQ(refusal([&] { accounts.login({}); }), WRONG);
}

// Timeline from t=0: five failures, a refusal at 59 s, success at 60 s. Then after a success four
// failures are allowed.
TEST_F(AccountsTest, FiveFailuresLockTheAddressForAMinute) {
    accounts.register_account(person("marie@exemple.fr"));
    auto attempt = [&](const std::string& password) {
        return refusal([&] { accounts.login(credentials("Marie@exemple.fr ", password)); });
    };
    for (int i = 0; i < 5; ++i) EXPECT_EQ(attempt("wrong password"), WRONG);
    clock->advance(59);
    EXPECT_EQ(attempt(PASSWORD), THROTTLED) << "even the right password waits";
    EXPECT_EQ(refusal([&] { accounts.login(credentials("marie@exemple.fr", PASSWORD)); }), THROTTLED);
    clock->advance(1);  // 60 s: the refused attempts did not count
    EXPECT_EQ(attempt(PASSWORD), "");

    // The success cleared the count: four failures do not lock.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(attempt("wrong password"), WRONG);
    EXPECT_EQ(attempt(PASSWORD), "");

    // Without a success, a failure after the pause locks for another minute.
    for (int i = 0; i < 5; ++i) attempt("wrong password");
    clock->advance(60);
    EXPECT_EQ(attempt("wrong password"), WRONG);
    clock->advance(59);
    EXPECT_EQ(attempt(PASSWORD), THROTTLED);
}

// A nonexistent address locks after five failures too, so the throttle reveals nothing about which
// addresses exist.
TEST_F(AccountsTest, UnknownAddressesAreThrottledTheSameWay) {
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(refusal([&] { accounts.login(credentials("personne@exemple.fr", PASSWORD)); }), WRONG);
    EXPECT_EQ(refusal([&] { accounts.login(credentials("personne@exemple.fr", PASSWORD)); }), THROTTLED);
    // Other addresses are not affected.
    accounts.register_account(person("marie@exemple.fr"));
    EXPECT_EQ(refusal([&] { accounts.login(credentials("marie@exemple.fr", PASSWORD)); }), "");
}

TEST_F(AccountsTest, ChangingThePasswordChecksTheCurrentOneAndEndsSessions) {
    const PublicAccount user = accounts.register_account(person("marie@exemple.fr"));
    // A session is made first so the test can show a successful change ends it.
    accounts.remember(user);
    ASSERT_EQ(accounts.remembered(), user);

    const std::string next = "un tout autre mot de passe";
    EXPECT_EQ(refusal([&] {
                  accounts.change_password(user, {{"current_password", "pas le bon"}, {"password", next}});
              }),
              WRONG);
    EXPECT_EQ(refusal([&] {
                  accounts.change_password(user, {{"current_password", PASSWORD}, {"password", "court"}});
              }),
              "Mot de passe : entre 10 et 256 caractères.");
    // Neither the wrong current password nor a too-short new one touches the session.
    EXPECT_EQ(accounts.remembered(), user) << "a refused change changes nothing";

    accounts.change_password(user, {{"current_password", PASSWORD}, {"password", next}});
    EXPECT_EQ(refusal([&] { accounts.login(credentials("marie@exemple.fr", PASSWORD)); }), WRONG);
    EXPECT_EQ(accounts.login(credentials("marie@exemple.fr", next)), user);
    // A successful change deletes every session row and so forgets the remembered user.
    EXPECT_EQ(accounts.remembered(), std::nullopt);
    EXPECT_TRUE(sql().rows("SELECT * FROM sessions").empty());
}

TEST_F(AccountsTest, ChangingThePasswordIsThrottledLikeSignIn) {
    const PublicAccount user = accounts.register_account(person("marie@exemple.fr"));
    const json::Object wrong{{"current_password", "pas le bon"}, {"password", "nouveau mot de passe"}};
    // Five wrong current passwords lock the account the same way sign-in does; the sixth try is
    // throttled.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(refusal([&] { accounts.change_password(user, wrong); }), WRONG);
    EXPECT_EQ(refusal([&] { accounts.change_password(user, wrong); }), THROTTLED);
}

TEST_F(AccountsTest, UpdatesTheLocation) {
    const PublicAccount user = accounts.register_account(person("marie@exemple.fr"));
    EXPECT_EQ(refusal([&] {
                  accounts.update_profile(user, {{"location", std::string(161, 'x')}});
              }),
              "La localisation doit contenir au maximum 160 caractères.");
    const PublicAccount moved = accounts.update_profile(user, {{"location", "  Saint-Étienne "}});
    EXPECT_EQ(moved.location, "Saint-Étienne");
    EXPECT_EQ(moved.id, user.id);
    EXPECT_EQ(accounts.login(credentials("marie@exemple.fr", PASSWORD)).location, "Saint-Étienne");
    // An empty object clears the location to an empty string rather than keeping the old one.
    EXPECT_EQ(accounts.update_profile(user, {}).location, "");
}

TEST_F(AccountsTest, RemembersOneSessionAndKeepsOnlyTheTokensDigest) {
    const PublicAccount user = accounts.register_account(person("marie@exemple.fr"));
    EXPECT_EQ(accounts.remembered(), std::nullopt);
    accounts.remember(user);
    // Remembering again replaces the account's earlier row, so one row remains.
    accounts.remember(user);  // replaces the account's previous session

    const auto sessions = sql().rows("SELECT digest, account_id, expires FROM sessions");
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0][1], user.id);
    // The session lasts 2'592'000 seconds, thirty days, from the clock's current time.
    EXPECT_DOUBLE_EQ(std::stod(sessions[0][2]), unix_now() + 2'592'000);
    // The sealed file is written under a temporary name first; none may be left after success.
    EXPECT_FALSE(fs::exists(root / "session.tmp"));

    std::ifstream in(root / "session.bin", std::ios::binary);
    const std::string sealed{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Unsealing the file yields the 64-hex-digit token, which appears nowhere in the file and is
    // stored in the database only as its SHA-256 hex digest.
    const std::string token = protect(sealed, true);
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(sealed.find(token), std::string::npos);
    EXPECT_EQ(crypto::sha256_hex(token), sessions[0][0]);
    EXPECT_EQ(accounts.remembered(), user);
}

TEST_F(AccountsTest, ASessionEndsWhenItExpires) {
    const PublicAccount user = accounts.register_account(person("marie@exemple.fr"));
    accounts.remember(user);
    // One second before the end the session still holds; at exactly thirty days it is over.
    clock->advance(2'592'000 - 1);
    EXPECT_EQ(accounts.remembered(), user);
    clock->advance(1);
    EXPECT_EQ(accounts.remembered(), std::nullopt);

    // Expired rows of every account go when any session is made.
    clock->advance(1);
    const PublicAccount other = accounts.register_account(person("paul@exemple.fr"));
    accounts.remember(other);
    const auto sessions = sql().rows("SELECT account_id FROM sessions");
    EXPECT_EQ(sessions, (std::vector<std::vector<std::string>>{{other.id}}));
}

TEST_F(AccountsTest, TheFileBelongsToTheLastRememberedUser) {
    const PublicAccount marie = accounts.register_account(person("marie@exemple.fr"));
    const PublicAccount paul = accounts.register_account(person("paul@exemple.fr"));
    accounts.remember(marie);
    accounts.remember(paul);
    EXPECT_EQ(accounts.remembered(), paul);
    // The file names only the last remembered user, but Marie's row stays in the table until it
    // expires.
    EXPECT_EQ(sql().rows("SELECT count(*) FROM sessions")[0][0], "2");  // Marie's row waits for its expiry
}

TEST_F(AccountsTest, AMissingAlteredOrForeignFileGivesNobodyAndStaysInPlace) {
    const PublicAccount user = accounts.register_account(person("marie@exemple.fr"));
    accounts.remember(user);
    const fs::path file = root / "session.bin";
    const fs::path kept = dir.path() / "kept.bin";
    fs::copy_file(file, kept);

    fs::remove(file);
    EXPECT_EQ(accounts.remembered(), std::nullopt);

    std::string bytes = read(kept);
    // Flips one bit near the end; the sealed form must detect it and give nobody.
    bytes[bytes.size() - 3] ^= 0x20;
    put(file, bytes);
    EXPECT_EQ(accounts.remembered(), std::nullopt);
    // A file that cannot be opened is left as it is rather than deleted.
    EXPECT_TRUE(fs::exists(file));

    std::ofstream(file, std::ios::binary | std::ios::trunc) << "";
    EXPECT_EQ(accounts.remembered(), std::nullopt);

#ifndef _WIN32
    // Carried over to another user: their own key cannot open it.
    put(file, read(kept));
    // Switches to another user's configuration, whose own key cannot open this file.
    config.use(dir.path() / "other-user");
    EXPECT_EQ(accounts.remembered(), std::nullopt);
    config.use(dir.path() / "config");
#endif
    put(file, read(kept));
    // The untouched copy still opens, so the earlier refusals came from the file alone.
    EXPECT_EQ(accounts.remembered(), user);
}

TEST_F(AccountsTest, ForgetEndsTheSessionAndDeletesTheFile) {
    const PublicAccount user = accounts.register_account(person("marie@exemple.fr"));
    accounts.remember(user);
    const fs::path kept = dir.path() / "kept.bin";
    fs::copy_file(root / "session.bin", kept);
    // forget removes both the file and the database row.
    accounts.forget();
    EXPECT_FALSE(fs::exists(root / "session.bin"));
    EXPECT_TRUE(sql().rows("SELECT * FROM sessions").empty());
    // The row is gone, so a copy of the file kept elsewhere opens nothing.
    fs::copy_file(kept, root / "session.bin");
    EXPECT_EQ(accounts.remembered(), std::nullopt);

    // Repeated forget must not throw when the file points to nothing, is missing or holds garbage,
    // and it still removes any file present.
    accounts.forget();  // a file that points to nothing
    accounts.forget();  // no file at all
    std::ofstream(root / "session.bin") << "garbage";
    accounts.forget();
    EXPECT_FALSE(fs::exists(root / "session.bin"));
}

TEST_F(AccountsTest, AFileThatCannotBeWrittenKeepsThePreviousSession) {
    const PublicAccount marie = accounts.register_account(person("marie@exemple.fr"));
    const PublicAccount paul = accounts.register_account(person("paul@exemple.fr"));
    accounts.remember(marie);
    // A directory in the place of the temporary file makes the write fail.
    fs::create_directory(root / "session.tmp");  // in the way of the temporary file
    EXPECT_THROW(accounts.remember(paul), std::system_error);
    // The failed remember leaves Marie's file and row in place.
    EXPECT_EQ(accounts.remembered(), marie);
    fs::remove(root / "session.tmp");
    accounts.remember(paul);
    EXPECT_EQ(accounts.remembered(), paul);
}

#ifndef _WIN32
TEST_F(AccountsTest, AProtectionRefusalChangesNothing) {
    const PublicAccount user = accounts.register_account(person("marie@exemple.fr"));
    accounts.remember(user);
    const auto key = dir.path() / "config" / "tavrel" / "session.key";
    // A key readable by the group is refused by protection, so remember fails.
    ASSERT_EQ(chmod(key.c_str(), 0640), 0);
    EXPECT_THROW(accounts.remember(user), std::system_error);
    ASSERT_EQ(chmod(key.c_str(), 0600), 0);
    // The refused remember added no row and removed none, and the old file still opens.
    EXPECT_EQ(sql().rows("SELECT count(*) FROM sessions")[0][0], "1");
    EXPECT_EQ(accounts.remembered(), user);
}
#endif

TEST(AccountsMigration, AddsTheLocationColumnToAnOlderDatabase) {
    testing::TempDir dir;
    testing::UserConfig config{dir.path() / "config"};
    const std::string salt(32, 'b');
    {
        // Builds the schema without the location column, with one account whose digest is derived
        // from a known salt.
        Sql old(dir.path() / "accounts.sqlite3");
        old.exec(
            "CREATE TABLE accounts (id TEXT PRIMARY KEY,email TEXT UNIQUE,name TEXT,company TEXT,domain TEXT,salt "
            "TEXT,digest TEXT)");
        old.exec("INSERT INTO accounts VALUES ('id-1','old@exemple.fr','Ancien','Ancienne SA','Bois','" + salt + "','" +
                 derive(PASSWORD, salt) + "')");
    }
    Accounts accounts(dir.path());
    const PublicAccount user = accounts.login({{"email", "old@exemple.fr"}, {"password", PASSWORD}});
    // The migrated row gets an empty location and still signs in with its old password.
    EXPECT_EQ(user, (PublicAccount{"id-1", "old@exemple.fr", "Ancien", "Ancienne SA", "Bois", ""}));
    const auto columns = Sql(dir.path() / "accounts.sqlite3").rows("PRAGMA table_info(accounts)");
    // The added location column is eighth, index 7.
    ASSERT_EQ(columns.size(), 8u);
    EXPECT_EQ(columns[7][1], "location");
    accounts.close();
    // A second open over the migrated file adds no column.
    Accounts again(dir.path());  // opening twice adds nothing
    EXPECT_EQ(Sql(dir.path() / "accounts.sqlite3").rows("PRAGMA table_info(accounts)").size(), 8u);
}

TEST(AccountsFolder, ADataFolderThatCannotBeMadeIsAClearFailure) {
    testing::TempDir dir;
    std::ofstream(dir.path() / "occupied") << "a file, not a folder";
    try {
        // The data folder would lie under a plain file, so creating it must fail with a clear
        // French message.
        Accounts accounts(dir.path() / "occupied" / "Tavrel");
        ADD_FAILURE() << "opened";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Impossible de créer le dossier de données"), std::string::npos)
            << e.what();
    }
}

TEST(AccountsFolder, AClosedDatabaseRefusesAndRemembersNobody) {
    testing::TempDir dir;
    testing::UserConfig config{dir.path() / "config"};
    Accounts accounts(dir.path());
    const PublicAccount user = accounts.register_account(
        {{"email", "a@b.fr"}, {"name", "A"}, {"company", "B"}, {"domain", "C"}, {"password", PASSWORD}});
    accounts.remember(user);
    accounts.close();
    // After close, remembered gives nobody instead of throwing, while login throws.
    EXPECT_EQ(accounts.remembered(), std::nullopt);
    EXPECT_THROW(accounts.login({{"email", "a@b.fr"}, {"password", PASSWORD}}), std::runtime_error);
    accounts.forget();  // never fails
}

}  // namespace
}  // namespace tavrel::accounts
