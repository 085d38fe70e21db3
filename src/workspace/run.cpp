// Supervised runs: the start of a test or an execution, the approvals the runner asks
// for, their answers, and the run worker with its report.

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/ids.h"
#include "base/refusal.h"
#include "base/text.h"
#include "desktop/context.h"
#include "desktop/windows_backend.h"
#include "store/workspace.h"
#include "tasks/describe.h"
#include "tasks/prepare.h"
#include "tasks/task_model.h"
#include "tasks/validation.h"
#include "workspace/controller.h"

namespace tavrel::workspace {
namespace {

// A parameter value may hold at most this many characters, as counted by text::length.
constexpr std::size_t MAX_VALUE_CHARACTERS = 6000;
// The approval wait wakes every 50 ms to check for a stop.
constexpr double APPROVAL_POLL_SECONDS = 0.05;

constexpr std::string_view BUSY = "Terminez l’opération en cours.";
constexpr std::string_view CHOOSE_TASK = "Choisissez une tâche existante.";
constexpr std::string_view UNKNOWN_MODE = "Mode inconnu.";
constexpr std::string_view AUTHORISE = "Autorisez le départ de la tâche.";
constexpr std::string_view VALIDATE_ALL = "Testez et validez toutes les tâches avant cette exécution.";
constexpr std::string_view FILL_IN = "Complétez les données de la tâche.";
constexpr std::string_view TEST_STARTED = "Test préparé : vérifiez chaque action.";
constexpr std::string_view EXECUTION_STARTED = "Exécution autorisée : Tavrel réalise les gestes validés.";
constexpr std::string_view FINISHED = "Exécution terminée.";
constexpr std::string_view NOTHING_DONE = "Exécution arrêtée avant la première action.";

// The record among `tasks` whose id is `id`, or nullptr.
const json::Object* task_named(const std::vector<json::Object>& tasks, std::string_view id) {
    // Linear scan returning the first match; the pointer stays valid only while the vector is
    // unchanged.
    for (const json::Object& task : tasks)
        if (json::text_view(task, "id") == id) return &task;
    return nullptr;
}

desktop::Area area_of(const json::Value* rect) {
    const desktop::RECT r = desktop::rect_of(rect);
    return desktop::Area{r.left, r.top, r.right, r.bottom};
}

}  // namespace

bool Controller::run(const json::Object& data) {
    // The last run's worker may still be announcing its end, which takes the lock:
    // let it finish before the lock is held, as starting a worker joins the last one.
    if (idle_or_draft()) run_worker.wait_for(RUN_WORKER_WAIT_SECONDS);

    std::lock_guard<std::recursive_mutex> hold(lock);
    if (!idle_or_draft() || chat_busy.load()) throw Refusal(std::string(BUSY));

    RunPlan plan;
    std::vector<json::Object> tasks;
    {
        const json::Value* listed = json::present(data, "task_ids");
        // Each id must be a string naming a stored task; repeats are kept, so ["a", "a"] runs task
        // a twice, each time from its own detached copy.
        if (listed != nullptr && !listed->is_array()) throw Refusal(std::string(CHOOSE_TASK));
        std::vector<json::Object> stored = store.list("task");
        if (listed != nullptr) {
            for (const json::Value& id : listed->as_array()) {
                const json::Object* task = id.is_string() ? task_named(stored, id.as_string()) : nullptr;
                if (task == nullptr) throw Refusal(std::string(CHOOSE_TASK));
                plan.task_ids.emplace_back(id.as_string());
                tasks.push_back(json::detached(*task));
            }
        }
        if (plan.task_ids.empty()) throw Refusal(std::string(CHOOSE_TASK));
    }

    const json::Value* mode = json::present(data, "mode");
    std::string_view mode_name = "test";
    // An absent mode means a test; a mode that is not a string becomes empty and is refused.
    if (mode != nullptr) mode_name = mode->is_string() ? std::string_view(mode->as_string()) : std::string_view();
    if (mode_name != "test" && mode_name != "execute") throw Refusal(std::string(UNKNOWN_MODE));
    plan.test_mode = mode_name == "test";

    if (!plan.test_mode) {
        const json::Value* named = json::present(data, "authorization_token");
        const std::string token = named != nullptr && named->is_string() ? std::string(named->as_string()) : "";
        bool token_valid = false;
        // The token is spent by this attempt whatever its outcome.
        if (auto found = proposal_tokens.find(token); found != proposal_tokens.end()) {
            // The token counts only when it has not expired and was issued for the same task ids
            // in the same order.
            token_valid = found->second.expires >= clock().monotonic() && found->second.task_ids == plan.task_ids;
            proposal_tokens.erase(found);
        }
        const bool explicit_start = json::exactly_true(data, "confirmed");
        const bool pro = json::text(preferences, "security_mode") == "pro";
        // An execution starts on an explicit confirmation, or in pro security mode on a valid
        // token alone.
        if (!explicit_start && !(pro && token_valid)) throw Refusal(std::string(AUTHORISE));
        for (const json::Object& task : tasks)
            if (!tasks::validated(task)) throw Refusal(std::string(VALIDATE_ALL));
    } else {
        // Starting a test withdraws every validation at once, before any later check
        // can refuse the run: a version is validated only after a test that passed.
        std::set<std::string> revoked;
        for (json::Object& task : tasks) {
            const std::string id = json::text(task, "id");
            tested_versions.erase(id);
            json::Value* approval = task.if_contains("approval");
            if (approval == nullptr || !approval->is_object()) continue;
            approval->as_object()["fingerprint"] = "";
            // A task listed several times is saved once, since the revoked set records each id
            // already written.
            if (revoked.insert(id).second) store.save("task", task);
        }
    }

    tasks::RunValues values;
    {
        const json::Value* given = json::present(data, "values");
        const json::Object* by_task = given != nullptr && given->is_object() ? &given->as_object() : nullptr;
        for (const json::Object& task : tasks) {
            const std::string id = json::text(task, "id");
            const json::Value* entry = by_task ? by_task->if_contains(id) : nullptr;
            const json::Object* named = entry != nullptr && entry->is_object() ? &entry->as_object() : nullptr;
            // Every parameter of every task needs a string value no longer than
            // MAX_VALUE_CHARACTERS; one missing or too long refuses the whole run.
            for (const json::Value& parameter : tasks::parameters_for(task)) {
                const std::string name = json::text(parameter.as_object(), "name");
                const json::Value* value = named ? named->if_contains(name) : nullptr;
                if (value == nullptr || !value->is_string() || text::length(value->as_string()) > MAX_VALUE_CHARACTERS)
                    throw Refusal(std::string(FILL_IN));
                // Values are keyed by task id and parameter name, so repeats of one task share the
                // same values.
                values.insert_or_assign({id, name}, std::string(value->as_string()));
            }
        }
    }

    // Steps are prepared from the list in order, repeats included; the map built next keeps one
    // copy per id.
    plan.steps = tasks::prepare(tasks, values);
    for (json::Object& task : tasks) {
        const std::string id = json::text(task, "id");
        plan.tasks[id] = std::move(task);
    }
    plan.domain_id = json::text(profile, "domain_id");
    plan.chat_id = active_chat;

    // The plan's tasks and mode are copied into fields that approve reads from the run worker's
    // thread.
    run_tasks_ = std::make_shared<const json::Object>(plan.tasks);
    run_test_mode_ = plan.test_mode;
    activity.set("running");
    stop_event->clear();
    minimize_window();
    // The mode is kept aside because the plan is moved into the worker before the announcement.
    const bool test_mode = plan.test_mode;
    run_worker.start([this, plan = std::move(plan)]() mutable { run_worker_main(std::move(plan)); });
    changed(test_mode ? TEST_STARTED : EXECUTION_STARTED);
    return true;
}

bool Controller::approve(std::size_t index, std::size_t count, const json::Object& step) {
    // Reads only what the run fixed at its start: the plan's tasks and mode, and the
    // security mode, which cannot change while a run is under way.
    std::shared_ptr<const json::Object> tasks_by_id;
    bool test_mode = true;
    std::string security_mode;
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        tasks_by_id = run_tasks_;
        test_mode = run_test_mode_;
        security_mode = json::text(preferences, "security_mode", "standard");
    }
    static const json::Object no_tasks;
    // A step that needs no confirmation proceeds unless a stop has been requested.
    if (!tasks::needs_confirmation(step, tasks_by_id ? *tasks_by_id : no_tasks, test_mode, security_mode))
        return !stop_event->is_set();

    // Each request gets a fresh token, and replacing approval means decide accepts an answer to
    // this request only.
    auto pending = std::make_shared<PendingApproval>();
    pending->token = uuid4();
    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        approval = pending;
    }

    // The window shown is the step's target note, or else the title of the window recorded with
    // the step.
    std::string window = json::text(step, "target_note");
    if (window.empty()) {
        if (const json::Object* recorded = json::object(step, "window")) window = json::text(*recorded, "title");
    }
    // The index is shown from 1, so the first of five steps reads 1 of 5.
    json::Object request{{"token", pending->token},
                         {"index", static_cast<std::int64_t>(index + 1)},
                         {"count", static_cast<std::int64_t>(count)},
                         {"task", json::text(step, "task_name")},
                         {"action", tasks::describe(step)},
                         {"window", window}};

    if (notification) {
        const json::Array screens = display_entries();
        std::int64_t wanted = 0;
        if (const json::Object* execution = json::object(step, "execution"))
            wanted = json::integer(*execution, "screen", 0);
        const json::Value* rect = nullptr;
        for (const json::Value& entry : screens)
            if (entry.is_object() && json::integer(entry.as_object(), "index", -1) == wanted)
                rect = json::find(entry.as_object(), "rect");
        // With no matching screen the first screen's rectangle is used; with no screens at all
        // area_of receives a null rectangle.
        if (rect == nullptr && !screens.empty() && screens.front().is_object())
            rect = json::find(screens.front().as_object(), "rect");
        notification->show(request, area_of(rect));
    }

    // The event carries the request's fields plus whether a floating notification was shown.
    json::Object event{{"floating", notification != nullptr}};
    for (const auto& member : request) event[member.key()] = member.value();
    emit("approval", std::move(event));

    while (!pending->decided.wait_for(APPROVAL_POLL_SECONDS))
        if (stop_event->is_set()) return false;
    // An answer counts only as given and if no stop arrived meanwhile.
    return pending->allowed.load() && !stop_event->is_set();
}

bool Controller::decide(const json::Object& data) {
    std::lock_guard<std::recursive_mutex> hold(lock);
    const json::Value* token = json::find(data, "token");
    // Only an answer carrying the current token is taken, and none once a stop is requested.
    if (!approval || token == nullptr || !token->is_string() || token->as_string() != approval->token ||
        stop_event->is_set())
        return false;
    // Only an exactly true allowed grants the step; any other value refuses it.
    approval->allowed.store(json::exactly_true(data, "allowed"));
    approval->decided.set();
    // Clearing the pending approval makes a second answer with the same token return false.
    approval.reset();
    return true;
}

void Controller::run_worker_main(RunPlan plan) {
    std::vector<std::string> log;
    // Each runner message is shown and logged; the last one is the run's ending in the report and
    // in the test-pass check.
    const auto notify = [this, &log](const std::string& text) {
        log.push_back(text);
        changed(text);
    };
    try {
        // A workspace without a desktop (headless serving) has nothing to replay on: that is
        // a backend that cannot be made, never a null desktop handed to the replay.
        if (!options_.backend && !options_.api) throw std::runtime_error("no desktop to replay on");
        std::unique_ptr<tasks::Backend> backend =
            options_.backend ? options_.backend() : std::make_unique<desktop::WindowsBackend>(*options_.api);
        tasks::Runner runner(
            *backend, [this](std::size_t i, std::size_t n, const json::Object& step) { return approve(i, n, step); },
            notify, stop_event);
        runner.run(plan.steps);
    } catch (...) {
        // A backend that cannot be made leaves nothing logged, and the report says so;
        // a failed report of the ending leaves the flag set, so no test passes on it.
        stop_event->set();
    }

    const std::string ending = log.empty() ? std::string(NOTHING_DONE) : log.back();
    if (!closed.is_set()) {
        try {
            std::string names;
            for (const std::string& id : plan.task_ids) {
                // Task names are joined with " → " in plan order, repeats included.
                if (!names.empty()) names += " → ";
                if (const json::Value* task = plan.tasks.if_contains(id))
                    names += json::text(task->as_object(), "name");
            }
            json::Object conversation = store::conversation(store, plan.domain_id, plan.chat_id);
            json::detach(conversation);
            json::Value& messages = conversation["messages"];
            // A conversation without a messages array gets an empty one before the report is
            // appended.
            if (!messages.is_array()) messages = json::Array{};
            messages.as_array().push_back(
                json::Object{{"role", "assistant"}, {"text", "Compte rendu — " + names + "\n" + ending}});
            store.save("conversation", conversation);
        } catch (...) {
            // The store may have been closed meanwhile; the run has ended all the same.
        }
    }

    {
        std::lock_guard<std::recursive_mutex> hold(lock);
        // The state returns to idle and any pending approval is cleared before run_done is
        // announced.
        activity.set("idle");
        approval.reset();
    }
    if (notification) notification->hide();
    emit("run_done");

    // A test passes only when the last message is exactly FINISHED and no stop was set, whether by
    // the user or by a failure above.
    if (plan.test_mode && ending == FINISHED && !stop_event->is_set()) {
        json::Array passed;
        {
            std::lock_guard<std::recursive_mutex> hold(lock);
            std::set<std::string> seen;
            for (const std::string& id : plan.task_ids) {
                if (!seen.insert(id).second) continue;
                if (const json::Value* task = plan.tasks.if_contains(id))
                    tested_versions[id] = tasks::fingerprint(task->as_object());
                passed.emplace_back(id);
            }
        }
        // Each task id is reported once, even when the task ran several times.
        emit("test_passed", json::Object{{"task_ids", std::move(passed)}});
    }
    changed();
}

}  // namespace tavrel::workspace
