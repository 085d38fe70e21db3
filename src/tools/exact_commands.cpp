/*
 * Registers exact and calc, which print the answer the web module finds for a message. A missing
 * answer raises a plain runtime_error, kept apart from the UsageError raised for malformed
 * arguments, so the caller can tell an unanswered message from a bad command line.
 */
#include <ostream>
#include <stdexcept>

#include "tools/subcommands.h"
#include "web/calculator.h"
#include "web/exact_answers.h"

namespace tavrel::tools {
namespace {

// Exit status 1 without an answer: the chat would go on to its other sources.
[[noreturn]] void no_answer() {
    throw std::runtime_error("Aucune réponse exacte pour ce message.");
}

void run_exact(const std::vector<std::string>& args, std::ostream& out) {
    std::optional<std::string> text;
    std::optional<web::LocalTime> now;
    std::string location;
    // Options may come before or after the text, and an option's value is always the next argument
    // even if it starts with dashes: exact QUESTION --location Lyon sets both the text and the
    // location.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--now" || args[i] == "--location") {
            if (i + 1 >= args.size()) throw UsageError(args[i] + " attend une valeur.");
            const std::string& value = args[++i];
            // i now points at the value, so the option name is at i - 1.
            if (args[i - 1] == "--location") {
                location = value;
            } else if (!(now = web::parse_local_time(value))) {
                throw UsageError(
                    "--now attend une date ISO 8601 avec son décalage, par exemple 2026-02-03T09:05:00+01:00.");
            }
        } else if (!text) {
            text = args[i];
        } else {
            throw UsageError("Un seul argument TEXT est attendu.");
        }
    }
    if (!text) throw UsageError("Un argument TEXT est attendu.");
    // Without --now, the overload that takes no time is used; an absent location is passed as
    // empty text.
    const auto answer = now ? web::exact_answer(*text, location, *now) : web::exact_answer(*text, location);
    if (!answer) no_answer();
    out << *answer << "\n";
}

}  // namespace

std::vector<Subcommand> exact_subcommands() {
    return {
        {"exact", "exact TEXT [--now ISO-8601-with-offset] [--location PLACE]  — prints the exact answer",
         [](const auto& args, std::istream&, std::ostream& out) { run_exact(args, out); }},
        {"calc", "calc TEXT  — prints the calculation a message asks for",
         [](const auto& args, std::istream&, std::ostream& out) {
             if (args.size() != 1) throw UsageError("Un seul argument TEXT est attendu.");
             const auto answer = web::calculate(args.front());
             if (!answer) no_answer();
             out << *answer << "\n";
         }},
    };
}

}  // namespace tavrel::tools
