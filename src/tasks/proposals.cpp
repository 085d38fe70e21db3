// Recognising, in a chat message, a request to rerun one of the known tasks.

#include <algorithm>
#include <array>

#include "base/regex.h"
#include "base/text.h"
#include "tasks/task_model.h"
#include "tasks/task_records.h"
#include "tasks/wording.h"

namespace tavrel::tasks {

namespace {

// Text between an opening mark (« " “) and the next closing mark (» " ”). The straight
// quote both opens and closes, so an empty pair "" leaves its second mark free to open
// the next part. French typography sets spaces inside guillemets (« AB-12 »): they are
// not part of the datum, which would otherwise be typed with them, so parts are trimmed
// and a blank part is no part.
std::vector<std::string> quoted_parts(std::string_view message) {
    static const Regex quoted(R"([«"“]([^»"”]+)[»"”])");
    std::vector<std::string> parts;
    for (const Regex::Match& match : quoted.find_all(message)) {
        // Each mark is one code point; keep what lies between them.
        const std::u32string points = text::to_u32(message.substr(match.begin, match.end - match.begin));
        std::string part = text::trim(text::from_u32(std::u32string_view(points).substr(1, points.size() - 2)));
        if (!part.empty()) parts.push_back(std::move(part));
    }
    return parts;
}

}  // namespace

std::optional<json::Object> proposal_from_message(std::string_view text,
                                                  const std::vector<const json::Object*>& tasks) {
    const std::string message = text::valid(text);
    const std::string folded = fold(message);
    if (!asks_for_action(folded)) return std::nullopt;

    const std::vector<std::string> found = references(message);
    const std::vector<std::string> quoted = quoted_parts(message);

    const std::set<std::string> message_words = long_words(folded);
    const bool searching = contains_any(folded, {"cherche", "recherche", "trouve"});

    std::vector<std::pair<const json::Object*, std::size_t>> scored;
    for (const json::Object* task : tasks) {
        const std::string about = fold(json::text(*task, "name") + " " + json::text(*task, "description"));
        std::size_t score = 0;
        for (const std::string& word : long_words(about)) score += message_words.count(word);
        if (searching && contains_any(about, {"produit", "recherche", "chercher"})) score += 2;
        if (score > 0) scored.emplace_back(task, score);
    }
    if (scored.empty()) return std::nullopt;

    std::size_t best = 0;
    for (const auto& entry : scored) best = std::max(best, entry.second);
    std::vector<const json::Object*> winners;
    for (const auto& [task, score] : scored) {
        if (score == best) winners.push_back(task);
    }

    json::Object proposal;
    if (winners.size() > 1) {
        json::Array ids;
        for (const json::Object* task : winners) ids.emplace_back(json::text(*task, "id"));
        proposal["type"] = "choose_task";
        proposal["task_ids"] = std::move(ids);
        return proposal;
    }

    const json::Object& task = *winners.front();
    json::Object values;
    const json::Array parameters = parameters_for(task);
    if (parameters.size() == 1 && (!found.empty() || !quoted.empty())) {
        const std::string name = json::text(parameters.front().get_object(), "name");
        values[name] = !found.empty() ? found.back() : quoted.back();
    }
    proposal["type"] = "run_task";
    proposal["task_id"] = json::text(task, "id");
    proposal["values"] = std::move(values);
    return proposal;
}

std::optional<json::Object> proposal_from_message(std::string_view text, const json::Array& tasks) {
    std::vector<const json::Object*> pointers;
    pointers.reserve(tasks.size());
    for (const json::Value& task : tasks) pointers.push_back(&json::as_object(task, records::UNREADABLE_TASK));
    return proposal_from_message(text, pointers);
}

}  // namespace tavrel::tasks
