#pragma once

// What the snapshot shows of each record of one kind (a task's card, a conversation's
// title), kept between snapshots. The interface rereads the snapshot after every
// change, and rebuilding every task card means reading and hashing every task again;
// here only the rows written since the last call are read. Every save gives a row a
// new row number, so (row number, id) names one stored version of a record. The cache
// reads the file through a connection of its own, which sees every commit of the
// store's connection.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/json.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tavrel::workspace {

class RecordCache {
public:
    using Derive = std::function<json::Value(const json::Object& record)>;

    // The store's file must exist. `kind` is matched exactly.
    RecordCache(const std::filesystem::path& database, std::string kind, Derive derive);
    ~RecordCache();
    RecordCache(const RecordCache&) = delete;
    RecordCache& operator=(const RecordCache&) = delete;

    // The derived value of every record of the kind, most recently written first.
    json::Array values();
    // The stored record `id` of the kind as it is now; none when absent.
    std::optional<json::Object> record(std::string_view id);
    void close();

private:
    [[noreturn]] void fail() const;

    std::mutex lock_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* rows_ = nullptr;
    sqlite3_stmt* body_ = nullptr;
    sqlite3_stmt* by_id_ = nullptr;
    Derive derive_;
    std::map<std::int64_t, std::pair<std::string, json::Value>> known_;  // row → (id, value)
};

}  // namespace tavrel::workspace
