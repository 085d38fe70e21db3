/*
 * Registers two subcommands. extract reads one document file and prints what the knowledge module
 * extracts from it without opening any store. knowledge opens the workspace database
 * DIR/tavrel.sqlite3 and either imports files into it or queries it. Every document goes through
 * read_document, which refuses an oversized file before reading it.
 */
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>

#include "base/refusal.h"
#include "knowledge/knowledge.h"
#include "store/store.h"
#include "tools/subcommands.h"

namespace tavrel::tools {
namespace {

// Arguments arrive as UTF-8 on both systems.
std::filesystem::path utf8_path(const std::string& s) {
    // Building a std::u8string makes filesystem read the bytes as UTF-8 instead of the native
    // narrow encoding, which on Windows is the ANSI code page.
    return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

// Files are read only when they could be imported: a bigger one is refused unread.
std::string read_document(const std::filesystem::path& path) {
    std::error_code ec;
    // Only the size is queried first; a missing or unreadable file gives an error naming just the
    // file, not its directory.
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) throw std::runtime_error("Fichier introuvable ou illisible : " + path.filename().string() + ".");
    if (size > knowledge::MAX_BYTES) throw Refusal("Limite : 25 Mo par fichier.");
    std::ifstream in(path, std::ios::binary);
    // Binary mode keeps the bytes exact, with no line-ending translation.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void run_knowledge(const std::vector<std::string>& args, std::ostream& out) {
    if (args.size() < 2) throw UsageError("Un dossier d’espace de travail et une action sont attendus.");
    const auto dir = utf8_path(args[0]);
    const std::string& action = args[1];
    const std::vector<std::string> rest(args.begin() + 2, args.end());
    if (action != "import" && action != "search" && action != "answer" && action != "context")
        throw UsageError("Action inconnue : " + action + ".");
    if (rest.empty())
        throw UsageError(action == "import" ? "Au moins un fichier est attendu." : "Une question est attendue.");

    // Opened only after the action and the presence of operands are checked; the operand-count
    // checks for search, answer and context come later.
    store::Store store(dir / "tavrel.sqlite3");
    knowledge::Knowledge base(store, dir);
    if (action == "import") {
        for (const auto& file : rest) {
            const auto path = utf8_path(file);
            // Files are read and imported one at a time, each result printed as it comes, so a
            // failure on one file stops the loop after the earlier results were already printed.
            const std::string bytes = read_document(path);
            out << json::write(base.import_bytes(file, bytes)) << "\n";
        }
        return;
    }
    // Only the first operand is the query, so a query of several words must arrive as one quoted
    // argument.
    const std::string& query = rest[0];
    if (action == "search") {
        std::size_t limit = knowledge::DEFAULT_LIMIT;
        // --limit is recognised only in the exact shape QUERY --limit N, as in search pump --limit
        // 5; any other shape is a usage error.
        if (rest.size() == 3 && rest[1] == "--limit") {
            const std::string& n = rest[2];
            const auto r = std::from_chars(n.data(), n.data() + n.size(), limit);
            // from_chars on an unsigned type rejects signs, the end-pointer test rejects trailing
            // text such as 5x, and an overflow or a 0 is refused too.
            if (r.ec != std::errc() || r.ptr != n.data() + n.size() || limit == 0)
                throw UsageError("--limit attend un nombre entier positif.");
        } else if (rest.size() != 1) {
            throw UsageError("search QUERY [--limit N]");
        }
        out << json::write(base.search(query, {}, limit)) << "\n";
        return;
    }
    if (rest.size() != 1) throw UsageError("Une seule question est attendue.");
    if (action == "context") {
        out << base.context(query) << "\n";
        return;
    }
    const auto answer = base.product_answer(query);
    if (!answer) throw Refusal("Aucune référence de l’inventaire dans cette question.");
    out << *answer << "\n";
}

}  // namespace

std::vector<Subcommand> knowledge_subcommands() {
    return {
        {"extract", "extract FILE  — prints the chunks, products, warnings and categories read from FILE",
         [](const auto& args, std::istream&, std::ostream& out) {
             if (args.size() != 1) throw UsageError("Un seul argument FILE est attendu.");
             const auto path = utf8_path(args[0]);
             // extension() keeps the leading dot and only ASCII letters are lowered, so .PDF
             // becomes .pdf before the lookup in EXTENSIONS.
             const auto extension = std::filesystem::path(path).extension().u8string();
             std::string lower(extension.begin(), extension.end());
             for (char& c : lower)
                 if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
             if (std::find(knowledge::EXTENSIONS.begin(), knowledge::EXTENSIONS.end(), lower) ==
                 knowledge::EXTENSIONS.end())
                 throw Refusal("Format non pris en charge.");
             // extract_bytes receives the lowered extension and the bytes, never the path.
             out << json::write(knowledge::Knowledge::extract_bytes(lower, read_document(path)).to_json()) << "\n";
         }},
        {"knowledge",
         "knowledge DIR import FILE... | search QUERY [--limit N] | answer QUERY | context QUERY  — the workspace's "
         "documents at DIR",
         [](const auto& args, std::istream&, std::ostream& out) { run_knowledge(args, out); }},
    };
}

}  // namespace tavrel::tools
