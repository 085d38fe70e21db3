/*
 * Registers four diagnostic subcommands, fold, references, canonical and now, each printing its
 * result on standard output with a trailing newline. The text commands take exactly one argument
 * and the others take none, with canonical reading its JSON from standard input.
 */
#include <ostream>

#include "base/clock.h"
#include "base/text.h"
#include "tools/subcommands.h"

namespace tavrel::tools {
namespace {

// Zero or several arguments give a UsageError, for example an unquoted two-word text.
const std::string& single_argument(const std::vector<std::string>& args) {
    if (args.size() != 1) throw UsageError("Un seul argument TEXT est attendu.");
    return args.front();
}

}  // namespace

std::vector<Subcommand> base_subcommands() {
    return {
        {"fold", "fold TEXT  — prints the folded text",
         [](const auto& args, std::istream&, std::ostream& out) { out << text::fold(single_argument(args)) << "\n"; }},
        {"references", "references TEXT  — prints each reference on its own line",
         [](const auto& args, std::istream&, std::ostream& out) {
             for (const auto& r : text::references(single_argument(args))) out << r << "\n";
         }},
        {"canonical", "canonical < JSON  — prints the fingerprint-form canonical text",
         [](const auto& args, std::istream& in, std::ostream& out) {
             if (!args.empty()) throw UsageError("canonical lit sa valeur sur l’entrée standard.");
             // Streams pieces straight to the output so a large task is never built whole. Unlike
             // fingerprint, this call leaves no fields out, so approval, created_at and
             // schema_version appear in the text.
             json::write_streamed(read_json(in), json::FINGERPRINT, [&](std::string_view piece) {
                 out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
             });
             out << "\n";
         }},
        {"now", "now  — prints the current UTC time",
         [](const auto& args, std::istream&, std::ostream& out) {
             if (!args.empty()) throw UsageError("now ne prend pas d’argument.");
             out << now() << "\n";
         }},
    };
}

}  // namespace tavrel::tools
