#pragma once

// The stored documents held parsed in memory, so that chat can search them and answer
// from the inventory on every message without reading and tokenising every record
// again. The item store stays the only truth: before each use the library asks the
// database whether anything was committed since it last looked (SQLite's data_version
// on a connection of its own sees every other connection's commits, the store's
// included), and if so reloads exactly the document rows that changed (every save
// gives a row a new row number).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "knowledge/extraction.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tavrel::knowledge {

struct StoredProduct {
    std::vector<std::string> codes;  // folded, at least 3 characters
    std::string block;               // its lines in an inventory answer
};

struct StoredDocument {
    std::string id;
    std::int64_t row = 0;
    std::string name;
    std::int64_t parser_version = 0;
    json::Object card;
    json::Object summary;  // its entry in the model's import summary
    std::vector<Chunk> chunks;
    // Each token of the folded passages, with the passages holding it, in order.
    std::unordered_map<std::string, std::vector<std::uint32_t>> postings;
    std::vector<StoredProduct> products;
};

using Documents = std::vector<std::shared_ptr<const StoredDocument>>;

// The maximal runs of a to z and 0 to 9 in an already folded text, each once.
std::vector<std::string> tokens(std::string_view folded);

class Library {
public:
    explicit Library(const std::filesystem::path& database);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // The documents as stored now, most recently saved first.
    std::shared_ptr<const Documents> documents();

    static std::shared_ptr<const StoredDocument> build(const json::Object& record, std::int64_t row);

private:
    void refresh();
    void close();

    std::mutex lock_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* version_ = nullptr;
    sqlite3_stmt* rows_ = nullptr;
    sqlite3_stmt* body_ = nullptr;
    std::int64_t seen_version_ = -1;
    std::shared_ptr<const Documents> documents_;
};

}  // namespace tavrel::knowledge
