/*
 * Carries data from an older library, tavrel.sqlite3 under the root, into the current workspace
 * store once, after several refusal checks. Tasks and workflows are copied record by record.
 * Documents are found on disk by checksum plus extension and handed to the knowledge import. A
 * legacy_import marker saved at the end makes any later attempt refuse.
 */
#include "app/legacy_import.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "accounts/accounts.h"
#include "base/refusal.h"
#include "base/text.h"
#include "store/store.h"
#include "workspace/controller.h"

namespace tavrel::app {

namespace fs = std::filesystem;

namespace {

constexpr const char* NOT_CONFIRMED = "Confirmez la récupération des anciennes données.";
constexpr const char* FIRST_ACCOUNT_ONLY = "Réservé au premier compte créé sur cet ordinateur.";
constexpr const char* FINISH_FIRST = "Terminez l’activité en cours.";
constexpr const char* ALREADY_DONE = "Anciennes données déjà récupérées.";
constexpr const char* NO_LIBRARY = "Aucune ancienne bibliothèque disponible.";

std::string path_text(const fs::path& path) {
    const auto u8 = path.u8string();
    return std::string(u8.begin(), u8.end());
}

fs::path utf8_path(std::string_view text) {
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

// The lower-cased extension of the name's final component, slashes of either kind
// ending a component: "" for ".txt" alone or "notes.", as for a file's suffix.
std::string lower_extension(std::string_view name) {
    const auto slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    const auto dot = name.rfind('.');
    // For "Report.PDF" this gives ".pdf" and for "a/b.tar.gz" ".gz", the dot included. A name that
    // starts with its only dot, or ends in a dot, gives "".
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return "";
    return text::lower(name.substr(dot));
}

// `inner` and `folder` already resolved: no "..", no link left in either.
bool lies_inside(const fs::path& inner, const fs::path& folder) {
    auto a = folder.begin();
    auto b = inner.begin();
    for (; a != folder.end(); ++a, ++b) {
        // A trailing separator leaves an empty last component in the folder, which is ignored.
        if (a->empty() && std::next(a) == folder.end()) break;  // a trailing separator
        if (b == inner.end() || *a != *b) return false;
    }
    // inner must have at least one more component, so the folder itself is not inside. /d/x lies
    // inside /d, but /dx does not, because the components differ.
    return b != inner.end();
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Impossible de lire un ancien document.");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

std::optional<fs::path> legacy_document_file(const fs::path& documents, const json::Object& record) {
    const json::Value* sha256 = json::find(record, "sha256");
    const json::Value* name = json::find(record, "name");
    if (!sha256 || !sha256->is_string() || !name || !name->is_string()) return std::nullopt;
    // The stored file name is the checksum text followed by the original name's extension.
    const std::string file = std::string(sha256->get_string()) + lower_extension(name->get_string());
    if (file.empty()) return std::nullopt;
    std::error_code ec;
    const fs::path folder = fs::canonical(documents, ec);
    if (ec) return std::nullopt;
    // The text is joined, never appended as a path: an absolute or rooted text would
    // otherwise replace the folder instead of extending it.
    const fs::path joined = utf8_path(path_text(documents) + "/" + file);
    // canonical resolves links and "..", so a checksum text holding "../" ends up outside the
    // folder and fails the check below.
    const fs::path resolved = fs::canonical(joined, ec);
    if (ec || !fs::is_regular_file(resolved, ec) || ec) return std::nullopt;
    if (!lies_inside(resolved, folder)) return std::nullopt;
    return resolved;
}

void import_legacy(const fs::path& root, accounts::Accounts& accounts, const accounts::PublicAccount& user,
                   workspace::Controller& controller, const json::Object& data) {
    // The checks run in this order: confirmation, first account, idle controller, no earlier
    // import, library present.
    if (!json::exactly_true(data, "confirmed")) throw Refusal(NOT_CONFIRMED);
    if (accounts.first_account_id() != user.id) throw Refusal(FIRST_ACCOUNT_ONLY);
    if (controller.chat_busy || !controller.idle_or_draft()) throw Refusal(FINISH_FIRST);
    store::Store& workspace_store = controller.store;
    if (!workspace_store.list("legacy_import").empty()) throw Refusal(ALREADY_DONE);
    const fs::path library = root / "tavrel.sqlite3";
    std::error_code ec;
    // An error while checking counts as no library.
    if (!fs::exists(library, ec)) throw Refusal(NO_LIBRARY);

    // The store closes with its object, on every path out of this block.
    store::Store old(library);
    for (const char* kind : {"task", "workflow"})
        for (const json::Object& record : old.list(kind)) workspace_store.save(kind, record);
    const fs::path documents = root / "documents";
    for (const json::Object& record : old.list("document")) {
        const auto file = legacy_document_file(documents, record);
        // A document whose file is missing or lies outside the folder is skipped without error.
        if (!file) continue;
        // If read_file throws, the import stops before the marker is saved, so it is not recorded
        // as done.
        controller.knowledge.import_bytes(json::text_view(record, "name"), read_file(*file));
    }
    json::Object marker;
    marker["id"] = "legacy";
    marker["done"] = true;
    // Saved only after every record and document has gone through; the ALREADY_DONE check relies
    // on it.
    workspace_store.save("legacy_import", marker);
    old.close();
    controller.changed();
}

}  // namespace tavrel::app
