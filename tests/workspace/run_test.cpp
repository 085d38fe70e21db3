// Supervised runs on the simulated desktop: tests answered gesture by gesture,
// validation, executions in each security mode, proposal tokens, approvals and their
// answers, the report, and stops arriving while a run waits.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "base/clock.h"
#include "desktop/notification_layout.h"
#include "lifecycle_workspace.h"
#include "tasks/validation.h"

namespace tavrel::testing {
namespace {

using SupervisedRun = TaskWorkspaceTest;

// Returns the message of any std::exception the action throws, or the literal "(accepted)" when it
// returns normally, so each refusal check is one string comparison and an unexpected success shows
// up as "(accepted)".
std::string refusal_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return "(accepted)";
}

// Last line of the report after a run that reaches its end, and the status it leaves; stopped runs
// below end their report with "Arrêté." instead.
const std::string ENDED = "Exécution terminée.";

// The text of the last message of a conversation.
std::string last_text(const json::Array& messages) {
    // Guards back(), which must not be called on an empty array; an empty conversation reads as
    // "".
    if (messages.empty()) return "";
    return json::text(messages.back().as_object(), "text");
}

// One demonstration through its whole life: recorded, given a parameter, tested with every
// approval answered, validated, then executed in the three security modes, each execution adding
// exactly one line to the editor and keeping the validation.
TEST_F(SupervisedRun, DemonstrationTestedValidatedThenExecutedInEachMode) {
    auto& c = open(true);
    // The finish key is pressed and released so the recorder sees a whole key stroke before the
    // activity turns to "draft".
    ASSERT_TRUE(c.start_record(json::Object{{"mode", "shared"}, {"screen", 0}}));
    ASSERT_TRUE(activity_is("recording"));
    type_line("Article AB-123");
    desktop.play_key(FINISH_KEY, true);
    desktop.play_key(FINISH_KEY, false);
    ASSERT_TRUE(activity_is("draft"));

    const json::Object analysis = c.analyze(json::Object{{"description", "Rechercher un produit"}});
    // The analysis offers one candidate, the typed reference; switching it on before saving is
    // what lets each run supply its own reference in place of AB-123.
    json::Array candidates = analysis.at("parameters").as_array();
    ASSERT_EQ(candidates.size(), 1u);
    candidates[0].as_object()["enabled"] = true;
    const std::string parameter = json::text(candidates[0].as_object(), "name");
    const json::Object card = c.save_task(
        json::Object{{"name", "Recherche"}, {"description", "Rechercher un produit"}, {"parameters", candidates}});
    const std::string id = json::text(card, "id");
    // For example with("CD-456") maps this task's id to its parameter set to "CD-456".
    const auto with = [&](const std::string& reference) { return values_for(id, parameter, reference); };

    // Test: every gesture is shown first, in the floating notification too.
    const auto shown = run_answering(json::Object{{"task_ids", json::Array{id}}, {"values", with("CD-456")}});
    // Two approvals for two gestures, the typed line and the Enter key (virtual key 13), numbered
    // from 1 within the run.
    ASSERT_EQ(shown.size(), 2u);
    const json::Object& first = shown[0];
    EXPECT_EQ(first.at("floating"), true);
    EXPECT_EQ(first.at("index"), 1);
    EXPECT_EQ(first.at("count"), 2);
    EXPECT_EQ(first.at("task"), "Recherche");
    EXPECT_EQ(first.at("action"), "Saisir 'Article CD-456'");
    EXPECT_EQ(json::text(first, "window"), "Fenêtre trouvée : Sans titre - Bloc-notes");
    EXPECT_EQ(shown[1].at("index"), 2);
    EXPECT_EQ(shown[1].at("action"), "Raccourci/touche : 13");
    // The demonstration's own line followed by the tested line, showing the run value replaced the
    // recorded reference.
    EXPECT_EQ(desktop.typed(editor), "Article AB-123\r\nArticle CD-456\r\n");
    const auto passed = events_of("test_passed");
    ASSERT_EQ(passed.size(), 1u);
    EXPECT_EQ(passed[0].at("task_ids"), (json::Array{id}));
    EXPECT_EQ(last_text(messages()), "Compte rendu — Recherche\n" + ENDED);
    EXPECT_EQ(c.activity.get(), "idle");
    // Accepted because this version has just passed its test; no step is marked sensitive.
    EXPECT_TRUE(c.validate_task(json::Object{{"id", id}, {"confirmed", true}, {"sensitive_steps", json::Array{}}}));

    // Per mode: whether the start is explicitly confirmed, whether it carries a chat proposal
    // token instead, and how many approvals run_answering should report.
    struct Mode {
        const char* security_mode;
        bool confirmed;
        bool token;
        std::size_t approvals;  // ordinary text and key steps are asked only in "restricted"
        const char* reference;
    };
    const Mode modes[] = {
        {"standard", true, false, 0, "EF-789"},
        {"restricted", true, false, 2, "GH-012"},
        {"pro", false, true, 0, "IJ-345"},
    };
    // Expected editor contents; each mode appends "Article <reference>\r\n", ending with the
    // EF-789, GH-012 and IJ-345 lines in that order.
    std::string expected_text = desktop.typed(editor);
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.security_mode);
        ASSERT_TRUE(c.set_security_mode(m.security_mode));
        json::Object data{{"task_ids", json::Array{id}}, {"mode", "execute"}, {"values", with(m.reference)}};
        // Only the boolean true is set; the refusal cases below show the text "true" does not
        // count.
        if (m.confirmed) data["confirmed"] = true;
        if (m.token) {
            // The chat recognises the request, proposes the task with the value it
            // read, and authorises that one start.
            const json::Value answer = c.chat(json::Value(std::string("cherche la référence ") + m.reference), {});
            ASSERT_TRUE(answer.is_object());
            const json::Object proposal = answer.as_object().at("proposal").as_object();
            ASSERT_EQ(proposal.at("type"), "run_task");
            ASSERT_EQ(json::text(proposal, "task_id"), id);
            // Token and values both come from the proposal, so the run types the reference the
            // chat read rather than the one built by with().
            data["authorization_token"] = proposal.at("authorization_token");
            data["values"] = json::Object{{id, proposal.at("values")}};
        }
        EXPECT_EQ(run_answering(data).size(), m.approvals);
        expected_text += std::string("Article ") + m.reference + "\r\n";
        EXPECT_EQ(desktop.typed(editor), expected_text);
        EXPECT_EQ(last_text(messages()), "Compte rendu — Recherche\n" + ENDED);
        EXPECT_EQ(c.status.get(), ENDED);
    }
    // Executions emit no test_passed; the single event is still the test run's.
    EXPECT_EQ(events_of("test_passed").size(), 1u);
    // Three executions leave the validation in place, since no version changed.
    EXPECT_TRUE(tasks::validated(*c.find_record("task", id)));
    // The values typed were used for their run only.
    for (const char* reference : {"CD-456", "EF-789", "GH-012", "IJ-345"})
        EXPECT_EQ(json::write(c.store.list("task").front()).find(reference), std::string::npos) << reference;
}

// Each malformed start is refused with its message and leaves the workspace idle with no run_done;
// a busy chat also refuses, as does a start made while a run waits at its first approval.
TEST_F(SupervisedRun, RefusalsOfTheStart) {
    const std::string id = seed_task("Recherche");
    auto& c = *controller;
    const std::string parameter = parameter_of(id);
    struct Case {
        json::Object data;
        const char* refusal;
    };
    const json::Array ids{id};
    // A refusal earlier in this list wins over a later one: execute cases carrying no values are
    // refused for authorisation or validation, not for missing values. Starts without a mode are
    // tests and need neither. Values must be one-line text of at most 6000 characters.
    const Case cases[] = {
        {json::Object{}, "Choisissez une tâche existante."},
        {json::Object{{"task_ids", json::Array{}}}, "Choisissez une tâche existante."},
        {json::Object{{"task_ids", json::Array{id, "inconnue"}}}, "Choisissez une tâche existante."},
        {json::Object{{"task_ids", id}}, "Choisissez une tâche existante."},
        {json::Object{{"task_ids", ids}, {"mode", "rapide"}}, "Mode inconnu."},
        {json::Object{{"task_ids", ids}, {"mode", 1}}, "Mode inconnu."},
        {json::Object{{"task_ids", ids}, {"mode", "execute"}}, "Autorisez le départ de la tâche."},
        {json::Object{{"task_ids", ids}, {"mode", "execute"}, {"confirmed", "true"}},
         "Autorisez le départ de la tâche."},
        {json::Object{{"task_ids", ids}, {"mode", "execute"}, {"confirmed", true}},
         "Testez et validez toutes les tâches avant cette exécution."},
        {json::Object{{"task_ids", ids}}, "Complétez les données de la tâche."},
        {json::Object{{"task_ids", ids}, {"values", json::Object{{id, json::Object{}}}}},
         "Complétez les données de la tâche."},
        {json::Object{{"task_ids", ids}, {"values", json::Object{{id, json::Object{{parameter, 12}}}}}},
         "Complétez les données de la tâche."},
        {json::Object{{"task_ids", ids}, {"values", values_for(id, parameter, std::string(6001, 'a'))}},
         "Complétez les données de la tâche."},
        {json::Object{{"task_ids", ids}, {"values", values_for(id, parameter, "AB\n12")}},
         "La donnée doit être du texte sur une seule ligne."},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(refusal_of([&] { c.run(k.data); }), k.refusal) << json::write(k.data);
        // A refused start must leave no run state behind.
        EXPECT_EQ(c.activity.get(), "idle");
    }
    EXPECT_TRUE(events_of("run_done").empty());

    // Even a complete test start is refused while chat_busy is set; the flag is cleared so the
    // next start can proceed.
    c.chat_busy.store(true);
    EXPECT_EQ(refusal_of([&] {
                  c.run(json::Object{{"task_ids", ids}, {"values", values_for(id, parameter, "x")}});
              }),
              "Terminez l’opération en cours.");
    c.chat_busy.store(false);

    // 6000 characters are accepted; the run is stopped at its first approval.
    ASSERT_TRUE(c.run(json::Object{{"task_ids", ids}, {"values", values_for(id, parameter, std::string(6000, 'a'))}}));
    EXPECT_EQ(c.status.get(), "Test préparé : vérifiez chaque action.");
    ASSERT_TRUE(next_event("approval"));
    // Through invoke the refusal is an {"ok": false, "error": ...} object instead of an exception,
    // and the first run keeps running.
    EXPECT_EQ(invoke("run", json::Object{{"task_ids", ids}, {"values", values_for(id, parameter, "x")}}),
              (json::Object{{"ok", false}, {"error", "Terminez l’opération en cours."}}));
    EXPECT_EQ(c.activity.get(), "running");
    c.stop();
    ASSERT_TRUE(activity_is("idle"));
}

// The validation is dropped as soon as a test is asked for, before its values are checked: this
// refused start still clears the flag and the approval fingerprint, the snapshot card follows, and
// a proper execution is then refused.
TEST_F(SupervisedRun, StartingATestRevokesTheValidationEvenWhenRefusedLater) {
    const std::string id = seed_task("Recherche");
    auto& c = *controller;
    test_and_validate(id);
    ASSERT_TRUE(tasks::validated(*c.find_record("task", id)));

    EXPECT_EQ(refusal_of([&] {
                  c.run(json::Object{{"task_ids", json::Array{id}}});
              }),
              "Complétez les données de la tâche.");
    const json::Object task = *c.find_record("task", id);
    EXPECT_FALSE(tasks::validated(task));
    EXPECT_EQ(task.at("approval").as_object().at("fingerprint"), "");
    EXPECT_EQ(c.snapshot().at("tasks").as_array()[0].as_object().at("validated"), false);
    EXPECT_EQ(refusal_of([&] {
                  c.run(json::Object{{"task_ids", json::Array{id}},
                                     {"mode", "execute"},
                                     {"confirmed", true},
                                     {"values", values_for(id, parameter_of(id), "x")}});
              }),
              "Testez et validez toutes les tâches avant cette exécution.");
}

// A run naming a task twice passes once, test_passed names each task once in order of first
// appearance, each version validates only once, and editing one task blocks an execution that
// includes it.
TEST_F(SupervisedRun, RepeatedTaskPassesOnceAndEachValidatesOnce) {
    const std::string a = seed_task("Alpha", "AA-111");
    // The controller is reset before a second draft is seeded, then reopened to analyse and save
    // that draft as Bravo.
    controller.reset();
    seed_draft([&] { type_line("Bravo BB-222"); });
    auto& c = open(true);
    const json::Object analysis = c.analyze(json::Object{{"description", "Rechercher un produit"}});
    const std::string b = json::text(
        c.save_task(json::Object{
            {"name", "Bravo"}, {"description", "Rechercher un produit"}, {"parameters", analysis.at("parameters")}}),
        "id");

    const json::Object values{{a, json::Object{{parameter_of(a), "AA-1"}}},
                              {b, json::Object{{parameter_of(b), "BB-2"}}}};
    // Three tasks of two gestures each: 6 approvals.
    const auto shown = run_answering(json::Object{{"task_ids", json::Array{a, b, a}}, {"values", values}});
    EXPECT_EQ(shown.size(), 6u);
    const std::string typed = desktop.typed(editor);
    const std::string expected = "Article AA-1\r\nBravo BB-2\r\nArticle AA-1\r\n";
    // The editor already holds the seeded demonstrations' lines, so only its end is compared with
    // this run's three lines.
    ASSERT_GE(typed.size(), expected.size());
    EXPECT_EQ(typed.substr(typed.size() - expected.size()), expected);
    EXPECT_EQ(last_text(messages()), "Compte rendu — Alpha → Bravo → Alpha\n" + ENDED);
    const auto passed = events_of("test_passed");
    ASSERT_EQ(passed.size(), 1u);
    // The repeated Alpha appears once.
    EXPECT_EQ(passed[0].at("task_ids"), (json::Array{a, b}));

    for (const std::string& id : {a, b}) {
        const json::Object data{{"id", id}, {"confirmed", true}, {"sensitive_steps", json::Array{}}};
        EXPECT_TRUE(c.validate_task(data));
        // A second validation of the same version is refused.
        EXPECT_EQ(refusal_of([&] { c.validate_task(data); }), "Testez cette version avec succès avant de la valider.");
    }

    // Editing B gives a new version, no longer validated; A alone cannot carry the run.
    c.save_task(json::Object{{"id", b}, {"name", "Bravo"}, {"description", "Autre but"}});
    // The save above gave Bravo a new version; the execution is refused although Alpha is still
    // validated.
    EXPECT_EQ(refusal_of([&] {
                  c.run(json::Object{
                      {"task_ids", json::Array{a, b}}, {"mode", "execute"}, {"confirmed", true}, {"values", values}});
              }),
              "Testez et validez toutes les tâches avant cette exécution.");
}

// Tokens are put straight into the controller's map so their tasks and expiry are exact, and a
// manual clock at 1000 s makes expiry deterministic. Every token presented is removed, whether or
// not it authorises the start.
TEST_F(SupervisedRun, ProposalTokens) {
    const std::string a = seed_task("Alpha", "AA-111");
    const std::string b = seed_task("Bravo", "BB-222");
    auto& c = *controller;
    auto manual = std::make_shared<ManualClock>();
    manual->advance(1000.0);
    set_clock(manual);
    // Restores the real clock when the body exits, including through a failed ASSERT, so later
    // tests don't inherit the manual clock.
    struct ClockBack {
        ~ClockBack() { set_clock(nullptr); }
    } clock_back;

    test_and_validate(a);
    const json::Object values{{a, json::Object{{parameter_of(a), "AA-9"}}}};
    // Inserts a token under the controller's lock, expiring PROPOSAL_TOKEN_SECONDS after the
    // current monotonic time.
    const auto issue = [&](const std::string& token, std::vector<std::string> task_ids) {
        std::lock_guard<std::recursive_mutex> hold(c.lock);
        c.proposal_tokens[token] =
            workspace::ProposalToken{std::move(task_ids), clock().monotonic() + workspace::PROPOSAL_TOKEN_SECONDS};
    };
    const auto execute = [&](const std::string& token, const json::Array& ids) {
        return json::Object{{"task_ids", ids}, {"mode", "execute"}, {"authorization_token", token}, {"values", values}};
    };
    const std::string authorise = "Autorisez le départ de la tâche.";

    // In "standard" mode a valid token is not enough, and it is spent all the same.
    issue("standard", {a});
    // The standard mode accepts no token, yet the token is consumed.
    EXPECT_EQ(refusal_of([&] { c.run(execute("standard", json::Array{a})); }), authorise);
    EXPECT_EQ(c.proposal_tokens.count("standard"), 0u);

    ASSERT_TRUE(c.set_security_mode("pro"));
    issue("order", {a, b});
    // The token's task list must match exactly: reordered (b, a for a, b) or shorter (a for a, a)
    // lists are refused.
    EXPECT_EQ(refusal_of([&] { c.run(execute("order", json::Array{b, a})); }), authorise);
    issue("shorter", {a, a});
    EXPECT_EQ(refusal_of([&] { c.run(execute("shorter", json::Array{a})); }), authorise);
    issue("late", {a});
    // Issued at 1000 s and used at 1300.5 s: too late.
    manual->advance(300.5);
    EXPECT_EQ(refusal_of([&] { c.run(execute("late", json::Array{a})); }), authorise);
    EXPECT_EQ(refusal_of([&] { c.run(execute("jamais-émis", json::Array{a})); }), authorise);
    // Every presented token was removed, and an unknown one changed nothing.
    EXPECT_TRUE(c.proposal_tokens.empty());

    // Exactly 300 s old is still in time, once.
    issue("fresh", {a});
    // Issued at 1300.5 s and used at 1600.5 s, exactly at the limit, it still authorises the
    // start.
    manual->advance(300.0);
    run_answering(execute("fresh", json::Array{a}));
    EXPECT_EQ(last_text(messages()), "Compte rendu — Alpha\n" + ENDED);
    EXPECT_EQ(refusal_of([&] { c.run(execute("fresh", json::Array{a})); }), authorise);

    // A spent or stale token does not stand in the way of an explicit confirmation.
    json::Object confirmed = execute("fresh", json::Array{a});
    confirmed["confirmed"] = true;
    run_answering(confirmed);
    EXPECT_EQ(events_of("run_done").size(), 3u);
}

// Refusing the first approval stops the test before anything is typed: editor unchanged, report
// ending with "Arrêté.", no tested version, approval cleared and notification hidden.
TEST_F(SupervisedRun, RefusedApprovalStopsTheRunAndTheReportSaysSo) {
    const std::string id = seed_task("Recherche");
    auto& c = *controller;
    const std::string before = desktop.typed(editor);
    const auto shown = run_answering(
        json::Object{{"task_ids", json::Array{id}}, {"values", values_for(id, parameter_of(id), "ZZ-1")}}, {false});
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(desktop.typed(editor), before);
    EXPECT_EQ(last_text(messages()), "Compte rendu — Recherche\nArrêté.");
    EXPECT_TRUE(events_of("test_passed").empty());
    EXPECT_TRUE(c.tested_versions.empty());
    EXPECT_EQ(c.activity.get(), "idle");
    EXPECT_FALSE(c.approval);
    // The notification hides asynchronously, so it is polled.
    EXPECT_TRUE(eventually([&] { return !c.notification->visible(); }));
}

// A stop landing while the last gesture is injected still counts as a stopped run, so no tested
// version is recorded and validation is refused.
TEST_F(SupervisedRun, StopKeyDuringTheLastStepRecordsNoTestedVersion) {
    const std::string id = seed_task("Recherche");
    auto& c = *controller;
    std::atomic<bool> pressed{false};
    // Type 1 is a keyboard input and virtual key 13 is Enter; exchange plays the stop key only on
    // the first such packet, and pressed proves the hook fired.
    desktop.on_input([&](const desktop::sim::Injected& packet) {
        // The Enter key is the last step: the user presses F8 while it is typed.
        if (packet.input.type == 1 && packet.input.u.ki.vk == 13 && !pressed.exchange(true)) {
            desktop.play_key(STOP_KEY, true);
            desktop.play_key(STOP_KEY, false);
        }
    });
    run_answering(json::Object{{"task_ids", json::Array{id}}, {"values", values_for(id, parameter_of(id), "ZZ-1")}});
    EXPECT_TRUE(pressed.load());
    EXPECT_TRUE(events_of("test_passed").empty());
    EXPECT_TRUE(c.tested_versions.empty());
    EXPECT_EQ(last_text(messages()), "Compte rendu — Recherche\nArrêté.");
    EXPECT_EQ(refusal_of([&] {
                  c.validate_task(json::Object{{"id", id}, {"confirmed", true}, {"sensitive_steps", json::Array{}}});
              }),
              "Testez cette version avec succès avant de la valider.");
    // Cleared so the hook cannot outlive the locals its lambda captures by reference.
    desktop.on_input({});
}

// decide answers only the pending approval: with none pending, a wrong token or no token it
// returns false; the right token answers once. A non-boolean allowed refuses and stops the run.
TEST_F(SupervisedRun, DecideAnswersOnlyThePendingApprovalAndOnlyOnce) {
    const std::string id = seed_task("Recherche");
    auto& c = *controller;
    EXPECT_FALSE(c.decide(json::Object{{"token", "aucun"}, {"allowed", true}}));
    ASSERT_TRUE(
        c.run(json::Object{{"task_ids", json::Array{id}}, {"values", values_for(id, parameter_of(id), "ZZ-1")}}));

    auto first = next_event("approval");
    ASSERT_TRUE(first);
    const json::Value token = first->at("token");
    EXPECT_TRUE(eventually([&] { return c.notification->visible(); }));
    EXPECT_FALSE(c.decide(json::Object{{"token", "autre"}, {"allowed", true}}));
    EXPECT_FALSE(c.decide(json::Object{{"allowed", true}}));
    EXPECT_TRUE(c.decide(json::Object{{"token", token}, {"allowed", true}}));
    EXPECT_FALSE(c.decide(json::Object{{"token", token}, {"allowed", false}}));

    // Only the boolean true allows: the text "true" refuses the second step.
    auto second = next_event("approval");
    ASSERT_TRUE(second);
    // Each approval has its own token.
    EXPECT_NE(second->at("token"), token);
    EXPECT_TRUE(c.decide(json::Object{{"token", second->at("token")}, {"allowed", "true"}}));
    ASSERT_TRUE(next_event("run_done"));
    // The worker is awaited so the report is written before it is read.
    ASSERT_TRUE(c.run_worker.wait_for(5.0));
    EXPECT_EQ(last_text(messages()), "Compte rendu — Recherche\nArrêté.");
    EXPECT_TRUE(c.tested_versions.empty());
}

// The notification goes on the task's recorded screen, here the second monitor holding the editor;
// a stored index with no matching monitor falls back to the first.
TEST_F(SupervisedRun, NotificationOnTheTaskScreenOrTheFirst) {
    // Two 1920-wide monitors side by side; the editor's 2100–2900 span lies on the second.
    desktop.set_monitors(
        {{{0, 0, 1920, 1080}, true, "\\\\.\\DISPLAY1"}, {{1920, 0, 3840, 1080}, false, "\\\\.\\DISPLAY2"}});
    desktop.set_rect(editor, desktop::RECT{2100, 150, 2900, 750});
    seed_draft([&] { type_line("Article AB-123"); }, 1);
    auto& c = open(true);
    const json::Object card = c.save_task(json::Object{{"name", "Écran 2"}, {"description", "Saisir sur l’écran 2"}});
    const std::string id = json::text(card, "id");

    // Saves the task, starts a test, reads the notification's rectangle once shown, then stops and
    // waits for the worker so the next call starts idle.
    const auto notification_screen = [&](const json::Object& task) {
        c.store.save("task", task);
        EXPECT_TRUE(c.run(json::Object{{"task_ids", json::Array{id}}}));
        EXPECT_TRUE(next_event("approval"));
        EXPECT_TRUE(eventually([&] { return c.notification->visible(); }));
        const desktop::RECT at = desktop.rect(c.notification->hwnd());
        c.stop();
        EXPECT_TRUE(activity_is("idle"));
        EXPECT_TRUE(c.run_worker.wait_for(5.0));
        return desktop::Area{at.left, at.top, at.right, at.bottom};
    };
    json::Object task = *c.find_record("task", id);
    EXPECT_EQ(notification_screen(task), desktop::approval_rect({1920, 0, 3840, 1080}));
    // A screen index the display list no longer has: the first screen.
    task["execution"].as_object()["screen"] = 5;
    EXPECT_EQ(notification_screen(task), desktop::approval_rect({0, 0, 1920, 1080}));
}

// stop must end a run within a second both at an approval and during the runner's pause between
// gestures, which is stretched to 20 s.
TEST_F(SupervisedRun, StopEndsAWaitingRunAtOnce) {
    const std::string id = seed_task("Recherche");
    auto& c = *controller;
    const std::string parameter = parameter_of(id);
    // The second gesture comes 20 s after the first, so the run pauses before it.
    json::Object task = *c.find_record("task", id);
    json::Array& steps = task["steps"].as_array();
    const json::Object& step0 = steps[0].as_object();
    // The first step's time is last_elapsed, or elapsed when absent; e.g. a first step at 1.5 s
    // puts the second at 21.5 s.
    const double reference = json::number(step0, "last_elapsed", json::number(step0, "elapsed"));
    steps[1].as_object()["elapsed"] = reference + 20.0;
    c.store.save("task", task);

    // At an approval: the approval is refused and nothing more is asked.
    ASSERT_TRUE(c.run(json::Object{{"task_ids", json::Array{id}}, {"values", values_for(id, parameter, "A-1")}}));
    auto pending = next_event("approval");
    ASSERT_TRUE(pending);
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.stop());
    ASSERT_TRUE(c.run_worker.wait_for(2.0));
    // The approval wait ends at once.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    // The stopped approval is gone, so its token answers nothing.
    EXPECT_FALSE(c.decide(json::Object{{"token", pending->at("token")}, {"allowed", true}}));
    EXPECT_EQ(last_text(messages()), "Compte rendu — Recherche\nArrêté.");
    EXPECT_EQ(c.activity.get(), "idle");

    // During the runner's pause before the second gesture.
    ASSERT_TRUE(c.run(json::Object{{"task_ids", json::Array{id}}, {"values", values_for(id, parameter, "A-2")}}));
    pending = next_event("approval");
    ASSERT_TRUE(pending);
    ASSERT_TRUE(c.decide(json::Object{{"token", pending->at("token")}, {"allowed", true}}));
    // After the first gesture the status names action 2/2 while the runner pauses before the
    // second.
    ASSERT_TRUE(eventually([&] { return c.status.get() == "Tâche 1/1 · Recherche · action 2/2"; }));
    started = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.stop());
    ASSERT_TRUE(c.run_worker.wait_for(2.0));
    // Well under the 20 s pause: the stop interrupts it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_EQ(last_text(messages()), "Compte rendu — Recherche\nArrêté.");
    EXPECT_TRUE(events_of("test_passed").empty());
}

// close while a run waits at an approval returns within 2 s, with the worker finished and the
// workspace idle.
TEST_F(SupervisedRun, CloseDuringAnApprovalWaitReturnsPromptly) {
    const std::string id = seed_task("Recherche");
    auto& c = *controller;
    ASSERT_TRUE(
        c.run(json::Object{{"task_ids", json::Array{id}}, {"values", values_for(id, parameter_of(id), "A-1")}}));
    ASSERT_TRUE(next_event("approval"));
    const auto started = std::chrono::steady_clock::now();
    c.close();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    EXPECT_TRUE(c.run_worker.finished());
    EXPECT_EQ(c.activity.get(), "idle");
}

// A backend stuck inside a gesture, as a hung Windows call would be: it ignores the
// stop flag until the test lets it go.
class StuckBackend final : public tasks::Backend {
public:
    StuckBackend(Event& entered, Event& released) : entered_(entered), released_(released) {}
    void validate(const json::Object&) override {}
    void activate(const json::Object&) override {}
    // Signals entry, then blocks up to 10 s on released, ignoring the stop event it is given.
    void perform(const json::Object&, const Event&) override {
        entered_.set();
        released_.wait_for(10.0);
    }
    void release_all() noexcept override {}

private:
    Event& entered_;
    Event& released_;
};

// A hung gesture makes close give up after about two seconds and leave the worker running; once
// released the worker finishes and the store shows no new message.
TEST_F(SupervisedRun, CloseWaitsTwoSecondsForAStuckRunWhichThenWritesNothing) {
    const std::string id = seed_task("Recherche");
    const std::string parameter = parameter_of(id);
    // The default controller is replaced by one whose backend factory builds a StuckBackend.
    controller.reset();
    Event entered, released;
    workspace::Options stuck = options(true);
    stuck.backend = [&] { return std::make_unique<StuckBackend>(entered, released); };
    controller = std::make_unique<workspace::Controller>(stuck);
    auto& c = *controller;
    const std::size_t before = messages().size();

    ASSERT_TRUE(c.run(json::Object{{"task_ids", json::Array{id}}, {"values", values_for(id, parameter, "A-1")}}));
    const auto approval = next_event("approval");
    ASSERT_TRUE(approval);
    ASSERT_TRUE(c.decide(json::Object{{"token", approval->at("token")}, {"allowed", true}}));
    // Granting the approval sends the runner into the blocking perform.
    ASSERT_TRUE(entered.wait_for(10.0));

    const auto started = std::chrono::steady_clock::now();
    c.close();
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LT(waited, std::chrono::seconds(4));
    EXPECT_FALSE(c.run_worker.finished());
    released.set();
    EXPECT_TRUE(c.run_worker.wait_for(5.0));
    // Destroyed before reopening, so the count reads what reached the store.
    controller.reset();

    store::Store reopened(store_path());
    std::size_t after = 0;
    // All conversations are counted, wherever a late report could land.
    for (const json::Object& conversation : reopened.list("conversation"))
        after += conversation.at("messages").as_array().size();
    EXPECT_EQ(after, before);
}

// close during the countdown ends it within 2 s: no recording starts, the observer is hidden and
// the activity is idle.
TEST_F(SupervisedRun, CloseDuringTheCountdownEndsItQuietly) {
    auto& c = open(true);
    ASSERT_TRUE(c.start_record(json::Object{{"mode", "shared"}, {"screen", 0}}));
    ASSERT_TRUE(next_event("countdown"));
    const auto started = std::chrono::steady_clock::now();
    c.close();
    EXPECT_TRUE(c.countdown_worker.wait_for(2.0));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_EQ(c.activity.get(), "idle");
    EXPECT_FALSE(c.recorder.active());
    EXPECT_FALSE(c.observer->visible());
    controller.reset();
}

}  // namespace
}  // namespace tavrel::testing
