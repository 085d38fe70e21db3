/*
 * Derives what other parts need from stored task records: the parameters a run asks for, the
 * library card, checked execution settings for a chosen screen, and the per-event test that keeps
 * a recording on that screen. task_card builds on parameters_for and validated, while
 * event_allowed and both contains overloads share one rectangle reader that treats anything but
 * four numbers as no rectangle.
 */
#include "tasks/task_model.h"

#include <algorithm>
#include <set>

#include "base/refusal.h"
#include "base/text.h"
#include "tasks/task_records.h"
#include "tasks/validation.h"

namespace tavrel::tasks {

namespace {

constexpr std::string_view NO_DESCRIPTION = "Ajoutez une description pour expliquer le résultat attendu.";
constexpr std::string_view ISOLATED =
    "Le vrai mode isolé nécessite une session Windows ou une VM séparée. Il n’est pas encore disponible.";
constexpr std::string_view UNKNOWN_MODE = "Mode de travail inconnu.";
constexpr std::string_view NO_SUCH_SCREEN = "Cet écran n’est pas connecté.";
constexpr std::string_view SECOND_SCREEN = "Connectez un deuxième écran pour réserver un écran à Tavrel.";

// Gives JSON null for an absent field, so every card carries its id, name, created_at and
// execution keys.
json::Value field_or_null(const json::Object& record, std::string_view key) {
    const json::Value* found = json::find(record, key);
    return found != nullptr ? *found : json::Value(nullptr);
}

// The executable's name as Windows shows it: the last path component, without its
// last extension. Leading dots do not start an extension (".hidden" stays whole).
std::string application_name(std::string_view path) {
    const auto slash = path.find_last_of("\\/");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    // Cuts only when a non-dot precedes the last dot: archive.tar.gz gives archive.tar, while
    // .hidden (first non-dot at 1, dot at 0) and a name made only of dots stay whole.
    if (dot != std::string_view::npos && name.find_first_not_of('.') < dot) name = name.substr(0, dot);
    return std::string(name);
}

struct Rect {
    double left, top, right, bottom;
};

// Exactly four numbers, in the order left, top, right, bottom; an inverted rectangle is accepted
// and simply contains no point.
std::optional<Rect> read_rect(const json::Value& value) {
    if (!value.is_array() || value.get_array().size() != 4) return std::nullopt;
    const json::Array& r = value.get_array();
    const auto left = json::as_number(r[0]), top = json::as_number(r[1]);
    const auto right = json::as_number(r[2]), bottom = json::as_number(r[3]);
    if (!left || !top || !right || !bottom) return std::nullopt;
    return Rect{*left, *top, *right, *bottom};
}

}  // namespace

std::string fold(std::string_view text) {
    return text::fold(text);
}

std::vector<std::string> references(std::string_view text) {
    return text::references(text);
}

// Explicit parameters come first, all kept in stored order. Each step variable not yet named then
// adds one parameter, with that variable as name and label and the step's text as example. Two
// steps naming client give one parameter, taken from the first; an explicit client parameter
// suppresses both.
json::Array parameters_for(const json::Object& task) {
    json::Array result;
    std::set<std::string, std::less<>> names;
    for (const json::Value& entry : records::list(task, "parameters", records::UNREADABLE_PARAMETER)) {
        const json::Object& parameter = json::as_object(entry, records::UNREADABLE_PARAMETER);
        names.insert(json::text(parameter, "name", "", records::UNREADABLE_PARAMETER));
        result.push_back(parameter);
    }
    for (const json::Value& entry : records::steps(task)) {
        const json::Object& step = records::step(entry);
        const std::string variable = json::text(step, "variable");
        if (variable.empty() || !names.insert(variable).second) continue;
        json::Object parameter;
        parameter["name"] = variable;
        parameter["label"] = variable;
        parameter["example"] = json::text(step, "text");
        result.push_back(std::move(parameter));
    }
    return result;
}

json::Object task_card(const json::Object& task) {
    std::set<std::string> apps;  // std::string orders bytes unsigned: UTF-8 code point order
    const json::Array& steps = records::steps(task);
    for (const json::Value& entry : steps) {
        const json::Object* window = json::object(records::step(entry), "window");
        if (window == nullptr) continue;
        std::string name = application_name(json::text(*window, "exe"));
        if (!name.empty()) apps.insert(std::move(name));
    }

    const std::string description = json::text(task, "description");
    json::Object card;
    card["id"] = field_or_null(task, "id");
    card["name"] = field_or_null(task, "name");
    card["description"] = description.empty() ? std::string(NO_DESCRIPTION) : description;
    card["created_at"] = field_or_null(task, "created_at");
    card["execution"] = field_or_null(task, "execution");
    // validated rehashes the whole task's canonical form, so each card costs one full pass over
    // its steps.
    card["validated"] = validated(task);
    card["parameters"] = parameters_for(task);
    json::Array app_list;
    for (const std::string& app : apps) app_list.emplace_back(app);
    card["apps"] = std::move(app_list);
    card["action_count"] = static_cast<std::int64_t>(steps.size());
    return card;
}

json::Object validate_execution(const json::Object& execution, const json::Array& layout) {
    // An absent mode reads as shared; isolated is tested first so it gets its own message, not the
    // unknown-mode one.
    const std::string mode = json::text(execution, "mode", "shared", UNKNOWN_MODE);
    if (mode == "isolated") throw Refusal(std::string(ISOLATED));
    if (mode != "shared" && mode != "dedicated") throw Refusal(std::string(UNKNOWN_MODE));

    std::int64_t screen = 0;
    if (const json::Value* requested = json::present(execution, "screen")) {
        const std::optional<std::int64_t> index = json::as_integer(*requested);
        if (!index) throw Refusal(std::string(NO_SUCH_SCREEN));
        screen = *index;
    }
    // Testing the sign first keeps the unsigned cast from wrapping a negative index into range. An
    // empty layout refuses every request, even screen 0 in shared mode; with two screens, screen 2
    // is refused.
    if (screen < 0 || static_cast<std::uint64_t>(screen) >= layout.size()) throw Refusal(std::string(NO_SUCH_SCREEN));
    // Dedicated mode needs a second screen whatever index was chosen, even screen 0.
    if (mode == "dedicated" && layout.size() < 2) throw Refusal(std::string(SECOND_SCREEN));

    json::Object settings;
    settings["mode"] = mode;
    settings["screen"] = screen;
    settings["rect"] = layout[static_cast<std::size_t>(screen)];
    return settings;
}

bool contains(const json::Value& rect, double x, double y) {
    const std::optional<Rect> r = read_rect(rect);
    // For a screen [0, 0, 1920, 1080], x = 1920 is outside, so an edge shared by two screens
    // belongs to only one of them.
    return r && r->left <= x && x < r->right && r->top <= y && y < r->bottom;
}

bool contains(const json::Value& rect, const json::Value& point) {
    if (!point.is_array() || point.get_array().size() != 2) return false;
    const auto x = json::as_number(point.get_array()[0]);
    const auto y = json::as_number(point.get_array()[1]);
    return x && y && contains(rect, *x, *y);
}

// Runs on the hook thread for every recorded event: it reads without throwing, and a
// descriptor it cannot read counts as off the screen, which ends the recording
// rather than letting gestures elsewhere into the draft.
bool event_allowed(const json::Object& event, const json::Object& execution) {
    const json::Value* screen = json::present(execution, "rect");
    if (screen == nullptr) return true;

    const json::Value* window = json::find(event, "window");
    if (window == nullptr || !window->is_object()) return false;
    const json::Value* window_rect = json::find(window->get_object(), "rect");
    const std::optional<Rect> r = window_rect != nullptr ? read_rect(*window_rect) : std::nullopt;
    // A window is judged by its centre: [100, 100, 500, 300] is judged by (300, 200), so a window
    // straddling two screens belongs to the one holding that point.
    if (!r || !contains(*screen, (r->left + r->right) / 2, (r->top + r->bottom) / 2)) return false;

    const json::Value* kind = json::find(event, "kind");
    // A mouse event also needs its own position on the screen, so a click outside it fails even
    // over a window whose centre is inside.
    if (kind != nullptr && kind->is_string() && kind->get_string() == "mouse") {
        const json::Value* position = json::find(event, "position");
        return position != nullptr && contains(*screen, *position);
    }
    return true;
}

}  // namespace tavrel::tasks
