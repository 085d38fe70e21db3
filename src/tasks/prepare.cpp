#include "tasks/prepare.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include <boost/container/small_vector.hpp>

#include "base/refusal.h"

namespace tavrel::tasks {
namespace {

constexpr std::string_view NAME_RULE = "Nom : lettre initiale, lettres/chiffres/_ ; 32 caractères maximum.";
constexpr std::string_view NOT_A_TEXT_STEP = "Sélectionnez une étape de saisie de texte.";
constexpr std::string_view NO_SUCH_STEP = "Cette étape n’existe pas.";
constexpr std::string_view EMPTY_TASK = "Tâche vide : ";
constexpr std::string_view UNSUPPORTED_KIND = "Type d'étape non pris en charge.";
constexpr std::string_view MISSING_VARIABLE = "Variable manquante : ";
constexpr std::string_view VARIABLE_NOT_ONE_LINE =
    "Une variable doit être du texte sur une seule ligne, sans touche de contrôle.";
constexpr std::string_view MISSING_VALUE = "Donnée manquante : ";
constexpr std::string_view VALUE_NOT_ONE_LINE = "La donnée doit être du texte sur une seule ligne.";
constexpr std::string_view UNREADABLE_BINDING = "Une donnée enregistrée d’une étape est illisible.";

// source_task_id, source_step_index, task_index, task_count, wait_before, text,
// task_name, layout, execution
constexpr std::size_t RUN_FIELDS = 9;

constexpr std::array<std::string_view, 5> KINDS = {"key", "text", "click", "launch", "scroll"};

bool is_ascii_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}

bool valid_variable_name(std::string_view name) {
    if (name.empty() || name.size() > 32 || !is_ascii_letter(name.front())) return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_'; });
}

// Every byte of a multi-byte UTF-8 sequence is at least 0x80, so a byte test finds
// exactly the characters below code 32.
bool has_control_character(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 32; });
}

const json::Object& step_object(const json::Value& value, const std::string& task_name) {
    if (value.is_object()) return value.get_object();
    throw Refusal("Une étape enregistrée de la tâche « " + task_name + " » est illisible.");
}

// A field absent or null on both sides counts as equal.
bool same_field(const json::Object& a, const json::Object& b, std::string_view key) {
    return json::equal(json::present(a, key), json::present(b, key));
}

const std::string& run_value(const RunValues& values, std::string_view task_id, std::string_view name,
                             std::string_view missing, std::string_view not_one_line) {
    auto found = values.find(std::pair{task_id, name});
    if (found == values.end()) throw Refusal(std::string(missing) + std::string(name));
    if (has_control_character(found->second)) throw Refusal(std::string(not_one_line));
    return found->second;
}

using Mapping = boost::container::small_vector<std::pair<std::string_view, std::string_view>, 4>;

// One left-to-right pass; at each position the longest example wins (equal lengths:
// the earlier binding) and inserted values are never scanned again. Two examples that
// both match at one position are a prefix of one another, so ordering them by bytes
// picks the same one as ordering by characters would.
std::optional<json::String> rewrite(std::string_view text, Mapping& mapping, const boost::json::storage_ptr& storage) {
    // A stable insertion sort: a step holds a handful of bindings, and std::stable_sort
    // would allocate a buffer for each step.
    for (std::size_t i = 1; i < mapping.size(); ++i) {
        for (std::size_t j = i; j > 0 && mapping[j - 1].first.size() < mapping[j].first.size(); --j) {
            std::swap(mapping[j - 1], mapping[j]);
        }
    }
    std::optional<json::String> result;
    std::size_t copied = 0;  // text before this offset is already in `result`
    std::size_t position = 0;
    while (position < text.size()) {
        const std::string_view rest = text.substr(position);
        auto match = std::find_if(mapping.begin(), mapping.end(),
                                  [&](const auto& pair) { return rest.starts_with(pair.first); });
        if (match == mapping.end()) {
            ++position;
            continue;
        }
        if (!result) {
            result.emplace(storage);
            result->reserve(text.size());
        }
        result->append(text.substr(copied, position - copied));
        result->append(match->second);
        position += match->first.size();
        copied = position;
    }
    if (result) result->append(text.substr(copied));
    return result;
}

// Variable and bindings of one step, resolved into its text. Values are inserted
// into the step only; the task they came from is never touched.
void fill_values(json::Object& step, std::string_view task_id, const RunValues& values) {
    const std::string_view variable = json::text_view(step, "variable");
    if (!variable.empty()) {
        const std::string& value = run_value(values, task_id, variable, MISSING_VARIABLE, VARIABLE_NOT_ONE_LINE);
        json::Value& text = step["text"];
        if (text.is_string()) {
            text.get_string().assign(value);
        } else {
            text = value;
        }
    }
    const json::Array* bindings = json::array(step, "bindings");
    if (bindings == nullptr) return;
    Mapping mapping;
    for (const json::Value& item : *bindings) {
        const json::Object& binding = json::as_object(item, UNREADABLE_BINDING);
        const std::string_view name = json::text_view(binding, "name");
        const std::string_view example = json::text_view(binding, "example");
        const std::string& value = run_value(values, task_id, name, MISSING_VALUE, VALUE_NOT_ONE_LINE);
        // An empty example names nothing in the text; matching it would never advance.
        if (example.empty()) continue;
        auto same =
            std::find_if(mapping.begin(), mapping.end(), [&](const auto& pair) { return pair.first == example; });
        if (same != mapping.end()) {
            same->second = value;
        } else {
            mapping.emplace_back(example, value);
        }
    }
    if (mapping.empty()) return;
    if (auto rewritten = rewrite(json::text_view(step, "text"), mapping, step.storage())) {
        step["text"] = std::move(*rewritten);
    }
}

bool joins_double_click(const json::Object& last, const json::Object& step, double wait_before) {
    if (!(wait_before > 0.0 && wait_before <= DOUBLE_CLICK_SECONDS)) return false;
    if (json::text(last, "kind") != "click" || json::text(step, "kind") != "click") return false;
    if (json::integer(last, "task_index") != json::integer(step, "task_index")) return false;
    if (json::integer(last, "click_count", 1) != 1) return false;
    for (std::string_view key : {"x", "y", "button", "window"}) {
        if (!same_field(last, step, key)) return false;
    }
    return true;
}

}  // namespace

json::Object define_variable(const json::Object& task, std::int64_t index, std::string_view name) {
    if (!valid_variable_name(name)) throw Refusal(std::string(NAME_RULE));
    const json::Array* steps = json::array(task, "steps");
    if (steps == nullptr || index < 0 || static_cast<std::uint64_t>(index) >= steps->size()) {
        throw Refusal(std::string(NO_SUCH_STEP));
    }
    const json::Value& chosen = (*steps)[static_cast<std::size_t>(index)];
    if (!chosen.is_object() || json::text(chosen.get_object(), "kind") != "text") {
        throw Refusal(std::string(NOT_A_TEXT_STEP));
    }
    json::Object copy(task);
    copy["steps"].get_array()[static_cast<std::size_t>(index)].get_object()["variable"] = name;
    return copy;
}

std::vector<json::Object> prepare(const std::vector<json::Object>& tasks, const RunValues& values) {
    std::vector<json::Object> prepared;
    std::size_t total = 0;
    for (const json::Object& task : tasks) {
        const json::Value* steps = task.if_contains("steps");
        if (steps != nullptr && steps->is_array()) total += steps->get_array().size();
    }
    prepared.reserve(total);
    // The prepared steps of a run are made together and dropped together.
    const boost::json::storage_ptr arena = json::make_arena();
    const auto task_count = static_cast<std::int64_t>(tasks.size());
    for (std::size_t task_index = 0; task_index < tasks.size(); ++task_index) {
        const json::Object& task = tasks[task_index];
        const std::string name = json::text(task, "name");
        const json::Array* steps = json::array(task, "steps");
        if (steps == nullptr || steps->empty()) throw Refusal(std::string(EMPTY_TASK) + name);
        const std::string id = json::text(task, "id");
        const json::Array* layout = json::array(task, "layout");
        const json::Object* execution = json::object(task, "execution");
        const json::Value layout_value = layout != nullptr ? json::Value(*layout) : json::Value(json::Array());
        const json::Value execution_value =
            execution != nullptr ? json::Value(*execution) : json::Value(json::Object{{"mode", "shared"}});

        double previous_end = 0.0;
        for (std::size_t step_index = 0; step_index < steps->size(); ++step_index) {
            const json::Object& stored = step_object((*steps)[step_index], name);
            // Room for the run fields up front: growing the table field by field would
            // reallocate it several times per step.
            json::Object step(stored.size() + RUN_FIELDS, arena);
            for (const auto& field : stored) step.emplace(field.key(), field.value());
            const double elapsed = json::number(step, "elapsed");
            const double reference = step_index == 0 ? elapsed : previous_end;
            previous_end = json::number(step, "last_elapsed", elapsed);

            step["source_task_id"] = id;
            step["source_step_index"] = static_cast<std::int64_t>(step_index);
            step["task_index"] = static_cast<std::int64_t>(task_index);
            step["task_count"] = task_count;
            double wait_before = std::clamp(elapsed - reference, 0.0, MAX_WAIT_BEFORE);
            if (step_index == 0 && task_index > 0) wait_before = std::max(wait_before, NEXT_TASK_MIN_WAIT);
            step["wait_before"] = wait_before;

            const std::string kind = json::text(step, "kind");
            if (std::find(KINDS.begin(), KINDS.end(), kind) == KINDS.end()) {
                throw Refusal(std::string(UNSUPPORTED_KIND));
            }
            fill_values(step, id, values);
            step["task_name"] = name;
            step["layout"] = layout_value;
            step["execution"] = execution_value;

            if (!prepared.empty() && joins_double_click(prepared.back(), step, wait_before)) {
                json::Object& first = prepared.back();
                first["click_count"] = 2;
                first["source_step_indices"] = json::Array{first.at("source_step_index"), step.at("source_step_index")};
                continue;
            }
            prepared.push_back(std::move(step));
        }
    }
    return prepared;
}

}  // namespace tavrel::tasks
