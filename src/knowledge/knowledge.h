#pragma once

// The workspace's document knowledge base: files imported from bytes, identified by
// their SHA-256, parsed once into passages (and inventory lines for spreadsheets),
// stored as "document" records beside the file itself, then searched, summarised for
// the model and used to answer inventory questions without it. Nothing in a file is
// ever executed: no macro, no formula, no external link.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "knowledge/extraction.h"
#include "knowledge/readers/inventory.h"
#include "store/store.h"

namespace tavrel::knowledge {

inline constexpr std::uint64_t MAX_BYTES = 26'214'400;
inline constexpr std::array<std::string_view, 6> EXTENSIONS{".md", ".txt", ".csv", ".pdf", ".docx", ".xlsx"};
inline constexpr std::int64_t PARSER_VERSION = 3;
// Four thirds of MAX_BYTES, rounded down, plus 8: the longest Base64 text accepted.
inline constexpr std::size_t MAX_UPLOAD_CHARACTERS = 34'952'541;
inline constexpr std::size_t DEFAULT_LIMIT = 5;
inline constexpr std::size_t CONTEXT_CHARACTERS = 5000;

class Library;

class Knowledge {
public:
    // Creates `data_dir`/documents (and its missing parents).
    Knowledge(store::Store& store, const std::filesystem::path& data_dir);
    ~Knowledge();
    Knowledge(const Knowledge&) = delete;
    Knowledge& operator=(const Knowledge&) = delete;

    // The DocumentCard of the stored (or already present) document.
    json::Object import_bytes(std::string_view name, std::string_view raw);
    // The interface's upload: {name, content} with the bytes in strict Base64.
    json::Object upload(const json::Object& data);
    static json::Object card(const json::Object& record);
    // Cards of every document, most recently saved first.
    std::vector<json::Object> list();
    // At most `limit` SearchHits {document, location, text}.
    json::Array search(std::string_view query, const std::vector<std::string>& document_ids = {},
                       std::size_t limit = DEFAULT_LIMIT);
    // The document text given to the model: a summary of the documents, then the best
    // passages, at most CONTEXT_CHARACTERS; never empty.
    std::string context(std::string_view query, const std::vector<std::string>& document_ids = {});
    // The inventory lines whose codes the query quotes, as a complete French answer;
    // nothing when it quotes none.
    std::optional<std::string> product_answer(std::string_view query,
                                              const std::vector<std::string>& document_ids = {});
    // Parses a stored file by its extension.
    static Extraction extract(const std::filesystem::path& path);
    // The same from bytes already read, for a file of that extension (lower case).
    static Extraction extract_bytes(std::string_view extension, std::string_view raw);

    const std::filesystem::path& documents_dir() const { return documents_; }

private:
    store::Store& store_;
    std::filesystem::path documents_;
    std::unique_ptr<Library> library_;
};

}  // namespace tavrel::knowledge
