#include "tasks/validation.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/crypto.h"
#include "base/regex.h"
#include "base/text.h"

namespace tavrel::tasks {

namespace {

constexpr std::int64_t DELETE_KEY = 46;

// Fields added by validation, creation and storage: they never make a new version.
// Truthy as a stored flag: a value of another type that is not plainly "off" still
// asks for approval, since a wrong guess here must err towards asking.
bool flag_set(const json::Value* value) {
    if (value == nullptr || value->is_null()) return false;
    if (value->is_bool()) return value->get_bool();
    if (const auto number = json::as_number(*value)) return *number != 0;
    if (value->is_string()) return !value->get_string().empty();
    if (value->is_array()) return !value->get_array().empty();
    return !value->get_object().empty();
}

bool presses_delete(const json::Object& step) {
    const json::Value* keys = json::find(step, "keys");
    if (keys == nullptr || !keys->is_array()) return false;
    return std::any_of(keys->get_array().begin(), keys->get_array().end(), [](const json::Value& key) {
        const auto code = json::as_number(key);
        return code && *code == DELETE_KEY;
    });
}

// The positions of the stored task a prepared step stands for; nullopt when the step
// does not say, so that the caller asks.
std::optional<std::vector<std::int64_t>> source_positions(const json::Object& step) {
    std::vector<std::int64_t> positions;
    if (const json::Value* merged = json::present(step, "source_step_indices")) {
        if (!merged->is_array() || merged->get_array().empty()) return std::nullopt;
        for (const json::Value& index : merged->get_array()) {
            const auto position = json::as_integer(index);
            if (!position) return std::nullopt;
            positions.push_back(*position);
        }
        return positions;
    }
    const json::Value* single = json::find(step, "source_step_index");
    const auto position = single != nullptr ? json::as_integer(*single) : std::nullopt;
    if (!position) return std::nullopt;
    positions.push_back(*position);
    return positions;
}

// Whether the validated task marks one of `positions` as always asking. Anything that
// cannot be read (no such task, no approval, a malformed list) answers yes: an
// execution only ever reaches here with validated tasks, so doubt means something is
// wrong and the user decides.
bool marked_sensitive(const json::Object& step, const json::Object& tasks) {
    const json::Value* id = json::find(step, "source_task_id");
    if (id == nullptr || !id->is_string()) return true;
    const json::Value* task = json::find(tasks, id->get_string());
    if (task == nullptr || !task->is_object()) return true;
    const json::Value* approval = json::find(task->get_object(), "approval");
    if (approval == nullptr || !approval->is_object()) return true;
    const json::Value* listed = json::present(approval->get_object(), "sensitive_steps");
    if (listed != nullptr && !listed->is_array()) return true;
    const auto positions = source_positions(step);
    if (!positions) return true;
    if (listed == nullptr) return false;
    for (const json::Value& entry : listed->get_array()) {
        const auto marked = json::as_integer(entry);
        if (!marked) return true;
        if (std::find(positions->begin(), positions->end(), *marked) != positions->end()) return true;
    }
    return false;
}

}  // namespace

std::string fingerprint(const json::Object& task) {
    // A task holding 50 000 raw events has a canonical text of tens of megabytes: it is
    // hashed as it is written rather than built whole first. Validation, creation and
    // storage add the three fields left out; everything else names the version.
    crypto::Sha256 hash;
    json::write_streamed(task, json::FINGERPRINT, [&](std::string_view piece) { hash.update(piece); },
                         {"approval", "created_at", "schema_version"});
    return hash.hex_digest();
}

bool validated(const json::Object& task) {
    const json::Value* approval = json::find(task, "approval");
    if (approval == nullptr || !approval->is_object()) return false;
    const json::Value* approved = json::find(approval->get_object(), "fingerprint");
    if (approved == nullptr || !approved->is_string() || approved->get_string().empty()) return false;
    return approved->get_string() == fingerprint(task);
}

bool sensitive(const json::Object& step) {
    static const Regex words(
        R"(\b(?:envoyer|soumettre|commander|commande|confidentiel|mot de passe|send|submit|order|acheter)"
        R"(|payer|paiement|purchase|checkout|supprimer|delete|effacer)\b)",
        /*caseless=*/true);

    if (flag_set(json::find(step, "sensitive"))) return true;
    if (json::text(step, "kind") == "key" && presses_delete(step)) return true;
    const std::string said = json::text(step, "text") + " " + json::text(step, "label") + " " +
                             json::text(step, "action") + " " + json::text(step, "target_note");
    return words.search(text::valid(said));
}

bool needs_confirmation(const json::Object& step, const json::Object& tasks, bool test_mode,
                        std::string_view security_mode) {
    if (test_mode) return true;
    if (sensitive(step) || marked_sensitive(step, tasks)) return true;
    const std::string kind = json::text(step, "kind");
    return security_mode == "restricted" && (kind == "text" || kind == "key");
}

}  // namespace tavrel::tasks
