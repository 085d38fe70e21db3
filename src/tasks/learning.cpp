#include "tasks/learning.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "base/text.h"
#include "tasks/task_model.h"
#include "tasks/task_records.h"
#include "tasks/wording.h"

namespace tavrel::tasks {

namespace {

constexpr std::size_t MAX_CONTEXT = 3000;
constexpr std::size_t CONTEXT_TASKS = 30;
constexpr std::size_t CONTEXT_WORKFLOWS = 20;
constexpr std::size_t MIN_SCORE = 2;

// Verbs that only say "do it": sharing one of them says nothing about which workflow.
bool request_word(std::string_view word) {
    static const std::set<std::string, std::less<>> WORDS{"fais",   "faire",   "lance",   "ouvre",    "lancer",
                                                          "ouvrir", "execute", "prepare", "executer", "preparer"};
    return WORDS.count(word) > 0;
}

struct Workflow {
    const json::Object* record;
    std::vector<const json::Object*> tasks;
};

std::string joined_about(const Workflow& workflow) {
    std::string about = json::text(*workflow.record, "name") + " " + json::text(*workflow.record, "description");
    for (const json::Object* task : workflow.tasks) {
        about += " " + json::text(*task, "name") + " " + json::text(*task, "description");
    }
    return about;
}

}  // namespace

const Application* known_application(std::string_view file_name) {
    const std::string lowered = text::lower(file_name);
    for (const Application& application : APPLICATIONS) {
        if (application.executable == lowered) return &application;
    }
    return nullptr;
}

json::Object interpret_demonstration(const json::Object& task) {
    json::Object interpreted = task;
    if (const json::Value* version = json::find(interpreted, "learning_version");
        version != nullptr && json::as_integer(*version) == LEARNING_VERSION) {
        return interpreted;
    }
    const json::Value* observed = json::find(interpreted, "observed_steps");
    if (observed != nullptr && observed->is_array() && !observed->get_array().empty()) {
        json::Value steps = *observed;
        interpreted["steps"] = std::move(steps);
        // The approval was given to other steps than those the task now holds.
        interpreted.stable_erase("approval");
    }
    interpreted["learning_version"] = LEARNING_VERSION;
    interpreted["learning_note"] = LEARNING_NOTE;
    return interpreted;
}

std::optional<json::Object> learned_proposal(std::string_view text, const json::Array& tasks,
                                             const json::Array& workflows) {
    const std::string message = text::valid(text);
    const std::string folded = fold(message);
    if (!asks_for_action(folded)) return std::nullopt;

    std::vector<const json::Object*> all_tasks;
    std::map<std::string, const json::Object*, std::less<>> by_id;
    for (const json::Value& entry : tasks) {
        const json::Object& task = json::as_object(entry, records::UNREADABLE_TASK);
        all_tasks.push_back(&task);
        by_id.emplace(json::text(task, "id"), &task);
    }

    std::vector<Workflow> usable;
    for (const json::Value& entry : workflows) {
        const json::Object& record = json::as_object(entry, records::UNREADABLE_WORKFLOW);
        Workflow workflow{&record, {}};
        bool complete = true;
        for (const json::Value& id : records::list(record, "tasks", records::UNREADABLE_WORKFLOW)) {
            const auto found = id.is_string() ? by_id.find(std::string_view(id.get_string())) : by_id.end();
            if (found == by_id.end()) {
                complete = false;
                break;
            }
            workflow.tasks.push_back(found->second);
        }
        if (complete && !workflow.tasks.empty()) usable.push_back(std::move(workflow));
    }

    std::vector<const Workflow*> exact;
    for (const Workflow& workflow : usable) {
        const std::string name = fold(json::text(*workflow.record, "name"));
        // An empty name is a substring of every message; it names nothing.
        if (!text::trim(name).empty() && folded.find(name) != std::string::npos) exact.push_back(&workflow);
    }

    std::vector<const Workflow*> matches = exact;
    if (matches.empty()) {
        std::set<std::string> message_words = long_words(folded);
        std::erase_if(message_words, [](const std::string& word) { return request_word(word); });
        std::size_t best = 0;
        std::vector<std::pair<const Workflow*, std::size_t>> scored;
        for (const Workflow& workflow : usable) {
            std::size_t score = 0;
            for (const std::string& word : long_words(fold(joined_about(workflow)))) {
                score += message_words.count(word);
            }
            if (score == 0) continue;
            scored.emplace_back(&workflow, score);
            best = std::max(best, score);
        }
        if (best >= MIN_SCORE) {
            for (const auto& [workflow, score] : scored) {
                if (score == best) matches.push_back(workflow);
            }
        }
    }

    if (matches.empty()) return proposal_from_message(message, all_tasks);

    json::Object proposal;
    if (matches.size() > 1) {
        json::Array ids;
        for (const Workflow* workflow : matches) ids.emplace_back(json::text(*workflow->record, "id"));
        proposal["type"] = "choose_workflow";
        proposal["workflow_ids"] = std::move(ids);
        return proposal;
    }

    const Workflow& chosen = *matches.front();
    json::Object values;
    for (const json::Object* task : chosen.tasks) {
        const auto found = proposal_from_message(message, std::vector<const json::Object*>{task});
        if (!found || json::text(*found, "type") != "run_task") continue;
        const json::Object* task_values = json::object(*found, "values");
        if (task_values != nullptr && !task_values->empty()) values[json::text(*task, "id")] = *task_values;
    }
    proposal["type"] = "run_workflow";
    proposal["workflow_id"] = json::text(*chosen.record, "id");
    proposal["task_ids"] = *json::array(*chosen.record, "tasks");
    proposal["values"] = std::move(values);
    return proposal;
}

std::string brain_context(const json::Array& tasks, const json::Array& workflows) {
    json::Array learned;
    for (std::size_t i = 0; i < tasks.size() && i < CONTEXT_TASKS; ++i) {
        const json::Object& task = json::as_object(tasks[i], records::UNREADABLE_TASK);
        json::Array labels;
        for (const json::Value& parameter : parameters_for(task)) {
            labels.emplace_back(json::text(parameter.get_object(), "label"));
        }
        json::Object entry;
        entry["nom"] = json::text(task, "name");
        entry["objectif"] = json::text(task, "description");
        entry["donnees"] = std::move(labels);
        learned.push_back(std::move(entry));
    }
    json::Array chains;
    for (std::size_t i = 0; i < workflows.size() && i < CONTEXT_WORKFLOWS; ++i) {
        const json::Object& workflow = json::as_object(workflows[i], records::UNREADABLE_WORKFLOW);
        json::Object entry;
        entry["nom"] = json::text(workflow, "name");
        entry["objectif"] = json::text(workflow, "description");
        entry["nombre_taches"] =
            static_cast<std::int64_t>(records::list(workflow, "tasks", records::UNREADABLE_WORKFLOW).size());
        chains.push_back(std::move(entry));
    }
    json::Object summary;
    summary["taches_apprises"] = std::move(learned);
    summary["workflows"] = std::move(chains);
    // The cut may fall inside a value: the model reads it as a summary, not as data.
    return text::prefix(json::write(summary), MAX_CONTEXT);
}

}  // namespace tavrel::tasks
