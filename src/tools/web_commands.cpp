/*
 * Registers the web-research subcommands. should-research, query-for and read-page take their text
 * or URL as command-line arguments and ignore standard input. clean-answer and heating-answer read
 * one JSON object and turn its `sources` arrays into WebSource records through sources_of.
 * heating-answer reports an empty answer as a runtime_error, which the tool turns into exit status
 * 1.
 */
#include <ostream>
#include <stdexcept>

#include "tools/subcommands.h"
#include "web/page_reader.h"
#include "web/research.h"

namespace tavrel::tools {
namespace {

// Builds WebSource records in input order, each from the url, title, excerpt and read_at text
// members. An absent `sources` member gives an empty list, and each element must be an object.
std::vector<web::WebSource> sources_of(const json::Object& holder) {
    std::vector<web::WebSource> sources;
    const json::Array* list = json::array(holder, "sources", "Les sources doivent être une liste.");
    if (list == nullptr) return sources;
    for (const auto& item : *list) {
        const json::Object& s = json::as_object(item, "Chaque source doit être un objet JSON.");
        sources.push_back(
            {json::text(s, "url"), json::text(s, "title"), json::text(s, "excerpt"), json::text(s, "read_at")});
    }
    return sources;
}

}  // namespace

std::vector<Subcommand> web_subcommands() {
    return {
        {"should-research", "should-research TEXT [--with-documents]  — prints true or false",
         [](const auto& args, std::istream&, std::ostream& out) {
             // Accepts TEXT alone or TEXT followed by the flag. The flag must come second, so
             // `--with-documents TEXT` is a usage error because args[1] is then not the flag.
             if (args.empty() || args.size() > 2 || (args.size() == 2 && args[1] != "--with-documents"))
                 throw UsageError("Un argument TEXT est attendu, suivi au besoin de --with-documents.");
             // A second argument can only be the flag by this point, so its presence alone sets
             // the with-documents choice.
             out << (web::should_research(args[0], args.size() == 2) ? "true" : "false") << "\n";
         }},
        {"query-for", "query-for TEXT  — prints the search query",
         [](const auto& args, std::istream&, std::ostream& out) {
             if (args.size() != 1) throw UsageError("Un seul argument TEXT est attendu.");
             out << web::query_for(args[0]) << "\n";
         }},
        {"clean-answer", "clean-answer < {answer, sources}  — prints the answer without unread links",
         [](const auto& args, std::istream& in, std::ostream& out) {
             const json::Object input = read_object(args, in, "clean-answer");
             out << web::clean_answer(json::text(input, "answer"), sources_of(input)) << "\n";
         }},
        {"heating-answer", "heating-answer < {question, result}  — prints the heating answer (status 1: none)",
         [](const auto& args, std::istream& in, std::ostream& out) {
             const json::Object input = read_object(args, in, "heating-answer");
             web::ResearchResult result;
             // Only the sources of `result` are read; any other member is ignored, and a missing
             // `result` leaves the sources empty.
             if (const json::Object* r = json::object(input, "result", "Le résultat doit être un objet JSON."))
                 result.sources = sources_of(*r);
             const auto answer = web::heating_answer(json::text(input, "question"), result);
             // A missing answer is a failure rather than empty output, so a script can tell the
             // two cases apart by the exit status.
             if (!answer) throw std::runtime_error("Aucune réponse de chauffage pour cette question.");
             out << *answer << "\n";
         }},
        {"read-page", "read-page URL  — prints the public page as provenance-headed text",
         [](const auto& args, std::istream&, std::ostream& out) {
             if (args.size() != 1) throw UsageError("Un seul argument URL est attendu.");
             out << web::PageReader().read_page(args[0]) << "\n";
         }},
    };
}

}  // namespace tavrel::tools
