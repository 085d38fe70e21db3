#pragma once

// Local accounts of the people who share this computer, in accounts.sqlite3 under the
// data root, with a remembered sign-in whose token exists only in session.bin,
// protected for the current user (data_protection.h); the database keeps its SHA-256.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/json.h"

struct sqlite3;

namespace tavrel::accounts {

// The account as the rest of the program sees it: never the salt or the digest.
struct PublicAccount {
    std::string id;
    std::string email;
    std::string name;
    std::string company;
    std::string domain;
    std::string location;

    // Fields in the order id, email, name, company, domain, location.
    json::Object to_object() const;
    bool operator==(const PublicAccount&) const = default;
};

// A full row of `accounts`, addressed by position (id, email, name, company, domain,
// salt, digest, location); a row without the location column reads an empty one.
PublicAccount public_account(const std::vector<std::string>& row);

inline constexpr double SESSION_SECONDS = 2'592'000.0;  // 30 days
inline constexpr int MAX_FAILURES = 5;
inline constexpr double LOCKOUT_SECONDS = 60.0;

class Accounts {
public:
    // Opens or creates `root`/accounts.sqlite3 (and `root`), and adds the location
    // column to a database made before it existed. `clock` serves the throttling's
    // monotonic time and the sessions' Unix time; empty means the process clock.
    explicit Accounts(const std::filesystem::path& root, std::shared_ptr<const Clock> clock = {});
    ~Accounts();
    Accounts(const Accounts&) = delete;
    Accounts& operator=(const Accounts&) = delete;

    // `data`: email, name, company, domain, password, optional location.
    PublicAccount register_account(const json::Object& data);
    // `data`: email, password. Throttled per address: 5 failures, then 60 s refused.
    PublicAccount login(const json::Object& data);
    // `data`: current_password, password. Ends every remembered session of the account.
    void change_password(const PublicAccount& user, const json::Object& data);
    // `data`: location. Returns `user` with the new location.
    PublicAccount update_profile(const PublicAccount& user, const json::Object& data);

    // A 30-day session for `user`, its token protected into session.bin. Lets
    // std::system_error through when the token cannot be protected or the file
    // written (the new row then stays in the table and expires unused).
    void remember(const PublicAccount& user);
    // The account of the valid session in session.bin, or nothing. Never fails.
    std::optional<PublicAccount> remembered();
    // Ends the session in session.bin, if any, and deletes the file. Never fails.
    void forget();

    // For the account gateway: "SELECT 1 FROM accounts LIMIT 1" found a row, and the
    // id of the account created first.
    bool has_accounts();
    std::optional<std::string> first_account_id();

    void close();

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path session_file() const { return root_ / "session.bin"; }

private:
    struct Failures {
        int count = 0;
        double last = 0.0;
    };

    const Clock& clock() const;
    double unix_now() const;
    void check_open() const;
    void migrate();
    std::optional<std::vector<std::string>> row_by_email(const std::string& email);

    std::filesystem::path root_;
    std::shared_ptr<const Clock> clock_;
    mutable std::recursive_mutex lock_;
    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, Failures> failures_;
};

}  // namespace tavrel::accounts
