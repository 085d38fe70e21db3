#pragma once

// What the assistant knows of the user's tasks and workflows: the bounded
// interpretation of a demonstration, the recognition of a request to redo one, and the
// summary given to the model.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace tavrel::tasks {

struct Application {
    std::string_view executable;  // file name in lower case: the table's key
    std::string_view display_name;
    std::array<std::string_view, 3> aliases;  // unused slots are empty
};

// The only applications a launch step may start.
inline constexpr std::array<Application, 5> APPLICATIONS{{
    {"chrome.exe", "Google Chrome", {"chrome", "", ""}},
    {"msedge.exe", "Microsoft Edge", {"edge", "", ""}},
    {"notepad.exe", "Bloc-notes", {"bloc-notes", "bloc notes", "notepad"}},
    {"excel.exe", "Excel", {"excel", "", ""}},
    {"winword.exe", "Word", {"word", "", ""}},
}};

// The entry for an executable file name, compared in lower case; nullptr when the
// application is not one of them.
const Application* known_application(std::string_view file_name);

inline constexpr int LEARNING_VERSION = 2;
inline constexpr std::string_view LEARNING_NOTE =
    "Les gestes et leur ordre sont conservés, sans remplacer une recherche par une ouverture directe.";

// A copy of the task or draft marked as interpreted; the gestures and their order are
// kept exactly as demonstrated.
json::Object interpret_demonstration(const json::Object& task);

// A proposal to rerun a workflow or a task named by a chat message, or nothing.
// `tasks` and `workflows` are in the store's order, most recently saved first.
std::optional<json::Object> learned_proposal(std::string_view text, const json::Array& tasks,
                                             const json::Array& workflows);

// The known tasks and workflows as compact JSON text of at most 3 000 characters.
std::string brain_context(const json::Array& tasks, const json::Array& workflows);

}  // namespace tavrel::tasks
