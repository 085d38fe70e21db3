#pragma once

// The workspace's item store: schemaless JSON records filed by kind in one SQLite
// table. Every write gets a row number above all others, so a kind lists most
// recently written first.

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tavrel::store {

class Store {
public:
    // Creates the file's folder and the table when missing. Throws when the file
    // cannot be opened.
    explicit Store(const std::filesystem::path& path);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Saves a copy of `item` under `kind` (an id and created_at are added when
    // missing, schema_version is set to 1) and returns that copy. A record whose id
    // exists under another kind moves to this one.
    json::Object save(std::string_view kind, const json::Object& item);

    // Every record of `kind`, most recently written first. The records share one
    // arena (json::make_arena): a record to be kept long and changed often is best
    // copied to the default heap first.
    std::vector<json::Object> list(std::string_view kind);

    // Removes the record `id` only when it is filed under `kind` (the store's delete).
    void remove(std::string_view kind, std::string_view id);

    void close();

    const std::filesystem::path& path() const { return path_; }

private:
    void check_open() const;
    void run_in_transaction(sqlite3_stmt* statement);
    [[noreturn]] void fail(std::string_view action) const;

    std::filesystem::path path_;
    // Re-entrant: a caller holding the store through a sequence may call back in.
    mutable std::recursive_mutex lock_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* insert_ = nullptr;
    sqlite3_stmt* select_ = nullptr;
    sqlite3_stmt* delete_ = nullptr;
};

}  // namespace tavrel::store
