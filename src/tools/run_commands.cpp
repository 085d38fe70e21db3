/*
 * Registers the describe and prepare subcommands. describe prints what tasks::describe returns for
 * the whole input object. prepare reads one JSON object and turns its `tasks` array into a list of
 * objects. It turns its `values` object into a RunValues map keyed by task id and parameter name,
 * then hands both to tasks::prepare. It prints the prepared steps as one JSON list on a single
 * line.
 */
#include <ostream>

#include "base/refusal.h"
#include "tasks/describe.h"
#include "tasks/prepare.h"
#include "tools/subcommands.h"

namespace tavrel::tools {
namespace {

constexpr std::string_view TASK_NOT_AN_OBJECT = "Chaque tâche doit être un objet JSON.";
constexpr std::string_view VALUES_NOT_OBJECTS = "Les valeurs de chaque tâche doivent être un objet JSON.";
constexpr std::string_view VALUE_NOT_TEXT = "Chaque valeur doit être un texte.";

// A missing `tasks` member gives an empty list. Each element is passed through as_object with
// TASK_NOT_AN_OBJECT as its refusal sentence, so the list keeps the input order.
std::vector<json::Object> task_list(const json::Object& input) {
    std::vector<json::Object> tasks;
    if (const json::Array* given = json::array(input, "tasks")) {
        for (const json::Value& task : *given) tasks.push_back(json::as_object(task, TASK_NOT_AN_OBJECT));
    }
    return tasks;
}

// {task id: {parameter name: value}}
tasks::RunValues run_values(const json::Object& input) {
    tasks::RunValues values;
    const json::Object* given = json::object(input, "values");
    // No `values` member yields an empty map rather than a refusal.
    if (given == nullptr) return values;
    for (const auto& task : *given) {
        const json::Object& named = json::as_object(task.value(), VALUES_NOT_OBJECTS);
        for (const auto& entry : named) {
            // Only strings are kept; a number, boolean or null is refused, not converted to text.
            if (!entry.value().is_string()) throw Refusal(std::string(VALUE_NOT_TEXT));
            // Example: {"t1": {"city": "Lyon"}} stores the key ("t1", "city") with the value
            // "Lyon".
            values[{std::string(task.key()), std::string(entry.key())}] = std::string(entry.value().get_string());
        }
    }
    return values;
}

}  // namespace

std::vector<Subcommand> run_subcommands() {
    return {
        {"describe", "describe < STEP  — prints the one-line French description of the step",
         [](const auto& args, std::istream& in, std::ostream& out) {
             out << tasks::describe(read_object(args, in, "describe")) << "\n";
         }},
        {"prepare", "prepare < {tasks, values}  — prints the prepared steps of a run as a JSON list",
         [](const auto& args, std::istream& in, std::ostream& out) {
             const json::Object input = read_object(args, in, "prepare");
             const auto prepared = tasks::prepare(task_list(input), run_values(input));
             json::Array steps;
             // Each prepared step becomes one element of a single array, so the whole run prints
             // as one JSON line.
             steps.reserve(prepared.size());
             for (const auto& step : prepared) steps.emplace_back(step);
             out << json::write(steps) << "\n";
         }},
    };
}

}  // namespace tavrel::tools
