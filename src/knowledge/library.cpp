#include "knowledge/library.h"

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>

#include "base/text.h"
#include "knowledge/knowledge.h"

namespace tavrel::knowledge {
namespace {

// These helpers return an empty value when the key is missing or has another type; the static
// empties let a reference be returned in that case.
std::string_view str(const json::Object& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    return v != nullptr && v->is_string() ? std::string_view(v->get_string()) : std::string_view();
}

const json::Object& obj(const json::Object& o, std::string_view key) {
    static const json::Object empty;
    const auto* v = o.if_contains(key);
    return v != nullptr && v->is_object() ? v->get_object() : empty;
}

const json::Array& arr(const json::Object& o, std::string_view key) {
    static const json::Array empty;
    const auto* v = o.if_contains(key);
    return v != nullptr && v->is_array() ? v->get_array() : empty;
}

bool is_token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string utf8_path(const std::filesystem::path& p) {
    const auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

// Lines come in a fixed order; an empty section reads "non renseigné", and a supplier code that is
// not a string is written as JSON, so the number 42 appears as "42".
std::string answer_block(const json::Object& p, std::string_view document) {
    std::string b;
    b += str(p, "description");
    b += "\nCatégorie : ";
    b += str(p, "category");
    b += "\nEmplacement indiqué : ";
    b += str(p, "section").empty() ? std::string_view("non renseigné") : str(p, "section");
    if (!str(p, "product_code").empty()) {
        b += "\nN° produit : ";
        b += str(p, "product_code");
    }
    for (const auto& kv : obj(p, "supplier_codes")) {
        b += "\n";
        b += kv.key();
        b += " : ";
        if (kv.value().is_string())
            b += kv.value().get_string();
        else
            b += json::write(kv.value());
    }
    if (!obj(p, "supplier_notes").empty()) {
        b += "\nNotes fournisseur : ";
        b += json::write(obj(p, "supplier_notes"));
    }
    b += "\nSource : ";
    b += document;
    b += " — ";
    b += str(p, "location");
    return b;
}

}  // namespace

// For example "vis m8-12 vis" gives "12", "m8", "vis": split on any other character, sorted,
// duplicates removed.
std::vector<std::string> tokens(std::string_view folded) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < folded.size()) {
        if (!is_token_char(folded[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < folded.size() && is_token_char(folded[j])) ++j;
        out.emplace_back(folded.substr(i, j - i));
        i = j;
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::shared_ptr<const StoredDocument> Library::build(const json::Object& record, std::int64_t row) {
    auto doc = std::make_shared<StoredDocument>();
    doc->id = std::string(str(record, "id"));
    doc->row = row;
    doc->name = std::string(str(record, "name"));
    // A missing or non-integer version reads as 0, which differs from PARSER_VERSION, so
    // import_bytes parses such a document again.
    if (const auto* v = record.if_contains("parser_version")) doc->parser_version = json::as_integer(*v).value_or(0);
    doc->card = Knowledge::card(record);
    // The summary takes its counts from the card just built.
    doc->summary = {{"document", doc->name},
                    {"fiches_produits", doc->card.at("products")},
                    {"categories", obj(record, "categories")},
                    {"passages", doc->card.at("passages")},
                    {"avertissements", static_cast<std::int64_t>(arr(record, "warnings").size())}};
    for (const auto& c : arr(record, "chunks")) {
        if (!c.is_object()) continue;
        doc->chunks.push_back({std::string(str(c.get_object(), "location")), std::string(str(c.get_object(), "text"))});
        // Each token appears once per passage and passages are added in order, so every postings
        // list holds increasing passage indexes without repeats.
        const auto index = static_cast<std::uint32_t>(doc->chunks.size() - 1);
        for (auto& token : tokens(text::fold(doc->chunks.back().text)))
            doc->postings[std::move(token)].push_back(index);
    }
    for (const auto& p : arr(record, "products")) {
        if (!p.is_object()) continue;
        const auto& product = p.get_object();
        StoredProduct stored;
        auto code = [&](const json::Value& v) {
            if (!v.is_string()) return;
            std::string folded = text::fold(v.get_string());
            // Codes shorter than 3 characters after folding are not kept for matching.
            if (text::length(folded) >= 3) stored.codes.push_back(std::move(folded));
        };
        // A missing product code becomes an empty string, which the length test drops.
        code(json::Value(str(product, "product_code")));
        for (const auto& kv : obj(product, "supplier_codes")) code(kv.value());
        stored.block = answer_block(product, doc->name);
        doc->products.push_back(std::move(stored));
    }
    return doc;
}

Library::Library(const std::filesystem::path& database) {
    // The connection only reads. Its statements are stepped only in refresh, which documents()
    // calls under lock_.
    const int rc =
        sqlite3_open_v2(utf8_path(database).c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still leave a handle in db_; closing releases it before throwing.
        sqlite3_close(db_);
        throw std::runtime_error("La base de documents de l’espace de travail est illisible.");
    }
    // Waits up to 5000 ms when another connection holds a lock, instead of failing at once.
    sqlite3_busy_timeout(db_, 5000);
    auto prepare = [&](const char* sql, sqlite3_stmt** out) {
        if (sqlite3_prepare_v2(db_, sql, -1, out, nullptr) != SQLITE_OK) {
            const std::string message = sqlite3_errmsg(db_);
            // The destructor does not run when the constructor throws, so statements already
            // prepared are finalized here.
            close();
            throw std::runtime_error("La base de documents de l’espace de travail est illisible : " + message);
        }
    };
    prepare("PRAGMA data_version", &version_);
    prepare("SELECT rowid, id FROM items WHERE kind = 'document' ORDER BY rowid DESC", &rows_);
    prepare("SELECT body FROM items WHERE rowid = ? AND kind = 'document'", &body_);
    // An empty snapshot, with seen_version_ at -1, so the first documents() call loads every row.
    documents_ = std::make_shared<const Documents>();
}

Library::~Library() {
    close();
}

void Library::close() {
    // sqlite3_finalize accepts a null statement, so close works after a partial construction and
    // when called twice.
    for (auto** s : {&version_, &rows_, &body_}) {
        sqlite3_finalize(*s);
        *s = nullptr;
    }
    if (db_ != nullptr) sqlite3_close(db_);
    db_ = nullptr;
}

std::shared_ptr<const Documents> Library::documents() {
    std::lock_guard<std::mutex> guard(lock_);
    refresh();
    return documents_;
}

void Library::refresh() {
    auto fail = [&] {
        throw std::runtime_error(std::string("Lecture des documents impossible : ") + sqlite3_errmsg(db_));
    };
    // The statement is kept between calls, so it is reset before it is stepped again.
    sqlite3_reset(version_);
    if (sqlite3_step(version_) != SQLITE_ROW) fail();
    const std::int64_t version = sqlite3_column_int64(version_, 0);
    sqlite3_reset(version_);
    // An unchanged data_version means no commit since the last look, and the current snapshot is
    // still correct.
    if (version == seen_version_) return;

    // One read transaction makes the row list and every body read see the same committed state.
    // End commits on every way out, throws included.
    if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) fail();
    struct End {
        sqlite3* db;
        ~End() { sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); }
    } end{db_};
    std::unordered_map<std::string, std::shared_ptr<const StoredDocument>> known;
    for (const auto& d : *documents_) known.emplace(d->id, d);
    auto next = std::make_shared<Documents>();
    sqlite3_reset(rows_);
    int rc;
    while ((rc = sqlite3_step(rows_)) == SQLITE_ROW) {
        const std::int64_t row = sqlite3_column_int64(rows_, 0);
        const auto* id = reinterpret_cast<const char*>(sqlite3_column_text(rows_, 1));
        const std::string key = id != nullptr ? id : "";
        const auto found = known.find(key);
        // The same id at the same rowid is the same save, so the parsed document is shared with
        // the new list. Saving again gives a new rowid, so that document is rebuilt.
        if (found != known.end() && found->second->row == row) {
            next->push_back(found->second);
            continue;
        }
        sqlite3_reset(body_);
        sqlite3_bind_int64(body_, 1, row);
        if (sqlite3_step(body_) != SQLITE_ROW) fail();
        const std::string_view body(reinterpret_cast<const char*>(sqlite3_column_text(body_, 0)),
                                    static_cast<std::size_t>(sqlite3_column_bytes(body_, 0)));
        const json::Value value = json::parse(body);
        sqlite3_reset(body_);
        // A body that does not parse to an object is left out of the list.
        if (value.is_object()) next->push_back(build(value.get_object(), row));
    }
    sqlite3_reset(rows_);
    // The loop also stops on error codes, which are told apart from SQLITE_DONE here.
    if (rc != SQLITE_DONE) fail();
    // The snapshot is replaced only after a full pass. A throw above keeps the old list and the
    // old version, so the next call tries again.
    documents_ = std::move(next);
    seen_version_ = version;
}

}  // namespace tavrel::knowledge
