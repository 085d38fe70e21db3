// Recording a demonstration and taking it to a validated task: the countdown, the
// draft, its description, the task built from it, and the task and workflow library.

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "base/refusal.h"
#include "base/text.h"
#include "desktop/context.h"
#include "tasks/describe.h"
#include "tasks/learning.h"
#include "tasks/task_model.h"
#include "tasks/task_records.h"
#include "tasks/validation.h"
#include "workspace/controller.h"

namespace tavrel::workspace {
namespace {

// Limits applied through text::prefix; a name left empty is taken from the first
// NAME_FROM_DESCRIPTION of the description.
constexpr std::size_t MAX_TASK_NAME = 120;
constexpr std::size_t MAX_TASK_DESCRIPTION = 4000;
constexpr std::size_t NAME_FROM_DESCRIPTION = 70;
constexpr std::size_t MAX_WORKFLOW_DESCRIPTION = 1000;
// The countdown announces 3, 2 and 1, one second apart, before recording begins.
constexpr int COUNTDOWN_SECONDS = 3;

constexpr std::string_view BUSY = "Une opération est déjà en cours.";
constexpr std::string_view DRAFT_PENDING = "Sauvegardez ou abandonnez d’abord le brouillon précédent.";
constexpr std::string_view NO_CAPTURE = "Capture indisponible dans ce test.";
constexpr std::string_view PREPARING_TITLE = "Tavrel se prépare…";
constexpr std::string_view CANCELLED = "Démarrage annulé.";
constexpr std::string_view RECORDING = "Enregistrement actif · F9 pour terminer.";
constexpr std::string_view NOTHING_RECORDED = "Aucune action enregistrée. Réessayez dans la fenêtre cible.";
constexpr std::string_view KEPT = "Démonstration conservée. Décrivez maintenant le résultat attendu.";
constexpr std::string_view NOTHING_TO_DESCRIBE = "Aucune démonstration à décrire.";
constexpr std::string_view DESCRIBE_IT =
    "Décrivez ce que Tavrel doit faire, par exemple « Rechercher un produit chez mon fournisseur ».";
constexpr std::string_view EDIT_BUSY = "Terminez l’activité en cours avant de modifier une tâche.";
constexpr std::string_view NO_DEMONSTRATION = "Démonstration introuvable.";
constexpr std::string_view TASK_READY = "Tâche prête. Vous pourrez changer ses données à chaque exécution.";
constexpr std::string_view DISCARD_BUSY = "Terminez l’activité en cours avant d’abandonner le brouillon.";
constexpr std::string_view DELETE_BUSY = "Terminez l’activité en cours avant de supprimer une tâche.";
constexpr std::string_view CONFIRM_DELETE = "Confirmez explicitement la suppression de cette tâche.";
constexpr std::string_view NO_TASK = "Tâche introuvable.";
constexpr std::string_view WAIT_FOR_TEST = "Attendez la fin du test de cette tâche.";
constexpr std::string_view TEST_FIRST = "Testez cette version avec succès avant de la valider.";
constexpr std::string_view BAD_SENSITIVE = "Liste des actions sensibles invalide.";
constexpr std::string_view VALIDATED =
    "Tâche validée : les gestes ordinaires seront automatiques après votre accord de départ.";
constexpr std::string_view WORKFLOW_BUSY = "Terminez l’activité en cours.";
constexpr std::string_view WORKFLOW_TOO_LONG = "L’objectif du workflow doit contenir au maximum 1 000 caractères.";
constexpr std::string_view WORKFLOW_INCOMPLETE = "Donnez un nom et ajoutez des tâches au workflow.";
constexpr std::string_view NO_WORKFLOW = "Workflow introuvable.";
constexpr std::string_view CONFIRM_WORKFLOW_DELETE = "Confirmez la suppression du workflow.";

// A field read the way the interface means it: a text as it stands, nothing for an
// absent or null field, and any other value as its JSON text, so that an odd value is
// judged by the same rules as a text rather than failing on its type.
std::string as_text(const json::Object& data, std::string_view key) {
    const json::Value* value = json::present(data, key);
    if (value == nullptr) return {};
    if (value->is_string()) return std::string(value->as_string());
    // A number or a boolean, for example, is read as the JSON text json::write gives for it, so an
    // id sent as a number is looked up by that text.
    return json::write(*value);
}

// The id named by the request, or "" when it names none.
std::string requested_id(const json::Object& data) {
    return as_text(data, "id");
}

desktop::Area area_of(const json::Value* rect) {
    // The rectangle's four edges are passed to the Area in left, top, right, bottom order.
    const desktop::RECT r = desktop::rect_of(rect);
    return desktop::Area{r.left, r.top, r.right, r.bottom};
}

}  // namespace

// ---- Recording -----------------------------------------------------------------------

bool Controller::start_record(const json::Object& execution) {
    // A countdown that just ended may still be announcing it, which takes the lock:
    // let it finish before the lock is held, as starting a worker joins the last one.
    if (idle_or_draft()) countdown_worker.wait_for(2.0);

    std::lock_guard<std::recursive_mutex> hold(lock);
    // The draft state counts as idle here, so a second recording is stopped by the draft check
    // below with its own message.
    if (!idle_or_draft() || chat_busy.load()) throw Refusal(std::string(BUSY));
    if (draft) throw Refusal(std::string(DRAFT_PENDING));
    if (!hooks) throw Refusal(std::string(NO_CAPTURE));

    json::Array layout = desktop::monitors(*options_.api);
    // The execution settings are checked against the monitor layout read just now, which the draft
    // keeps alongside them.
    json::Object settings = tasks::validate_execution(execution, layout);

    // record_config is read later by countdown for the screen to show and by finish_record for the
    // layout and execution it stores in the draft.
    record_config = json::Object{{"layout", std::move(layout)}, {"execution", settings}};
    json::Object updated = preferences_copy();
    // Only the mode and the screen are kept in the preferences, as defaults for the next
    // recording.
    updated["recording_execution"] = json::Object{{"mode", settings.at("mode")}, {"screen", settings.at("screen")}};
    save_preferences(std::move(updated));

    hooks->set_execution(settings);
    // Cleared before the countdown so that a stop left over from an earlier run or recording does
    // not cancel it at once.
    stop_event->clear();
    activity.set("countdown");
    if (observer) observer->show(area_of(json::find(settings, "rect")), PREPARING_TITLE);
    minimize_window();
    // The countdown runs on its own worker so this call returns while it ticks.
    countdown_worker.start([this] { countdown(); });
    return true;
}

void Controller::countdown() {
    // The screen area is read once, under the lock, before the countdown begins.
    const desktop::Area screen = [this] {
        std::lock_guard<std::recursive_mutex> hold(lock);
        const json::Object* execution = json::object(record_config, "execution");
        return area_of(execution ? json::find(*execution, "rect") : nullptr);
    }();
    const auto cancel = [this] {
        if (observer) observer->hide();
        activity.set("idle");
        changed(CANCELLED);
    };

    // Counts 3, 2, 1: each second is announced, then waited on; a stop during any wait hides the
    // overlay and returns to idle without recording.
    for (int n = COUNTDOWN_SECONDS; n >= 1; --n) {
        emit("countdown", json::Object{{"seconds", n}});
        changed("Enregistrement dans " + std::to_string(n) + " secondes. Rejoignez l’application cible.");
        if (stop_event->wait_for(1.0)) return cancel();
    }
    {
        // The stop keys and `finish_record` set the flag without the lock; checking it
        // again under the lock closes the gap between the last wait and the start.
        std::lock_guard<std::recursive_mutex> hold(lock);
        if (stop_event->is_set()) return cancel();
        // Hooks are reset just before the recorder starts, so nothing captured during the
        // countdown reaches the recording.
        hooks->reset();
        recorder.start();
        activity.set("recording");
        // The overlay is shown again over the recording screen, without the preparing title.
        if (observer) observer->show(screen);
    }
    changed(RECORDING);
}

bool Controller::finish_record() {
    if (observer) observer->hide();
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        const std::string now = activity.get();
        // During the countdown a stop only raises the flag; the countdown worker sees it and
        // cancels itself.
        if (now == "countdown") {
            stop_event->set();
            return true;
        }
        // Returns false only when no recording is active and the recorder holds no events;
        // leftover events are still turned into a draft.
        if (now != "recording" && recorder.event_count() == 0) return false;

        // The recorder is cleared and the hooks lose their execution settings before the result is
        // judged, so an empty recording also ends capture.
        auto [events, steps] = recorder.finish();
        recorder.clear();
        if (hooks) hooks->set_execution(std::nullopt);
        activity.set("idle");
        // No steps means no draft: the state goes back to idle.
        if (steps.empty()) {
            changed(NOTHING_RECORDED);
            return false;
        }

        json::Object record;
        // Name and description stay empty until analyze fills them from the user's text.
        record["name"] = "";
        record["description"] = "";
        record["events"] = std::move(events);
        record["steps"] = std::move(steps);
        const json::Value* layout = json::find(record_config, "layout");
        const json::Value* execution = json::find(record_config, "execution");
        record["layout"] = layout ? *layout : json::Value(json::Array{});
        record["execution"] = execution ? *execution : json::Value();
        // The draft becomes what the store returns, whose id save_task later compares with the
        // saved task.
        draft = store.save("draft", record);
        activity.set("draft");
    }
    // Announcements and restoring the window happen after the lock is released.
    emit("recorded");
    changed(KEPT);
    restore_window();
    return true;
}

// ---- Description and task building ---------------------------------------------------

json::Object Controller::analyze(const json::Object& data) {
    const std::string id = requested_id(data);
    std::optional<json::Object> target;
    // An empty id means the current draft; any other id names a stored task.
    if (id.empty()) {
        std::lock_guard<std::recursive_mutex> hold(lock);
        target = draft;
    } else {
        target = find_record("task", id);
    }
    if (!target) throw Refusal(std::string(NOTHING_TO_DESCRIBE));

    // The description is required once trimmed; the name is trimmed and cut to MAX_TASK_NAME, and
    // an empty one becomes the first 70 of the description, so "Rechercher un produit chez mon
    // fournisseur" becomes the name unchanged.
    const std::string description = text::trim(as_text(data, "description"));
    if (description.empty()) throw Refusal(std::string(DESCRIBE_IT));
    std::string name = text::prefix(text::trim(as_text(data, "name")), MAX_TASK_NAME);
    if (name.empty()) name = text::prefix(description, NAME_FROM_DESCRIPTION);
    (*target)["description"] = text::prefix(description, MAX_TASK_DESCRIPTION);
    (*target)["name"] = name;

    // Only a draft is saved here; for a stored task the new name and description stay in this copy
    // and are written by save_task.
    if (id.empty()) {
        // The store write happens outside the lock; only the assignment of the result is made
        // under it.
        json::Object saved = store.save("draft", *target);
        std::lock_guard<std::recursive_mutex> hold(lock);
        draft = std::move(saved);
    }

    // The proposed parameters come from the steps the interpretation yields, matched against the
    // trimmed description.
    const json::Object interpreted = tasks::interpret_demonstration(*target);
    json::Object result;
    result["name"] = json::text(*target, "name");
    result["description"] = json::text(*target, "description");
    result["learning_note"] = json::text(interpreted, "learning_note");
    result["parameters"] = tasks::propose_parameters(tasks::records::steps(interpreted), description);
    return result;
}

json::Object Controller::save_task(const json::Object& data) {
    if (!idle_or_draft()) throw Refusal(std::string(EDIT_BUSY));
    const std::string id = requested_id(data);
    std::optional<json::Object> target;
    if (id.empty()) {
        std::lock_guard<std::recursive_mutex> hold(lock);
        target = draft;
    } else {
        target = find_record("task", id);
    }
    if (!target) throw Refusal(std::string(NO_DEMONSTRATION));

    // Name and description are used as json::text returns them, with no trimming or cut in this
    // method.
    const std::string name = json::text(data, "name");
    const std::string description = json::text(data, "description");
    (*target)["name"] = name;
    (*target)["description"] = description;
    const json::Object interpreted = tasks::interpret_demonstration(*target);
    static const json::Array no_parameters;
    // When no parameters array is readable, the task is built with an empty parameter list.
    const json::Array* parameters = json::array(data, "parameters", tasks::records::UNREADABLE_PARAMETER);
    const json::Object task =
        tasks::build_task(interpreted, name, description, parameters ? *parameters : no_parameters);

    const json::Object saved = store.save("task", task);
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        // The draft is dropped only when the saved task has the draft's id; saving an existing
        // task by its id leaves any draft in place.
        if (draft && json::text_view(*draft, "id") == json::text_view(saved, "id")) draft.reset();
        activity.set("idle");
    }
    changed(TASK_READY);
    // The caller gets the task's card rather than the full stored record.
    return tasks::task_card(saved);
}

void Controller::discard_draft() {
    if (!idle_or_draft()) throw Refusal(std::string(DISCARD_BUSY));
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        if (draft) {
            // The draft is kept under the discarded_draft kind before it is dropped; with no draft
            // the state still returns to idle.
            store.save("discarded_draft", *draft);
            draft.reset();
        }
        activity.set("idle");
    }
    changed("Brouillon abandonné.");
}

// ---- Library -------------------------------------------------------------------------

json::Object Controller::delete_task(const json::Object& data) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    // The whole deletion runs under the lock; the busy check comes before the confirmation and
    // lookup checks, so a busy controller always answers with DELETE_BUSY.
    if (!idle_or_draft() || chat_busy.load()) throw Refusal(std::string(DELETE_BUSY));
    if (!json::exactly_true(data, "confirmed")) throw Refusal(std::string(CONFIRM_DELETE));
    const std::string id = requested_id(data);
    std::optional<json::Object> task = id.empty() ? std::nullopt : find_record("task", id);
    if (!task) throw Refusal(std::string(NO_TASK));
    // The task is recorded under the deleted_task kind, and the request's id is returned for the
    // interface.
    store.save("deleted_task", *task);
    changed("Tâche supprimée de la bibliothèque.");
    return json::Object{{"id", id}};
}

json::Object Controller::task_detail(std::string_view task_id) {
    std::optional<json::Object> task = task_id.empty() ? std::nullopt : find_record("task", task_id);
    if (!task) throw Refusal(std::string(NO_TASK));

    const json::Array& steps = tasks::records::steps(*task);
    // Positions listed in the task's approval are read as integers; entries that are not integers
    // are skipped.
    std::set<std::int64_t> marked;
    if (const json::Object* approval = json::object(*task, "approval")) {
        if (const json::Array* listed = json::array(*approval, "sensitive_steps")) {
            for (const json::Value& index : *listed)
                if (auto position = json::as_integer(index)) marked.insert(*position);
        }
    }
    json::Array technical;
    json::Array sensitive_steps;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const json::Object& step = tasks::records::step(steps[i]);
        technical.emplace_back(tasks::describe(step));
        // A step is listed when its content is sensitive or its zero-based position was marked:
        // with three steps, step 1 sensitive and the approval listing 2, the list is [1, 2].
        if (tasks::sensitive(step) || marked.contains(static_cast<std::int64_t>(i)))
            sensitive_steps.emplace_back(static_cast<std::int64_t>(i));
    }
    json::Object detail = tasks::task_card(*task);
    detail["technical"] = std::move(technical);
    detail["sensitive_steps"] = std::move(sensitive_steps);
    return detail;
}

bool Controller::validate_task(const json::Object& data) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    const std::string id = requested_id(data);
    // A busy controller, an empty id and an unknown task all give the same refusal.
    std::optional<json::Object> task = !idle_or_draft() || id.empty() ? std::nullopt : find_record("task", id);
    if (!task) throw Refusal(std::string(WAIT_FOR_TEST));

    const std::string fingerprint = tasks::fingerprint(*task);
    const auto tested = tested_versions.find(id);
    // Validation needs an explicit confirmation and a passed test whose fingerprint equals the
    // task's current one, so any change to the task after its test makes this refuse.
    if (!json::exactly_true(data, "confirmed") || tested == tested_versions.end() || tested->second != fingerprint)
        throw Refusal(std::string(TEST_FIRST));

    const json::Array& steps = tasks::records::steps(*task);
    const json::Value* chosen = json::find(data, "sensitive_steps");
    if (chosen == nullptr || !chosen->is_array()) throw Refusal(std::string(BAD_SENSITIVE));
    std::set<std::int64_t> positions;
    for (const json::Value& entry : chosen->as_array()) {
        // as_integer takes neither booleans nor numbers written with a fraction.
        const std::optional<std::int64_t> position = json::as_integer(entry);
        // Each chosen position must lie in [0, number of steps): with four steps, 3 is accepted
        // and 4 or -1 refuses the whole request.
        if (!position || *position < 0 || static_cast<std::uint64_t>(*position) >= steps.size())
            throw Refusal(std::string(BAD_SENSITIVE));
        // The set drops duplicates and keeps positions in ascending order.
        positions.insert(*position);
    }
    // Steps that are sensitive by their content are always added, whatever the user chose.
    for (std::size_t i = 0; i < steps.size(); ++i)
        if (tasks::sensitive(tasks::records::step(steps[i]))) positions.insert(static_cast<std::int64_t>(i));

    json::Array sensitive_steps;
    for (std::int64_t position : positions) sensitive_steps.emplace_back(position);
    (*task)["approval"] = json::Object{{"fingerprint", fingerprint}, {"sensitive_steps", std::move(sensitive_steps)}};
    store.save("task", *task);
    // One clean test allows one validation.
    tested_versions.erase(tested);
    changed(VALIDATED);
    return true;
}

bool Controller::save_workflow(const json::Object& data) {
    if (!idle_or_draft() || chat_busy.load()) throw Refusal(std::string(WORKFLOW_BUSY));
    const std::string name = text::trim(as_text(data, "name"));
    const std::string description = text::trim(as_text(data, "description"));
    // The limit is checked on the trimmed description and counted with text::length.
    if (text::length(description) > MAX_WORKFLOW_DESCRIPTION) throw Refusal(std::string(WORKFLOW_TOO_LONG));

    json::Array task_ids;
    const json::Value* listed = json::present(data, "tasks");
    // An absent tasks field leaves the list empty, which the next check refuses; a field that is
    // not an array is refused at once.
    if (listed != nullptr && !listed->is_array()) throw Refusal(std::string(WORKFLOW_INCOMPLETE));
    if (listed != nullptr) task_ids = listed->as_array();
    if (name.empty() || task_ids.empty()) throw Refusal(std::string(WORKFLOW_INCOMPLETE));
    {
        std::set<std::string, std::less<>> known;
        // Every listed id must be a string naming a stored task; repeated ids are allowed.
        for (const json::Object& task : store.list("task")) known.emplace(json::text_view(task, "id"));
        for (const json::Value& id : task_ids)
            if (!id.is_string() || !known.contains(std::string_view(id.as_string())))
                throw Refusal(std::string(WORKFLOW_INCOMPLETE));
    }

    json::Object workflow;
    // With an id, the stored workflow is updated in place, keeping its other fields; without one a
    // new record is saved.
    if (const std::string id = requested_id(data); !id.empty()) {
        std::optional<json::Object> existing = find_record("workflow", id);
        if (!existing) throw Refusal(std::string(NO_WORKFLOW));
        workflow = std::move(*existing);
    }
    // The workflow name is cut to MAX_TASK_NAME; the description was already limited above.
    workflow["name"] = text::prefix(name, MAX_TASK_NAME);
    workflow["description"] = description;
    workflow["tasks"] = std::move(task_ids);
    store.save("workflow", workflow);
    changed("Workflow sauvegardé.");
    return true;
}

bool Controller::delete_workflow(const json::Object& data) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    if (!idle_or_draft() || chat_busy.load()) throw Refusal(std::string(WORKFLOW_BUSY));
    if (!json::exactly_true(data, "confirmed")) throw Refusal(std::string(CONFIRM_WORKFLOW_DELETE));
    const std::string id = requested_id(data);
    // Only an existing workflow is removed; an empty or unknown id refuses.
    if (id.empty() || !find_record("workflow", id)) throw Refusal(std::string(NO_WORKFLOW));
    store.remove("workflow", id);
    changed("Workflow supprimé.");
    return true;
}

}  // namespace tavrel::workspace
