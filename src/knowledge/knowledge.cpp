/*
 * Turns uploaded or stored files into "document" records and answers queries from them. An upload
 * is Base64-decoded, checked by name and size, and hashed into its id. An id already stored under
 * the current PARSER_VERSION returns its card without parsing. Otherwise the bytes are written to
 * the documents folder, parsed by the reader that matches the extension, and saved through the
 * store. Each read method takes a snapshot of parsed documents from the Library: search ranks
 * passages by query tokens, context puts the best hits after a per-document summary, and
 * product_answer lists inventory lines whose codes the query quotes.
 */
#include "knowledge/knowledge.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <unordered_set>

#include "base/crypto.h"
#include "base/refusal.h"
#include "base/text.h"
#include "knowledge/library.h"
#include "knowledge/readers/readers.h"

namespace tavrel::knowledge {
namespace {

constexpr std::string_view UNSUPPORTED = "Format non pris en charge.";
constexpr std::string_view TOO_BIG = "Limite : 25 Mo par fichier.";
constexpr std::string_view BAD_UPLOAD = "Fichier transféré invalide.";
// Length passed to text::prefix for the summary part of context, before the passages.
constexpr std::size_t SUMMARY_CHARACTERS = 1800;
// At most this many product blocks are shown in an answer; beyond that only the total count is
// added.
constexpr std::size_t ANSWER_BLOCKS = 6;

// These are compared with tokens of the folded query, so each entry is written in folded form; a
// query made only of them has no terms left and scores nothing.
const std::unordered_set<std::string_view> STOP_WORDS{
    "des",  "est",   "les",   "moi",   "nos",   "une",    "avec",    "chez",    "code",    "dans",      "pour",
    "quel", "donne", "liste", "notre", "quels", "quelle", "cherche", "produit", "quelles", "recherche", "fournisseur"};

// The final component of a name given with either kind of slash, and its extension
// in lower case ("" for ".txt" alone or "notes.", as for a file's suffix).
std::pair<std::string, std::string> split_name(std::string_view raw) {
    std::string name(raw);
    // Backslashes become slashes first, so "C:\dir\a.CSV" gives the name "a.CSV" and the extension
    // ".csv".
    std::replace(name.begin(), name.end(), '\\', '/');
    const auto slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
    const auto dot = name.rfind('.');
    std::string extension;
    if (dot != std::string::npos && dot > 0 && dot + 1 < name.size()) extension = text::lower(name.substr(dot));
    return {name, extension};
}

std::string utf8(const std::filesystem::path& p) {
    // u8string yields UTF-8 code units that are copied byte for byte, so names can go into
    // messages and comparisons as plain strings.
    const auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Fichier introuvable ou illisible : " + utf8(path.filename()) + ".");
    // Read in one piece: a character at a time, a 25 MB file takes longer to read
    // than to parse.
    in.seekg(0, std::ios::end);
    // After seeking to the end, tellg gives the size, or -1 on failure, which the check below
    // refuses.
    const std::streamoff size = in.tellg();
    in.seekg(0, std::ios::beg);
    // A negative size would wrap if cast, so the buffer is sized 0 in that case and the read check
    // throws.
    std::string bytes(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (size < 0 || !in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        throw std::runtime_error("Fichier introuvable ou illisible : " + utf8(path.filename()) + ".");
    return bytes;
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing before the test makes a failure while flushing the last bytes show up in the stream
    // state.
    out.close();
    if (!out) throw std::runtime_error("Impossible d’enregistrer le document dans le dossier documents.");
}

bool selected(const StoredDocument& d, const std::vector<std::string>& ids) {
    // An empty id list selects every document.
    return ids.empty() || std::find(ids.begin(), ids.end(), d.id) != ids.end();
}

bool token_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// `code` in `query` with neither a letter a–z nor a digit touching it on either side.
bool quotes_code(std::string_view query, std::string_view code) {
    // Searching again from pos + 1 tries every occurrence: for code "ab1" in "xab1 ab1", the first
    // is touched by 'x' and rejected, the second matches.
    for (auto pos = query.find(code); pos != std::string_view::npos; pos = query.find(code, pos + 1)) {
        const bool before = pos > 0 && token_char(query[pos - 1]);
        const std::size_t after = pos + code.size();
        if (!before && !(after < query.size() && token_char(query[after]))) return true;
    }
    return false;
}

json::Object hit(const StoredDocument& d, const Chunk& c) {
    return {{"document", d.name}, {"location", c.location}, {"text", c.text}};
}

}  // namespace

Knowledge::Knowledge(store::Store& store, const std::filesystem::path& data_dir)
    : store_(store), documents_(data_dir / "documents") {
    std::filesystem::create_directories(documents_);
    library_ = std::make_unique<Library>(store_.path());
}

Knowledge::~Knowledge() = default;

json::Object Knowledge::card(const json::Object& record) {
    // Copies the value if present, else the fallback, so a record missing fields still yields a
    // card with every key.
    auto field = [&](std::string_view key, json::Value fallback) {
        const auto* v = record.if_contains(key);
        return v != nullptr ? *v : fallback;
    };
    // Only the sizes of the chunk and product arrays go into the card, never their contents.
    auto count = [&](std::string_view key) {
        const auto* v = record.if_contains(key);
        return static_cast<std::int64_t>(v != nullptr && v->is_array() ? v->get_array().size() : 0);
    };
    return {{"id", field("id", "")},
            {"name", field("name", "")},
            {"size", field("size", 0)},
            {"categories", field("categories", json::Object{})},
            {"warnings", field("warnings", json::Array{})},
            {"products", count("products")},
            {"passages", count("chunks")}};
}

Extraction Knowledge::extract_bytes(std::string_view extension, std::string_view raw) {
    // Returned, never assigned: the products live in the reader's own arena.
    Extraction out = [&] {
        if (extension == ".xlsx") return read_xlsx(raw);
        if (extension == ".docx") return read_docx(raw);
        if (extension == ".pdf") return read_pdf(raw);
        if (extension == ".csv") return read_csv(raw);
        if (extension == ".md" || extension == ".txt") return read_lines(raw);
        // Any other extension is refused before a reader sees the bytes.
        throw Refusal(std::string(UNSUPPORTED));
    }();
    // No record is made for a file that yields no passage.
    out.require_text();
    return out;
}

Extraction Knowledge::extract(const std::filesystem::path& path) {
    const auto [name, extension] = split_name(utf8(path.filename()));
    if (std::find(EXTENSIONS.begin(), EXTENSIONS.end(), extension) == EXTENSIONS.end())
        throw Refusal(std::string(UNSUPPORTED));
    return extract_bytes(extension, read_file(path));
}

json::Object Knowledge::import_bytes(std::string_view raw_name, std::string_view raw) {
    const auto [name, extension] = split_name(raw_name);
    if (name.empty() || std::find(EXTENSIONS.begin(), EXTENSIONS.end(), extension) == EXTENSIONS.end())
        throw Refusal(std::string(UNSUPPORTED));
    // The name is checked before the size, so an unsupported name is refused as UNSUPPORTED even
    // when it is too big.
    if (raw.size() > MAX_BYTES) throw Refusal(std::string(TOO_BIG));
    // The id depends only on the bytes: the same content under another name maps to the same
    // record.
    const std::string digest = crypto::sha256_hex(raw);
    const std::string id = "document:" + digest;
    bool stored_before = false;
    for (const auto& d : *library_->documents()) {
        if (d->id != id) continue;
        // The existing card is returned, so the stored name stays that of the first import.
        if (d->parser_version == PARSER_VERSION) return d->card;
        // A record from an older parser is parsed again and saved over; the flag keeps its file on
        // failure below.
        stored_before = true;
    }
    // The file is named by digest, so writing identical bytes again replaces the file with the
    // same content.
    const auto path = documents_ / (digest + extension);
    write_file(path, raw);
    // Extraction cannot be move-assigned, so it is built in place inside the optional instead of
    // being assigned after the try.
    std::optional<Extraction> extraction;
    try {
        extraction.emplace(extract_bytes(extension, raw));
    } catch (...) {
        // The file of a document stored by an earlier parser holds these very bytes
        // and still belongs to that record: only a file of our own goes.
        if (!stored_before) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
        throw;
    }
    json::Object record;
    record.reserve(11);
    record.emplace("id", id);
    record.emplace("name", name);
    record.emplace("sha256", digest);
    record.emplace("size", static_cast<std::int64_t>(raw.size()));
    record.emplace("parser_version", PARSER_VERSION);
    json::Object parsed = extraction->to_json();
    // Every key of to_json ("chunks", "products", "warnings", "categories") is moved into the
    // record after the identifying fields.
    for (auto& kv : parsed) record.emplace(kv.key(), std::move(kv.value()));
    try {
        // The card is made from what the store returns, not from the local record.
        return card(store_.save("document", record));
    } catch (...) {
        if (!stored_before) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
        throw;
    }
}

json::Object Knowledge::upload(const json::Object& data) {
    std::string_view content;
    // A missing content leaves the view empty; a content that is not a string is refused.
    if (const auto* v = json::present(data, "content")) {
        if (!v->is_string()) throw Refusal(std::string(BAD_UPLOAD));
        content = v->get_string();
    }
    // Code points never outnumber bytes, so the cheap byte count is checked first and text::length
    // runs only when the bytes already exceed the limit.
    if (content.size() > MAX_UPLOAD_CHARACTERS && text::length(content) > MAX_UPLOAD_CHARACTERS)
        throw Refusal(std::string(TOO_BIG));
    const auto bytes = crypto::base64_decode(content);
    if (!bytes) throw Refusal(std::string(BAD_UPLOAD));
    std::string_view name;
    // A missing or non-string name stays empty, which import_bytes refuses as UNSUPPORTED.
    if (const auto* v = json::present(data, "name"); v != nullptr && v->is_string()) name = v->get_string();
    return import_bytes(name, *bytes);
}

std::vector<json::Object> Knowledge::list() {
    std::vector<json::Object> cards;
    // Order follows the library snapshot.
    for (const auto& d : *library_->documents()) cards.push_back(d->card);
    return cards;
}

json::Array Knowledge::search(std::string_view query, const std::vector<std::string>& document_ids, std::size_t limit) {
    const auto documents = library_->documents();
    struct Scored {
        int score;
        std::size_t document;
        std::uint32_t chunk;
    };
    std::vector<std::string> terms;
    std::vector<bool> reference;
    // The query is folded and tokenised as passages are at build time, so query terms and postings
    // keys share one form, each term once.
    for (auto& t : tokens(text::fold(query))) {
        if (STOP_WORDS.count(t) != 0) continue;
        const bool digit = std::any_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
        const bool letter = std::any_of(t.begin(), t.end(), [](char c) { return c >= 'a' && c <= 'z'; });
        // A term with both a letter and a digit, like "m8", counts 13 against 1 for a plain word:
        // a passage holding "vis" and "m8" scores 14, one holding only "vis" scores 1.
        reference.push_back(digit && letter);
        terms.push_back(std::move(t));
    }
    std::vector<Scored> scored;
    std::vector<int> scores;
    std::vector<std::uint32_t> touched;
    for (std::size_t d = 0; d < documents->size(); ++d) {
        const StoredDocument& doc = *(*documents)[d];
        if (!selected(doc, document_ids)) continue;
        // Scores are reused across documents, sized to each one's passages. Every hit adds at
        // least 1, so a score of zero marks a passage not yet in `touched`.
        scores.assign(doc.chunks.size(), 0);
        touched.clear();
        for (std::size_t t = 0; t < terms.size(); ++t) {
            const auto postings = doc.postings.find(terms[t]);
            if (postings == doc.postings.end()) continue;
            for (const std::uint32_t c : postings->second) {
                if (scores[c] == 0) touched.push_back(c);
                scores[c] += reference[t] ? 13 : 1;
            }
        }
        // Sorting the touched passages adds them to `scored` in passage order within each
        // document.
        std::sort(touched.begin(), touched.end());
        for (const std::uint32_t c : touched) scored.push_back({scores[c], d, c});
    }
    // Already in document and passage order: a stable sort by score keeps it for ties.
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
    json::Array hits;
    // When nothing matched but documents were named, their first `limit` passages in stored order
    // stand in, cut to `limit` in all. With no ids given, an unmatched query returns an empty
    // array.
    if (scored.empty() && !document_ids.empty()) {
        for (const auto& doc : *documents) {
            if (!selected(*doc, document_ids)) continue;
            for (std::size_t c = 0; c < std::min(limit, doc->chunks.size()); ++c)
                hits.push_back(hit(*doc, doc->chunks[c]));
        }
        if (hits.size() > limit) hits.resize(limit);
        return hits;
    }
    for (std::size_t i = 0; i < std::min(limit, scored.size()); ++i)
        hits.push_back(
            hit(*(*documents)[scored[i].document], (*documents)[scored[i].document]->chunks[scored[i].chunk]));
    return hits;
}

std::string Knowledge::context(std::string_view query, const std::vector<std::string>& document_ids) {
    // Uses DEFAULT_LIMIT hits.
    const json::Array matches = search(query, document_ids);
    const auto documents = library_->documents();
    json::Array summary;
    for (const auto& doc : *documents)
        if (selected(*doc, document_ids)) summary.push_back(doc->summary);
    // The summary lists every selected document, as JSON cut by text::prefix; the hits follow, one
    // JSON object per line.
    std::string out =
        text::prefix(json::write(json::Object{{"resume_import", std::move(summary)}}), SUMMARY_CHARACTERS);
    out += '\n';
    for (std::size_t i = 0; i < matches.size(); ++i) {
        if (i > 0) out += '\n';
        json::write_to(out, matches[i]);
        if (out.size() > CONTEXT_CHARACTERS * 4) break;  // far past the cut below, whatever the characters
    }
    return text::prefix(out, CONTEXT_CHARACTERS);
}

std::optional<std::string> Knowledge::product_answer(std::string_view query,
                                                     const std::vector<std::string>& document_ids) {
    // Product codes were folded at build time, so the query is folded once here to compare in the
    // same form.
    const std::string folded = text::fold(query);
    const auto documents = library_->documents();
    std::vector<const StoredProduct*> matches;
    for (const auto& doc : *documents) {
        if (!selected(*doc, document_ids)) continue;
        // A product matches when any of its codes stands alone in the query; matches keep document
        // order, then product order.
        for (const auto& product : doc->products)
            if (std::any_of(product.codes.begin(), product.codes.end(),
                            [&](const std::string& code) { return quotes_code(folded, code); }))
                matches.push_back(&product);
    }
    if (matches.empty()) return std::nullopt;
    std::string answer =
        "Voici les correspondances dans votre inventaire (références déclarées dans le fichier, équivalence technique "
        "non vérifiée) :";
    for (std::size_t i = 0; i < std::min(ANSWER_BLOCKS, matches.size()); ++i) {
        answer += "\n\n";
        answer += matches[i]->block;
    }
    // The total counts every match, not only the blocks shown.
    if (matches.size() > ANSWER_BLOCKS)
        answer +=
            "\n" + std::to_string(matches.size()) + " correspondances au total ; précisez la catégorie pour affiner.";
    return answer;
}

}  // namespace tavrel::knowledge
