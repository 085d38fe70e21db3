/*
 * Keeps, for one record kind in the workspace SQLite file, a value derived from each record, and
 * reads a record's body again only when its (row number, id) pair was not seen at the last
 * listing. The constructor opens a read-only connection and prepares three statements with the
 * kind bound once. values() lists the rows newest first inside one read transaction, reusing
 * cached values for pairs already known, while record() fetches one stored body by id. One mutex
 * guards the connection, the statements and the cache, and after close() both readers throw
 * through fail().
 */
#include "workspace/record_cache.h"

#include <sqlite3.h>

#include <stdexcept>

namespace tavrel::workspace {
namespace {

std::string utf8_path(const std::filesystem::path& path) {
    const auto text = path.u8string();
    // u8string yields char8_t text; its bytes are copied unchanged into a std::string for
    // sqlite3_open_v2, which takes a UTF-8 name.
    return std::string(text.begin(), text.end());
}

}  // namespace

RecordCache::RecordCache(const std::filesystem::path& database, std::string kind, Derive derive)
    : derive_(std::move(derive)) {
    // Opened read-only, so the file must already exist; NOMUTEX leaves serializing the connection
    // to lock_.
    if (sqlite3_open_v2(utf8_path(database).c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        // The handle is closed even on failure, as sqlite3_open_v2 can return one after an error.
        sqlite3_close(db_);
        db_ = nullptr;
        throw std::runtime_error("La base de l’espace de travail est illisible.");
    }
    // A read that meets the writer's lock retries for up to 5000 ms before failing with a busy
    // error.
    sqlite3_busy_timeout(db_, 5000);
    const std::string rows = "SELECT rowid, id FROM items WHERE kind = ? ORDER BY rowid DESC";
    const std::string body = "SELECT body FROM items WHERE rowid = ? AND kind = ?";
    const std::string by_id = "SELECT body FROM items WHERE kind = ? AND id = ?";
    if (sqlite3_prepare_v2(db_, rows.c_str(), -1, &rows_, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, body.c_str(), -1, &body_, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db_, by_id.c_str(), -1, &by_id_, nullptr) != SQLITE_OK) {
        const std::string message = sqlite3_errmsg(db_);
        close();
        throw std::runtime_error("La base de l’espace de travail est illisible : " + message);
    }
    // The kind is bound once, with SQLITE_TRANSIENT so SQLite copies it; sqlite3_reset keeps
    // bindings, so each call binds only the row number or the id.
    sqlite3_bind_text(rows_, 1, kind.c_str(), static_cast<int>(kind.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(body_, 2, kind.c_str(), static_cast<int>(kind.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(by_id_, 1, kind.c_str(), static_cast<int>(kind.size()), SQLITE_TRANSIENT);
}

RecordCache::~RecordCache() {
    close();
}

void RecordCache::close() {
    std::lock_guard<std::mutex> hold(lock_);
    sqlite3_finalize(rows_);
    sqlite3_finalize(body_);
    sqlite3_finalize(by_id_);
    rows_ = body_ = by_id_ = nullptr;
    if (db_ != nullptr) sqlite3_close(db_);
    db_ = nullptr;
}

void RecordCache::fail() const {
    // The error text comes from the connection when one is open, otherwise the closed-base message
    // is used.
    throw std::runtime_error(std::string("Lecture de l’espace de travail impossible : ") +
                             (db_ != nullptr ? sqlite3_errmsg(db_) : "base fermée"));
}

json::Array RecordCache::values() {
    std::lock_guard<std::mutex> hold(lock_);
    if (db_ == nullptr) fail();
    // One read transaction, so that the rows listed and the bodies read agree.
    if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) fail();
    struct End {
        sqlite3* db;
        // The commit runs on every exit from values(), including when fail() throws.
        ~End() { sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); }
    } end{db_};

    // A fresh map replaces the cache at the end, so rows no longer listed drop out of it.
    std::map<std::int64_t, std::pair<std::string, json::Value>> next;
    json::Array out;
    sqlite3_reset(rows_);
    int rc;
    while ((rc = sqlite3_step(rows_)) == SQLITE_ROW) {
        const std::int64_t row = sqlite3_column_int64(rows_, 0);
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(rows_, 1));
        std::string id = text != nullptr ? text : "";
        auto found = known_.find(row);
        // A row not seen before, or one whose id changed, has its body read and derived again;
        // otherwise the cached value is moved over unchanged.
        if (found == known_.end() || found->second.first != id) {
            sqlite3_reset(body_);
            sqlite3_bind_int64(body_, 1, row);
            if (sqlite3_step(body_) != SQLITE_ROW) fail();
            const std::string_view body(reinterpret_cast<const char*>(sqlite3_column_text(body_, 0)),
                                        static_cast<std::size_t>(sqlite3_column_bytes(body_, 0)));
            const json::Value record = json::parse(body);
            json::Value value = derive_(record.as_object());
            sqlite3_reset(body_);
            // For example, after a task is saved again it appears under a new row number, so only
            // that row is read and derived on the next call.
            found = next.emplace(row, std::make_pair(std::move(id), std::move(value))).first;
        } else {
            found = next.emplace(row, std::move(found->second)).first;
        }
        out.push_back(found->second.second);
    }
    // The cache is replaced only when the listing ran to SQLITE_DONE.
    if (rc != SQLITE_DONE) fail();
    known_ = std::move(next);
    return out;
}

std::optional<json::Object> RecordCache::record(std::string_view id) {
    std::lock_guard<std::mutex> hold(lock_);
    if (db_ == nullptr) fail();
    sqlite3_reset(by_id_);
    // The id is bound on each call with SQLITE_TRANSIENT so SQLite keeps its own copy of the
    // string_view's text.
    sqlite3_bind_text(by_id_, 2, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    const int rc = sqlite3_step(by_id_);
    std::optional<json::Object> out;
    if (rc == SQLITE_ROW) {
        const std::string_view body(reinterpret_cast<const char*>(sqlite3_column_text(by_id_, 0)),
                                    static_cast<std::size_t>(sqlite3_column_bytes(by_id_, 0)));
        json::Value record = json::parse(body);
        // A body that is not a JSON object gives no record.
        if (record.is_object()) out = std::move(record.as_object());
    }
    // The statement is reset before the error check so it is not left mid-step when fail() throws.
    sqlite3_reset(by_id_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail();
    return out;
}

}  // namespace tavrel::workspace
