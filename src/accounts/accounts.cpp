/*
 * Keeps local accounts and remembered sign-ins in one SQLite database behind Accounts. Its
 * recursive lock_ guards the handle db_ and the per-address failure counts. Each public method
 * validates its input into Refusal messages first. register_account and change_password then
 * derive digests before taking the lock. Writes run inside a Transaction that rolls back unless
 * committed, and Statement binds, steps and finalises each query. login performs one digest
 * derivation per attempt whatever the address, and change_password reuses login to check the
 * current password. remember stores only the SHA-256 of a random token in sessions and seals the
 * token itself into session_file(), which remembered and forget read back.
 */
#include "accounts/accounts.h"

#include <openssl/crypto.h>
#include <sqlite3.h>

#include <stdexcept>
#include <system_error>

#include "accounts/data_protection.h"
#include "accounts/password.h"
#include "accounts/replace_file.h"
#include "base/crypto.h"
#include "base/ids.h"
#include "base/refusal.h"
#include "base/text.h"

namespace tavrel::accounts {
namespace {

namespace fs = std::filesystem;

constexpr const char* CREATE_ACCOUNTS =
    "CREATE TABLE IF NOT EXISTS accounts (id TEXT PRIMARY KEY,email TEXT UNIQUE,name TEXT,company TEXT,domain "
    "TEXT,salt TEXT,digest TEXT,location TEXT DEFAULT \"\")";
constexpr const char* CREATE_SESSIONS =
    "CREATE TABLE IF NOT EXISTS sessions (digest TEXT PRIMARY KEY,account_id TEXT NOT NULL,expires REAL NOT NULL)";
constexpr const char* ADD_LOCATION = "ALTER TABLE accounts ADD COLUMN location TEXT DEFAULT \"\"";

constexpr const char* INVALID_EMAIL = "Indiquez une adresse courriel valide.";
constexpr const char* INVALID_IDENTITY = "Renseignez votre nom, entreprise et domaine (120 caractères maximum).";
constexpr const char* INVALID_PASSWORD = "Mot de passe : entre 10 et 256 caractères.";
constexpr const char* INVALID_LOCATION = "La localisation doit contenir au maximum 160 caractères.";
constexpr const char* DUPLICATE = "Cette adresse possède déjà un compte local.";
constexpr const char* THROTTLED = "Trop de tentatives. Réessayez dans une minute.";
constexpr const char* WRONG_CREDENTIALS = "Courriel ou mot de passe incorrect.";

constexpr std::size_t EMAIL_MAX = 254;
constexpr std::size_t IDENTITY_MAX = 120;
constexpr std::size_t LOCATION_MAX = 160;

std::string utf8_path(const fs::path& path) {
    // In C++20, u8string holds char8_t, so its bytes are reinterpreted as the UTF-8 char text that
    // sqlite3_open_v2 takes as a file name.
    const auto u8 = path.u8string();
    return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

// One prepared statement, finalised on every path.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK)
            throw std::runtime_error("Impossible de lire la base des comptes : " + std::string(sqlite3_errmsg(db)) +
                                     ".");
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, std::string_view text) {
        // SQLITE_TRANSIENT makes SQLite copy the text at bind time. This lets a view of a
        // temporary, such as the result of crypto::sha256_hex, be bound and die before step.
        sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& bind(int index, double number) {
        sqlite3_bind_double(statement_, index, number);
        return *this;
    }
    // SQLITE_ROW or SQLITE_DONE; anything else is left to the caller.
    int step() { return sqlite3_step(statement_); }
    // Steps a statement that changes rows; throws on failure.
    void run() {
        if (step() != SQLITE_DONE) fail();
    }
    [[noreturn]] void fail() const {
        throw std::runtime_error("Impossible d’écrire dans la base des comptes : " + std::string(sqlite3_errmsg(db_)) +
                                 ".");
    }
    std::string text(int column) const {
        const auto* p = sqlite3_column_text(statement_, column);
        // The pointer is fetched before sqlite3_column_bytes, the order SQLite asks for, so the
        // count matches the text. The length comes from that count, so embedded NULs survive, and
        // an SQL NULL gives empty text.
        return p ? std::string(reinterpret_cast<const char*>(p),
                               static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                 : std::string();
    }
    std::vector<std::string> row() const {
        std::vector<std::string> out;
        // Every column is read as text in table order. For SELECT * on accounts this is the
        // positional layout that public_account reads.
        const int n = sqlite3_column_count(statement_);
        for (int i = 0; i < n; ++i) out.push_back(text(i));
        return out;
    }

private:
    sqlite3* db_;
    sqlite3_stmt* statement_ = nullptr;
};

// Commits when told to; rolls back otherwise, on every way out.
class Transaction {
public:
    explicit Transaction(sqlite3* db) : db_(db) {
        // BEGIN IMMEDIATE takes the write lock at once, waiting up to the busy timeout set in the
        // constructor. A competing writer is therefore met before any statement runs.
        if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(
                "Impossible d’écrire dans la base des comptes : " + std::string(sqlite3_errmsg(db_)) + ".");
    }
    ~Transaction() {
        // The result is ignored because this can run while an exception from a failed step is
        // already propagating.
        if (!done_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit() {
        if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(
                "Impossible d’écrire dans la base des comptes : " + std::string(sqlite3_errmsg(db_)) + ".");
        // This is set only after COMMIT succeeds, so a failing COMMIT throws and the destructor
        // still rolls back.
        done_ = true;
    }

private:
    sqlite3* db_;
    bool done_ = false;
};

// A text field: an absent or null one reads as empty text; another type as nothing.
std::optional<std::string> text_field(const json::Object& data, std::string_view key) {
    const json::Value* v = json::present(data, key);
    if (v == nullptr) return std::string();
    if (!v->is_string()) return std::nullopt;
    return std::string(v->get_string());
}

std::string normalised_email(const json::Object& data) {
    const auto email = text_field(data, "email");
    return email ? text::lower(text::trim(*email)) : std::string();
}

// The whole address matches [^\s@]+@[^\s@]+\.[^\s@]+ with \s as Unicode white space.
bool valid_email(const std::string& email) {
    // Working on code points makes Unicode white space detectable.
    const std::u32string cps = text::to_u32(email);
    std::size_t at = std::u32string::npos;
    for (std::size_t i = 0; i < cps.size(); ++i) {
        if (text::is_space(cps[i])) return false;
        if (cps[i] == U'@') {
            if (at != std::u32string::npos) return false;
            at = i;
        }
    }
    if (at == std::u32string::npos || at == 0) return false;
    // After the @: a dot with at least one character on each side.
    for (std::size_t i = at + 2; i + 1 < cps.size(); ++i)
        if (cps[i] == U'.') return true;
    return false;
}

std::string new_salt() {
    return crypto::hex(crypto::random_bytes(16));
}

// This has the same 32-character length as a new_salt value, so an unknown address is derived with
// a salt of the usual shape.
const std::string UNKNOWN_SALT(32, '0');
const std::string UNKNOWN_DIGEST(128, '0');

}  // namespace

json::Object PublicAccount::to_object() const {
    return json::Object{{"id", id},           {"email", email},   {"name", name},
                        {"company", company}, {"domain", domain}, {"location", location}};
}

PublicAccount public_account(const std::vector<std::string>& row) {
    if (row.size() < 5) throw std::runtime_error("Ligne de compte incomplète.");
    // Index 7 is the location, which rows without that column lack.
    return PublicAccount{row[0], row[1], row[2], row[3], row[4], row.size() > 7 ? row[7] : std::string()};
}

Accounts::Accounts(const fs::path& root, std::shared_ptr<const Clock> clock) : root_(root), clock_(std::move(clock)) {
    std::error_code ec;
    fs::create_directories(root_, ec);
    // An existing directory is accepted; is_directory refuses a plain file with that name.
    if (ec || !fs::is_directory(root_))
        throw std::runtime_error("Impossible de créer le dossier de données " + utf8_path(root_) + ".");
    const fs::path file = root_ / "accounts.sqlite3";
    const int rc = sqlite3_open_v2(utf8_path(file).c_str(), &db_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // On failure sqlite3_open_v2 may still return a handle. That handle carries the detailed
        // message and must be closed. Without one, only the generic text of the code is available.
        const std::string detail = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw std::runtime_error("Impossible d’ouvrir la base des comptes " + utf8_path(file) + " : " + detail + ".");
    }
    // Waits up to 5000 ms for another connection's lock instead of failing at once with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(db_, 5000);
    try {
        for (const char* sql : {CREATE_ACCOUNTS, CREATE_SESSIONS})
            if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
                throw std::runtime_error(
                    "Impossible de préparer la base des comptes : " + std::string(sqlite3_errmsg(db_)) + ".");
        migrate();
    } catch (...) {
        // The destructor does not run when a constructor throws, so the open handle is closed
        // here.
        close();
        throw;
    }
}

Accounts::~Accounts() {
    close();
}

void Accounts::close() {
    std::lock_guard lock(lock_);
    if (db_ == nullptr) return;
    sqlite3_close_v2(db_);
    // A null handle makes later calls throw through check_open, and makes a second close do
    // nothing.
    db_ = nullptr;
}

void Accounts::migrate() {
    Statement columns(db_, "PRAGMA table_info(accounts)");
    int rc;
    while ((rc = columns.step()) == SQLITE_ROW)
        if (columns.text(1) == "location") return;
    if (rc != SQLITE_DONE) columns.fail();
    if (sqlite3_exec(db_, ADD_LOCATION, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw std::runtime_error(
            "Impossible de mettre à jour la base des comptes : " + std::string(sqlite3_errmsg(db_)) + ".");
}

const Clock& Accounts::clock() const {
    // An empty clock_ falls back to the process-wide clock.
    return clock_ ? *clock_ : tavrel::clock();
}

double Accounts::unix_now() const {
    return std::chrono::duration<double>(clock().wall().time_since_epoch()).count();
}

void Accounts::check_open() const {
    if (db_ == nullptr) throw std::runtime_error("La base des comptes est fermée.");
}

std::optional<std::vector<std::string>> Accounts::row_by_email(const std::string& email) {
    // email is UNIQUE, so at most one row matches; the caller already holds lock_.
    Statement select(db_, "SELECT * FROM accounts WHERE email=?");
    select.bind(1, email);
    const int rc = select.step();
    if (rc == SQLITE_ROW) return select.row();
    if (rc != SQLITE_DONE) select.fail();
    return std::nullopt;
}

PublicAccount Accounts::register_account(const json::Object& data) {
    const std::string email = normalised_email(data);
    // The length is counted in characters, after trimming and lower-casing.
    if (!valid_email(email) || text::length(email) > EMAIL_MAX) throw Refusal(INVALID_EMAIL);

    std::string identity[3];
    const char* keys[3] = {"name", "company", "domain"};
    for (int i = 0; i < 3; ++i) {
        const auto value = text_field(data, keys[i]);
        if (!value) throw Refusal(INVALID_IDENTITY);
        identity[i] = text::trim(*value);
        // Trimming comes first, so a value made only of spaces is refused as empty.
        if (identity[i].empty() || text::length(identity[i]) > IDENTITY_MAX) throw Refusal(INVALID_IDENTITY);
    }

    // The password's length is checked before the location's, as its message comes
    // first; the costly derivation waits until everything else is known to be valid.
    const auto password = text_field(data, "password");
    if (!password || !password_length_ok(*password)) throw Refusal(INVALID_PASSWORD);
    const auto location_text = text_field(data, "location");
    // An absent location reads as empty text and is accepted; only a non-string value is refused.
    if (!location_text) throw Refusal(INVALID_LOCATION);
    const std::string location = text::trim(*location_text);
    if (text::length(location) > LOCATION_MAX) throw Refusal(INVALID_LOCATION);

    // The salt and digest are computed before taking lock_, so a slow derivation does not block
    // other callers.
    const std::string salt = new_salt();
    const std::string digest = derive(*password, salt);
    const PublicAccount account{uuid4(), email, identity[0], identity[1], identity[2], location};

    std::lock_guard lock(lock_);
    check_open();
    Transaction transaction(db_);
    Statement insert(db_,
                     "INSERT INTO accounts (id,email,name,company,domain,salt,digest,location) VALUES "
                     "(?,?,?,?,?,?,?,?)");
    insert.bind(1, account.id).bind(2, account.email).bind(3, account.name).bind(4, account.company);
    insert.bind(5, account.domain).bind(6, salt).bind(7, digest).bind(8, account.location);
    if (insert.step() != SQLITE_DONE) {
        // The UNIQUE email column turns a second registration of the same address into this
        // Refusal. The Transaction destructor then rolls the insert back.
        if (sqlite3_extended_errcode(db_) == SQLITE_CONSTRAINT_UNIQUE) throw Refusal(DUPLICATE);
        insert.fail();
    }
    transaction.commit();
    return account;
}

PublicAccount Accounts::login(const json::Object& data) {
    std::lock_guard lock(lock_);
    const std::string email = normalised_email(data);
    // After 5 failures, attempts within 60 s of the last one are refused without any derivation.
    // The count is not reset when the 60 s pass. One attempt is then let through, and a failure
    // raises the count and restarts the 60 s.
    if (auto it = failures_.find(email); it != failures_.end() && it->second.count >= MAX_FAILURES &&
                                         clock().monotonic() - it->second.last < LOCKOUT_SECONDS)
        throw Refusal(THROTTLED);
    check_open();

    const auto row = row_by_email(email);
    const auto password = text_field(data, "password");
    // One derivation whether or not the address has an account and whatever the
    // password, so that the time taken tells nothing; an unknown address compares
    // against a digest no password gives.
    const std::string salt = row && row->size() > 6 ? (*row)[5] : UNKNOWN_SALT;
    // Both indices need 7 columns: 5 is the salt and 6 the digest.
    const std::string& expected = row && row->size() > 6 ? (*row)[6] : UNKNOWN_DIGEST;
    std::string computed;
    try {
        computed = derive_unchecked(password ? *password : std::string(), salt);
    } catch (const std::runtime_error&) {
        computed = derive_unchecked(password ? *password : std::string(), UNKNOWN_SALT);  // an unreadable stored salt
    }
    // The sizes are compared first because CRYPTO_memcmp needs equal lengths. CRYPTO_memcmp then
    // takes the same time wherever the bytes differ.
    const bool same =
        computed.size() == expected.size() && CRYPTO_memcmp(computed.data(), expected.data(), computed.size()) == 0;
    // The password length is checked only after the derivation, so a too-short or too-long
    // password costs the same time. Every failure gives one message and counts against the
    // normalised address, even an address with no account.
    if (!row || !password || !password_length_ok(*password) || !same) {
        Failures& f = failures_[email];
        f.count += 1;
        f.last = clock().monotonic();
        throw Refusal(WRONG_CREDENTIALS);
    }
    // A success clears the address's count.
    failures_.erase(email);
    return public_account(*row);
}

void Accounts::change_password(const PublicAccount& user, const json::Object& data) {
    json::Object check{{"email", user.email}};
    // Without current_password the check has no password. login then refuses with
    // WRONG_CREDENTIALS and counts a failure, so throttling covers password changes too.
    if (const json::Value* current = data.if_contains("current_password")) check["password"] = *current;
    login(check);

    const auto password = text_field(data, "password");
    if (!password || !password_length_ok(*password)) throw Refusal(INVALID_PASSWORD);
    const std::string salt = new_salt();
    const std::string digest = derive(*password, salt);

    std::lock_guard lock(lock_);
    check_open();
    Transaction transaction(db_);
    Statement update(db_, "UPDATE accounts SET salt=?,digest=? WHERE id=?");
    // The update and the deletion of sessions commit together, so a new password never leaves an
    // old remembered session alive.
    update.bind(1, salt).bind(2, digest).bind(3, user.id).run();
    Statement end_sessions(db_, "DELETE FROM sessions WHERE account_id=?");
    end_sessions.bind(1, user.id).run();
    transaction.commit();
}

PublicAccount Accounts::update_profile(const PublicAccount& user, const json::Object& data) {
    const auto location_text = text_field(data, "location");
    if (!location_text) throw Refusal(INVALID_LOCATION);
    const std::string location = text::trim(*location_text);
    if (text::length(location) > LOCATION_MAX) throw Refusal(INVALID_LOCATION);

    std::lock_guard lock(lock_);
    check_open();
    Transaction transaction(db_);
    Statement update(db_, "UPDATE accounts SET location=? WHERE id=?");
    update.bind(1, location).bind(2, user.id).run();
    transaction.commit();
    // The other fields come from `user` as passed; they are not re-read from the database.
    PublicAccount out = user;
    out.location = location;
    return out;
}

void Accounts::remember(const PublicAccount& user) {
    // 32 random bytes give a 64-character hex token; only its SHA-256 goes into the table.
    const std::string token = crypto::hex(crypto::random_bytes(32));
    // Sealing happens before any lock or write, so if it throws, the database is untouched.
    const std::string sealed = protect(token, false);  // a refusal here changes nothing
    {
        std::lock_guard lock(lock_);
        check_open();
        const double now = unix_now();
        Transaction transaction(db_);
        Statement sweep(db_, "DELETE FROM sessions WHERE expires<? OR account_id=?");
        // This removes expired rows and the account's earlier sessions, leaving the account with
        // one session row. With now = 1,700,000,000, the new row expires at 1,702,592,000.
        sweep.bind(1, now).bind(2, user.id).run();
        Statement insert(db_, "INSERT INTO sessions VALUES (?,?,?)");
        insert.bind(1, crypto::sha256_hex(token)).bind(2, user.id).bind(3, now + SESSION_SECONDS).run();
        transaction.commit();
    }
    // The file is written only after the commit and outside lock_.
    write_and_replace(root_ / "session.tmp", session_file(), sealed);
}

std::optional<PublicAccount> Accounts::remembered() {
    try {
        std::error_code ec;
        if (!fs::exists(session_file(), ec)) return std::nullopt;
        const std::string token = protect(read_file(session_file()), true);
        const std::string digest = crypto::sha256_hex(token);
        std::lock_guard lock(lock_);
        // A closed database reads as not signed in instead of throwing.
        if (db_ == nullptr) return std::nullopt;
        Statement select(db_,
                         "SELECT a.* FROM accounts a JOIN sessions s ON s.account_id=a.id WHERE s.digest=? AND "
                         "s.expires>?");
        // The comparison is strict, so a session expires at exactly its expires time.
        select.bind(1, digest).bind(2, unix_now());
        if (select.step() != SQLITE_ROW) return std::nullopt;
        return public_account(select.row());
    } catch (const std::exception&) {
        return std::nullopt;  // unreadable, foreign or altered: simply not signed in
    }
}

void Accounts::forget() {
    std::error_code ec;
    if (fs::exists(session_file(), ec)) {
        try {
            // Only the row matching this file's token is deleted; other accounts' sessions stay.
            const std::string token = protect(read_file(session_file()), true);
            std::lock_guard lock(lock_);
            if (db_ != nullptr) {
                Transaction transaction(db_);
                Statement remove(db_, "DELETE FROM sessions WHERE digest=?");
                remove.bind(1, crypto::sha256_hex(token)).run();
                transaction.commit();
            }
        } catch (const std::exception&) {
            // The file is deleted all the same; a row left behind expires unused.
        }
    }
    // With an error code, remove never throws, and it runs even when the file could not be read.
    fs::remove(session_file(), ec);
}

bool Accounts::has_accounts() {
    std::lock_guard lock(lock_);
    check_open();
    Statement select(db_, "SELECT 1 FROM accounts LIMIT 1");
    const int rc = select.step();
    // Any step result other than a row or the end is a database error.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) select.fail();
    return rc == SQLITE_ROW;
}

std::optional<std::string> Accounts::first_account_id() {
    std::lock_guard lock(lock_);
    check_open();
    // This returns the account with the lowest rowid.
    Statement select(db_, "SELECT id FROM accounts ORDER BY rowid LIMIT 1");
    const int rc = select.step();
    if (rc == SQLITE_ROW) return select.text(0);
    if (rc != SQLITE_DONE) select.fail();
    return std::nullopt;
}

}  // namespace tavrel::accounts
