/*
 * Registers the payload subcommand. It reads one JSON object from its arguments or standard input
 * and prints, as one JSON line, the chat request the assistant builds from the object's model,
 * domain and messages.
 */
#include <ostream>

#include "ai/assistant.h"
#include "tools/subcommands.h"

namespace tavrel::tools {

std::vector<Subcommand> ai_subcommands() {
    return {
        {"payload", "payload < {\"model\", \"domain\", \"messages\"}  — prints the chat request sent to the engine",
         [](const auto& args, std::istream& in, std::ostream& out) {
             const json::Object input = read_object(args, in, "payload");
             // An absent domain or messages becomes an empty object or list, and an absent model
             // becomes an empty text; a wrong type is refused with that field's own message.
             const json::Object* domain = json::object(input, "domain", "Le champ « domain » doit être un objet.");
             const json::Array* messages = json::array(input, "messages", "Le champ « messages » doit être une liste.");
             const std::string model = json::text(input, "model", "", "Le champ « model » doit être un texte.");
             out << json::write(ai::response_payload(model, domain ? *domain : json::Object{},
                                                     messages ? *messages : json::Array{}))
                 << "\n";
         }},
    };
}

}  // namespace tavrel::tools
