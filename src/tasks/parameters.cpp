// Proposing the data of a demonstration and binding the confirmed ones to the text
// steps where they were typed.

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/refusal.h"
#include "base/text.h"
#include "tasks/task_model.h"
#include "tasks/task_records.h"
#include "tasks/wording.h"

namespace tavrel::tasks {

namespace {

constexpr std::size_t MAX_PROPOSED_TEXT = 300;
constexpr std::size_t MAX_NAME = 120;
constexpr std::size_t MAX_DESCRIPTION = 4000;
constexpr std::size_t MAX_PARAMETER_NAME = 32;

constexpr std::string_view NAME_AND_DESCRIPTION = "Indiquez un nom et décrivez ce que Tavrel doit faire.";
constexpr std::string_view TOO_LONG = "Le nom ou la description est trop long.";
constexpr std::string_view BAD_PARAMETER_NAME = "Chaque donnée doit avoir un nom unique (lettres, chiffres ou _).";
constexpr std::string_view EMPTY_EXAMPLE = "La valeur enregistrée ne doit pas être vide.";
constexpr std::string_view NO_SUCH_INPUT = "Saisie enregistrée introuvable.";
constexpr std::string_view NOT_IN_INPUT = "La donnée ne correspond pas à la saisie enregistrée.";
constexpr std::string_view OVERLAP = "Deux données ne peuvent pas se chevaucher dans la même saisie.";
constexpr std::string_view UNREADABLE_CANDIDATE = "Une donnée proposée est illisible.";
constexpr std::string_view BAD_ENABLED = "Chaque donnée doit être activée ou désactivée.";
constexpr std::string_view BAD_LABEL = "Le libellé d’une donnée doit être du texte.";

bool product_context(std::string_view description) {
    return contains_any(fold(description), {"produit", "reference", "article", "recherche", "chercher"});
}

bool valid_parameter_name(std::string_view name) {
    if (name.empty() || name.size() > MAX_PARAMETER_NAME || name[0] < 'A' || name[0] > 'Z') return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
}

// Whether an occurrence of `a` and an occurrence of `b` share a byte of `text`. At run
// time the examples are replaced in one left-to-right pass, so where two occurrences
// overlap one of them is never replaced and its value would be silently dropped.
bool occurrences_overlap(std::string_view text, std::string_view a, std::string_view b) {
    std::vector<int> starts_minus_ends(text.size() + 1, 0);
    for (auto at = text.find(a); at != std::string_view::npos; at = text.find(a, at + 1)) {
        ++starts_minus_ends[at];
        --starts_minus_ends[at + a.size()];
    }
    // covered_before[i]: how many of the first i bytes lie inside an occurrence of `a`.
    std::vector<std::size_t> covered_before(text.size() + 1, 0);
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        depth += starts_minus_ends[i];
        covered_before[i + 1] = covered_before[i] + (depth > 0 ? 1 : 0);
    }
    for (auto at = text.find(b); at != std::string_view::npos; at = text.find(b, at + 1)) {
        if (covered_before[at + b.size()] > covered_before[at]) return true;
    }
    return false;
}

struct Binding {
    std::string name;
    std::string example;
};

}  // namespace

json::Array propose_parameters(const json::Array& steps, std::string_view description) {
    const bool product = product_context(description);

    struct Candidate {
        std::string example;
        json::Array indices;
        bool enabled;
    };
    std::vector<Candidate> candidates;
    std::map<std::string, std::size_t, std::less<>> by_example;

    for (std::size_t position = 0; position < steps.size(); ++position) {
        const json::Object& step = records::step(steps[position]);
        if (json::text(step, "kind") != "text") continue;
        const std::string typed = text::trim(json::text(step, "text"));
        if (typed.empty() || text::length(typed) > MAX_PROPOSED_TEXT) continue;
        // Addresses and file paths are where the user went, not data that changes.
        if (typed.find("://") != std::string::npos || typed.find('\\') != std::string::npos) continue;

        const std::vector<std::string> found = references(typed);
        std::vector<std::string> examples;
        for (const std::string& reference : found) {
            if (std::find(examples.begin(), examples.end(), reference) == examples.end()) {
                examples.push_back(reference);
            }
        }
        if (examples.empty()) examples.push_back(typed);

        for (const std::string& example : examples) {
            auto [entry, created] = by_example.try_emplace(example, candidates.size());
            if (created) candidates.push_back({example, {}, !found.empty() || product});
            candidates[entry->second].indices.emplace_back(static_cast<std::int64_t>(position));
        }
    }

    json::Array proposed;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::string number = std::to_string(i + 1);
        const bool is_product = product && i == 0;
        json::Object candidate;
        candidate["example"] = candidates[i].example;
        candidate["indices"] = std::move(candidates[i].indices);
        candidate["enabled"] = candidates[i].enabled;
        candidate["name"] = is_product ? std::string("PRODUIT") : "DONNEE_" + number;
        candidate["label"] = is_product ? std::string("Produit à rechercher") : "Donnée à remplacer " + number;
        proposed.push_back(std::move(candidate));
    }
    return proposed;
}

json::Object build_task(const json::Object& draft, std::string_view name, std::string_view description,
                        const json::Array& parameters) {
    const std::string trimmed_name = text::trim(name);
    const std::string trimmed_description = text::trim(description);
    if (trimmed_name.empty() || trimmed_description.empty()) throw Refusal(std::string(NAME_AND_DESCRIPTION));
    if (text::length(description) > MAX_DESCRIPTION || text::length(name) > MAX_NAME) {
        throw Refusal(std::string(TOO_LONG));
    }

    // Every check is made against the draft's steps before the copy is touched, so a
    // refusal never leaves a half-built task behind.
    const json::Array& steps = records::steps(draft);
    for (const json::Value& step : steps) records::step(step);
    std::vector<std::vector<Binding>> bindings(steps.size());
    json::Array task_parameters;
    std::set<std::string, std::less<>> used_names;

    for (const json::Value& entry : parameters) {
        const json::Object& candidate = json::as_object(entry, UNREADABLE_CANDIDATE);
        if (!json::boolean(candidate, "enabled", true, BAD_ENABLED)) continue;

        const std::string parameter = text::upper(text::trim(json::text(candidate, "name", "", BAD_PARAMETER_NAME)));
        if (!valid_parameter_name(parameter) || !used_names.insert(parameter).second) {
            throw Refusal(std::string(BAD_PARAMETER_NAME));
        }

        const std::string example = json::text(candidate, "example", "", NOT_IN_INPUT);
        if (example.empty()) throw Refusal(std::string(EMPTY_EXAMPLE));

        bool bound = false;
        for (const json::Value& index : records::list(candidate, "indices", NO_SUCH_INPUT)) {
            const std::optional<std::int64_t> position = json::as_integer(index);
            if (!position || *position < 0 || static_cast<std::uint64_t>(*position) >= steps.size()) {
                throw Refusal(std::string(NO_SUCH_INPUT));
            }
            const auto at = static_cast<std::size_t>(*position);
            const json::Object& step = records::step(steps[at]);
            const json::Value* typed = json::find(step, "text");
            if (json::text(step, "kind") != "text" || typed == nullptr || !typed->is_string() ||
                std::string_view(typed->get_string()).find(example) == std::string_view::npos) {
                throw Refusal(std::string(NOT_IN_INPUT));
            }
            const std::string_view typed_text = typed->get_string();
            for (const Binding& earlier : bindings[at]) {
                if (earlier.example.find(example) != std::string::npos ||
                    example.find(earlier.example) != std::string::npos ||
                    occurrences_overlap(typed_text, earlier.example, example)) {
                    throw Refusal(std::string(OVERLAP));
                }
            }
            bindings[at].push_back({parameter, example});
            bound = true;
        }

        if (bound) {
            std::string label = json::text(candidate, "label", "", BAD_LABEL);
            if (text::trim(label).empty()) label = parameter;
            json::Object task_parameter;
            task_parameter["name"] = parameter;
            task_parameter["label"] = label;
            task_parameter["example"] = example;
            task_parameters.push_back(std::move(task_parameter));
        }
    }

    json::Object task = draft;
    task["name"] = trimmed_name;
    task["description"] = trimmed_description;
    task["parameters"] = std::move(task_parameters);
    if (json::Value* copied = task.if_contains("steps"); copied != nullptr && copied->is_array()) {
        json::Array& new_steps = copied->get_array();
        for (std::size_t i = 0; i < new_steps.size(); ++i) {
            json::Object& step = new_steps[i].get_object();
            // A task saved again is rebound from the candidates alone. stable_erase keeps
            // the other fields in their stored order (erase would move the last one up).
            step.stable_erase("bindings");
            step.stable_erase("variable");
            if (bindings[i].empty()) continue;
            json::Array step_bindings;
            for (const Binding& binding : bindings[i]) {
                step_bindings.push_back(json::Object{{"name", binding.name}, {"example", binding.example}});
            }
            step["bindings"] = std::move(step_bindings);
        }
    }
    return task;
}

}  // namespace tavrel::tasks
