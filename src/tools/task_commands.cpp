/*
 * Registers the task-related subcommands. Each one reads a single JSON object with read_object,
 * pulls named members out of it and prints what the tasks library returns, followed by a newline.
 * Array members go through list_field, so an absent member becomes an empty list instead of a
 * refusal. Text members go through json::text. Only proposal can print the bare literal null.
 */
#include <ostream>

#include "base/refusal.h"
#include "tasks/learning.h"
#include "tasks/task_model.h"
#include "tasks/validation.h"
#include "tools/subcommands.h"

namespace tavrel::tools {
namespace {

// Returns a copy of the array under `key`, or an empty array when the member is absent, so the
// caller owns the result independently of `input`.
json::Array list_field(const json::Object& input, std::string_view key) {
    const json::Array* found = json::array(input, key);
    return found != nullptr ? *found : json::Array{};
}

}  // namespace

std::vector<Subcommand> task_subcommands() {
    return {
        {"fingerprint", "fingerprint < TASK  — prints the task's 64-character fingerprint",
         [](const auto& args, std::istream& in, std::ostream& out) {
             out << tasks::fingerprint(read_object(args, in, "fingerprint")) << "\n";
         }},
        {"propose", "propose < {steps, description}  — prints the parameter candidates",
         [](const auto& args, std::istream& in, std::ostream& out) {
             const json::Object input = read_object(args, in, "propose");
             out << json::write(tasks::propose_parameters(list_field(input, "steps"), json::text(input, "description")))
                 << "\n";
         }},
        {"build-task", "build-task < {draft, name, description, parameters}  — prints the built task",
         [](const auto& args, std::istream& in, std::ostream& out) {
             // Passed as the refusal sentence for both the name and the description, with an empty
             // default for each.
             static constexpr std::string_view NAME_AND_DESCRIPTION =
                 "Indiquez un nom et décrivez ce que Tavrel doit faire.";
             const json::Object input = read_object(args, in, "build-task");
             // `draft` may be absent; the null pointer then makes build_task start from an empty
             // object.
             const json::Object* draft = json::object(input, "draft", "Le brouillon doit être un objet JSON.");
             const json::Object task = tasks::build_task(
                 draft != nullptr ? *draft : json::Object{}, json::text(input, "name", "", NAME_AND_DESCRIPTION),
                 json::text(input, "description", "", NAME_AND_DESCRIPTION), list_field(input, "parameters"));
             out << json::write(task) << "\n";
         }},
        {"proposal", "proposal < {text, tasks, workflows}  — prints the learned proposal, or null",
         [](const auto& args, std::istream& in, std::ostream& out) {
             const json::Object input = read_object(args, in, "proposal");
             const auto proposal = tasks::learned_proposal(json::text(input, "text"), list_field(input, "tasks"),
                                                           list_field(input, "workflows"));
             // An empty optional prints the JSON literal null, so the output parses as JSON either
             // way.
             out << (proposal ? json::write(*proposal) : std::string("null")) << "\n";
         }},
        {"brain-context", "brain-context < {tasks, workflows}  — prints the learned-habits summary",
         [](const auto& args, std::istream& in, std::ostream& out) {
             const json::Object input = read_object(args, in, "brain-context");
             // The summary is written directly with <<, not through json::write.
             out << tasks::brain_context(list_field(input, "tasks"), list_field(input, "workflows")) << "\n";
         }},
    };
}

}  // namespace tavrel::tools
