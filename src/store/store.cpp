/*
 * Keeps JSON records in one SQLite table, keyed by id and grouped by a kind string. The
 * constructor creates the folder and the table and prepares three statements once. save, list and
 * remove reuse those statements under lock_, binding caller text without copying it, and a Reset
 * guard restores each statement on every exit. Writes go through run_in_transaction, which wraps a
 * single step in an immediate transaction and rolls back on failure. close finalises the
 * statements before closing the connection, and does nothing once db_ is null.
 */
#include "store/store.h"

#include <sqlite3.h>

#include <stdexcept>

#include "base/clock.h"
#include "base/ids.h"

namespace tavrel::store {
namespace {

// Because id is the primary key, INSERT OR REPLACE makes saving an existing id replace its row,
// whatever kind that row had.
constexpr const char* CREATE_TABLE =
    "CREATE TABLE IF NOT EXISTS items (id TEXT PRIMARY KEY, kind TEXT NOT NULL, body TEXT NOT NULL)";
constexpr const char* INSERT = "INSERT OR REPLACE INTO items VALUES (?, ?, ?)";
// Rows come out in descending rowid order.
constexpr const char* SELECT = "SELECT body FROM items WHERE kind=? ORDER BY rowid DESC";
constexpr const char* DELETE = "DELETE FROM items WHERE kind=? AND id=?";

// The C++20 u8string holds char8_t, so its bytes are copied into a std::string that SQLite takes
// as UTF-8.
std::string utf8_path(const std::filesystem::path& path) {
    const auto u8 = path.u8string();
    return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

// Binds text without copying: the caller keeps it alive until the statement is reset.
void bind_text(sqlite3_stmt* statement, int index, std::string_view value) {
    // The length is passed explicitly because a string_view need not be NUL-terminated.
    sqlite3_bind_text(statement, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
}

// Runs on every exit, throws included, so the next call finds the statement reset and no binding
// still points at text the caller has freed.
struct Reset {
    sqlite3_stmt* statement;
    ~Reset() {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
};

}  // namespace

Store::Store(const std::filesystem::path& path) : path_(path) {
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) throw std::runtime_error("Impossible de créer le dossier de la base de données (" + ec.message() + ").");
    // A full-mutex connection may be used from any thread; our own lock still
    // serialises each operation as a whole.
    const int rc = sqlite3_open_v2(utf8_path(path).c_str(), &db_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // sqlite3_open_v2 can leave a handle even when it fails, and its message is more precise
        // than the bare code.
        const std::string detail = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw std::runtime_error("Impossible d’ouvrir la base de données " + utf8_path(path) + " : " + detail + ".");
    }
    // Waits up to 5000 ms for a lock held by another connection before reporting busy.
    sqlite3_busy_timeout(db_, 5000);
    try {
        if (sqlite3_exec(db_, CREATE_TABLE, nullptr, nullptr, nullptr) != SQLITE_OK) fail("créer la table");
        for (auto [sql, statement] : {std::pair{INSERT, &insert_}, {SELECT, &select_}, {DELETE, &delete_}}) {
            if (sqlite3_prepare_v2(db_, sql, -1, statement, nullptr) != SQLITE_OK) fail("préparer les requêtes");
        }
    } catch (...) {
        // close finalises whatever was prepared; statements left null are finalised as a no-op.
        close();
        throw;
    }
}

Store::~Store() {
    close();
}

void Store::close() {
    std::lock_guard lock(lock_);
    if (db_ == nullptr) return;
    sqlite3_finalize(insert_);
    sqlite3_finalize(select_);
    sqlite3_finalize(delete_);
    insert_ = select_ = delete_ = nullptr;
    // The _v2 form defers the close rather than failing if anything of the connection is still
    // unfinalised.
    sqlite3_close_v2(db_);
    db_ = nullptr;
}

void Store::check_open() const {
    if (db_ == nullptr) throw std::runtime_error("La base de données de l’espace de travail est fermée.");
}

void Store::fail(std::string_view action) const {
    throw std::runtime_error("Impossible de " + std::string(action) +
                             " dans la base de données : " + sqlite3_errmsg(db_) + ".");
}

// BEGIN IMMEDIATE takes the write lock before the step, so a busy database fails here under the
// timeout rather than in the middle of the write. Each error message is captured before the reset
// or ROLLBACK that would overwrite sqlite3_errmsg.
void Store::run_in_transaction(sqlite3_stmt* statement) {
    if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) fail("écrire");
    if (sqlite3_step(statement) != SQLITE_DONE) {
        const std::string message =
            "Impossible d’écrire dans la base de données : " + std::string(sqlite3_errmsg(db_)) + ".";
        sqlite3_reset(statement);
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw std::runtime_error(message);
    }
    sqlite3_reset(statement);
    if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        const std::string message =
            "Impossible d’écrire dans la base de données : " + std::string(sqlite3_errmsg(db_)) + ".";
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw std::runtime_error(message);
    }
}

// Works on a copy. It adds a uuid4 id when none is given, adds created_at when absent and always
// sets schema_version to 1, then returns the copy as stored. Serialising happens before the lock
// is taken.
json::Object Store::save(std::string_view kind, const json::Object& item) {
    json::Object copy = item;
    const json::Value* id = copy.if_contains("id");
    if (id == nullptr)
        copy["id"] = uuid4();
    else if (!id->is_string())
        throw std::runtime_error("L’identifiant d’un enregistrement doit être un texte.");
    if (!copy.contains("created_at")) copy["created_at"] = now();
    copy["schema_version"] = 1;
    const std::string body = json::write(copy);
    // This view points into copy, which outlives the statement's use of it.
    const std::string_view id_text = copy.at("id").get_string();

    std::lock_guard lock(lock_);
    check_open();
    Reset reset{insert_};
    bind_text(insert_, 1, id_text);
    bind_text(insert_, 2, kind);
    bind_text(insert_, 3, body);
    run_in_transaction(insert_);
    return copy;
}

// Every body is parsed into one shared arena. A body that is not a JSON object makes the whole
// call throw.
std::vector<json::Object> Store::list(std::string_view kind) {
    std::lock_guard lock(lock_);
    check_open();
    Reset reset{select_};
    bind_text(select_, 1, kind);
    std::vector<json::Object> records;
    // The records of one kind are made together and mostly dropped together.
    const boost::json::storage_ptr arena = json::make_arena();
    for (;;) {
        const int rc = sqlite3_step(select_);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) fail("lire");
        const auto* body = reinterpret_cast<const char*>(sqlite3_column_text(select_, 0));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(select_, 0));
        // A null column pointer is read as empty text.
        json::Value value = json::parse(std::string_view(body ? body : "", size), arena);
        if (!value.is_object()) throw std::runtime_error("Un enregistrement de la base de données est illisible.");
        records.push_back(std::move(value.get_object()));
    }
    return records;
}

// Deleting an id that is absent, or filed under another kind, changes nothing and does not throw.
void Store::remove(std::string_view kind, std::string_view id) {
    std::lock_guard lock(lock_);
    check_open();
    Reset reset{delete_};
    bind_text(delete_, 1, kind);
    bind_text(delete_, 2, id);
    run_in_transaction(delete_);
}

}  // namespace tavrel::store
