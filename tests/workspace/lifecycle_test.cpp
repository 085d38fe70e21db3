// From the first key press to a task in the library: the countdown and its
// cancellations, the draft, its description, the task built from it, and the task and
// workflow library, on the simulated desktop with a real store.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/text.h"
#include "lifecycle_workspace.h"
#include "tasks/learning.h"
#include "tasks/validation.h"

namespace tavrel::testing {
namespace {

using Lifecycle = TaskWorkspaceTest;

// Runs the action and returns the message of any std::exception it throws, or the marker
// "(accepted)" when it returns normally, so each refusal case compares one string and an accepted
// call fails as a mismatch instead of escaping the test.
std::string refusal_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& failure) {
        return failure.what();
    }
    return "(accepted)";
}

// Shared mode on screen index 0; the refusal cases below show index 1 as not connected on this
// desktop, so 0 is the screen that exists.
json::Object shared_screen() {
    return json::Object{{"mode", "shared"}, {"screen", 0}};
}

TEST_F(Lifecycle, CountdownThenRecordingThenDraft) {
    // open(true) gives a workspace that can capture; open(false) refuses every recording, as the
    // last case of StartRecordRefusals shows.
    auto& c = open(true);
    const auto started = std::chrono::steady_clock::now();
    // start_record answers at once while the countdown goes on in the background, which is why the
    // activity is already "countdown" on the next line.
    ASSERT_TRUE(c.start_record(shared_screen()));
    EXPECT_EQ(c.activity.get(), "countdown");
    EXPECT_TRUE(eventually([&] { return c.observer->visible(); }));
    EXPECT_EQ(c.observer->title(), "Tavrel se prépare…");

    ASSERT_TRUE(activity_is("recording"));
    // Three one-second waits come before the recording starts; 2900 ms leaves 100 ms of tolerance
    // on the 3000 ms they add up to.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2900));
    EXPECT_EQ(c.status.get(), "Enregistrement actif · F9 pour terminer.");
    std::vector<json::Value> seconds;
    // The countdown emits one event per second, and the "seconds" fields arrive in the order 3, 2,
    // 1.
    for (const json::Object& event : events_of("countdown")) seconds.push_back(event.at("seconds"));
    EXPECT_EQ(seconds, (std::vector<json::Value>{3, 2, 1}));
    // The observer keeps its preparation title only during the countdown and changes it once the
    // recording is live.
    EXPECT_TRUE(eventually([&] { return c.observer->title() != "Tavrel se prépare…"; }));
    // The screen chosen is remembered for the F12 key.
    const json::Object remembered = c.store.list("desktop_settings").front().at("recording_execution").as_object();
    EXPECT_EQ(remembered, shared_screen());

    // The text and the Enter that follows become two separate actions, hence the count of 2 just
    // below.
    type_line("Article AB-123");
    EXPECT_EQ(c.observation_stats().at("actions"), 2);
    // F9 ends the recording through the signal loop.
    EXPECT_FALSE(desktop.play_key(FINISH_KEY, true));
    EXPECT_FALSE(desktop.play_key(FINISH_KEY, false));
    // The draft activity is polled first because F9 is handled through the signal loop, not within
    // the play_key call.
    ASSERT_TRUE(activity_is("draft"));
    ASSERT_TRUE(next_event("recorded"));
    EXPECT_EQ(c.status.get(), "Démonstration conservée. Décrivez maintenant le résultat attendu.");
    // By the time the draft exists, the recorder has been stopped.
    EXPECT_FALSE(c.recorder.active());

    const auto drafts = c.store.list("draft");
    ASSERT_EQ(drafts.size(), 1u);
    EXPECT_EQ(drafts[0].at("steps").as_array().size(), 2u);
    // The draft keeps the monitor layout it was recorded on, and the execution rectangle of screen
    // 0, which is 1920 by 1080 here.
    EXPECT_EQ(drafts[0].at("layout"), desktop::monitors(desktop));
    EXPECT_EQ(drafts[0].at("execution").as_object().at("rect"), (json::Array{0, 0, 1920, 1080}));
    // The snapshot shown to the interface reports the same draft as the store, with its step
    // count.
    const json::Object shown = c.snapshot().at("draft").as_object();
    EXPECT_EQ(shown.at("count"), 2);
    EXPECT_EQ(shown.at("id"), drafts[0].at("id"));
    // The gestures still reached the editor while they were being recorded; the Enter key appears
    // as CRLF.
    EXPECT_EQ(desktop.typed(editor), "Article AB-123\r\n");
}

// The flag that ends a countdown can come from four places and at any of its waits,
// or just after the last one; each time the recording never starts.
TEST_F(Lifecycle, CountdownCancelledAtEachWait) {
    // One case in the loop below: which countdown event is awaited before the stop, and which of
    // the four sources sends it.
    struct Case {
        int at_second;  // the countdown event after which the stop comes
        const char* how;
    };
    // The cases cover each wait: 3 stops after the first event, 2 after the second, 1 after the
    // last, and the two key cases stop through the desktop hooks instead of a method call.
    const Case cases[] = {{3, "finish_record"}, {2, "stop"}, {1, "F8"}, {3, "F9"}};
    auto& c = open(true);
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.how) + " after " + std::to_string(k.at_second));
        ASSERT_TRUE(c.start_record(shared_screen()));
        // Consumes the countdown events from 3 down to at_second, so the case at 3 takes one
        // event, 2 takes two and 1 takes three.
        for (int n = 3; n >= k.at_second; --n) {
            const auto event = next_event("countdown");
            ASSERT_TRUE(event);
            EXPECT_EQ(event->at("seconds"), n);
        }
        const std::string how = k.how;
        if (how == "finish_record") {
            EXPECT_TRUE(c.finish_record());
        } else if (how == "stop") {
            EXPECT_TRUE(c.stop());
        } else {
            // F8 is the stop key and F9 the finish key; the F9 case shows that finishing during
            // the countdown cancels it just as stopping does.
            const desktop::Dword key = how == "F8" ? STOP_KEY : FINISH_KEY;
            desktop.play_key(key, true);
            desktop.play_key(key, false);
        }
        ASSERT_TRUE(activity_is("idle"));
        // The countdown worker must also end within two seconds, so that no leftover thread can
        // start a recording later.
        EXPECT_TRUE(c.countdown_worker.wait_for(2.0));
        // A stop announces itself too, in either order with the cancellation.
        if (how == "finish_record") {
            // Only finish_record is checked here, since for the other sources the stop message may
            // come after the cancellation and overwrite it.
            EXPECT_EQ(c.status.get(), "Démarrage annulé.");
        }
        EXPECT_FALSE(c.recorder.active());
        EXPECT_TRUE(eventually([&] { return !c.observer->visible(); }));
        // Nothing typed now reaches a recording.
        type_line("x");
        // Typing after the cancel adds no event to the recorder and creates no draft.
        EXPECT_EQ(c.recorder.event_count(), 0u);
        EXPECT_FALSE(c.draft);
    }
    // The loop consumed 1 + 2 + 3 + 1 = 7 countdown events; equality shows that no countdown went
    // on emitting after its cancellation.
    EXPECT_EQ(events_of("countdown").size(), 1u + 2u + 3u + 1u);
}

TEST_F(Lifecycle, StopJustAfterTheLastSecondCancelsTheStart) {
    auto& c = open(true);
    ASSERT_TRUE(c.start_record(shared_screen()));
    // Drains the three countdown events, so the last second has begun or is about to.
    for (int n = 3; n >= 1; --n) ASSERT_TRUE(next_event("countdown"));
    // Let the last second begin, then hold the lock past its end: the countdown waits
    // for the lock at its final check, and the stop arrives just then.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    {
        // c.lock is the recursive mutex the countdown needs for its final check; 200 ms plus 1300
        // ms puts the hold past the end of the last one-second wait.
        std::lock_guard<std::recursive_mutex> hold(c.lock);
        std::this_thread::sleep_for(std::chrono::milliseconds(1300));
        // While the lock is held, the countdown cannot leave its state, so the recording has not
        // started.
        EXPECT_EQ(c.activity.get(), "countdown");
        // The stop is set while the countdown is still blocked on the lock, so the countdown sees
        // it as soon as the lock is released.
        c.stop_event->set();
    }
    // The countdown then reports a cancelled start instead of going on to record.
    ASSERT_TRUE(eventually([&] { return c.status.get() == "Démarrage annulé."; }));
    EXPECT_EQ(c.activity.get(), "idle");
    EXPECT_FALSE(c.recorder.active());
}

TEST_F(Lifecycle, RecordingWithoutAStepLeavesNoDraft) {
    auto& c = open(true);
    ASSERT_TRUE(c.start_record(shared_screen()));
    ASSERT_TRUE(activity_is("recording"));
    // A modifier pressed alone is an input but no gesture.
    desktop.play_key(160, true);
    desktop.play_key(160, false);
    // The press and the release are both stored as raw events, yet neither produces a step.
    EXPECT_EQ(c.recorder.event_count(), 2u);
    // With no step, finishing answers false, returns to idle and clears the recorder's events
    // instead of filing an empty draft.
    EXPECT_FALSE(c.finish_record());
    EXPECT_EQ(c.activity.get(), "idle");
    EXPECT_EQ(c.status.get(), "Aucune action enregistrée. Réessayez dans la fenêtre cible.");
    EXPECT_TRUE(c.store.list("draft").empty());
    EXPECT_EQ(c.recorder.event_count(), 0u);
    // No "recorded" event is emitted for a recording that produced nothing.
    EXPECT_TRUE(events_of("recorded").empty());
}

TEST_F(Lifecycle, FinishWhileIdleAnswersFalseAndEmitsNothing) {
    auto& c = open(true);
    // The engine's start-up announces itself with "state" events of its own: let it
    // settle, and the queue stay quiet for a moment, before listening.
    ASSERT_TRUE(eventually([&] { return c.ready.load() && !c.starting.load(); }));
    // Each try drains the pending events through events(), waits 200 ms, and succeeds only when a
    // direct sync then finds the queue empty.
    ASSERT_TRUE(eventually([&] {
        events();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return c.sync().at("events").as_array().empty();
    }));
    // Finishing while idle answers false, and the direct sync just after it confirms that no event
    // was queued.
    EXPECT_FALSE(c.finish_record());
    EXPECT_TRUE(c.sync().at("events").as_array().empty());
}

TEST_F(Lifecycle, StartRecordRefusals) {
    // The draft is seeded before the workspace opens, so open finds it already in the store.
    seed_draft([&] { type_line("Article AB-123"); });
    auto& c = open(true);
    // The draft kept from an earlier session blocks a new recording though the
    // activity is idle.
    EXPECT_EQ(c.activity.get(), "idle");
    EXPECT_EQ(refusal_of([&] { c.start_record(shared_screen()); }),
              "Sauvegardez ou abandonnez d’abord le brouillon précédent.");
    // Removes the blocking draft so that the remaining cases reach the execution checks.
    c.discard_draft();

    struct Case {
        json::Object execution;
        const char* refusal;
    };
    // The screen index must be a connected number: "0" as a string is refused like index 1;
    // dedicated mode needs a second screen, isolated mode is refused, and an unknown mode has its
    // own message.
    const Case cases[] = {
        {json::Object{{"mode", "shared"}, {"screen", 1}}, "Cet écran n’est pas connecté."},
        {json::Object{{"mode", "shared"}, {"screen", "0"}}, "Cet écran n’est pas connecté."},
        {json::Object{{"mode", "dedicated"}}, "Connectez un deuxième écran pour réserver un écran à Tavrel."},
        {json::Object{{"mode", "isolated"}},
         "Le vrai mode isolé nécessite une session Windows ou une VM séparée. Il n’est pas encore disponible."},
        {json::Object{{"mode", "ailleurs"}}, "Mode de travail inconnu."},
    };
    for (const Case& k : cases) EXPECT_EQ(refusal_of([&] { c.start_record(k.execution); }), k.refusal);
    EXPECT_EQ(c.activity.get(), "idle");
    // A refused start remembers no screen in desktop_settings.
    EXPECT_TRUE(c.store.list("desktop_settings").empty());

    // A busy chat blocks a recording with the same message as a recording already under way.
    c.chat_busy.store(true);
    EXPECT_EQ(refusal_of([&] { c.start_record(shared_screen()); }), "Une opération est déjà en cours.");
    c.chat_busy.store(false);

    ASSERT_TRUE(c.start_record(shared_screen()));
    // A second start during the countdown is refused, and the finish_record that follows cancels
    // that countdown.
    EXPECT_EQ(refusal_of([&] { c.start_record(shared_screen()); }), "Une opération est déjà en cours.");
    EXPECT_TRUE(c.finish_record());
    ASSERT_TRUE(activity_is("idle"));

    // A second workspace opened without capture refuses before any execution check.
    auto& verification = open(false);
    EXPECT_EQ(refusal_of([&] { verification.start_record(shared_screen()); }), "Capture indisponible dans ce test.");
}

TEST_F(Lifecycle, DraftSurvivesARestartUntilDiscarded) {
    // The returned record carries the id the reopened workspace must find.
    const json::Object seeded = seed_draft([&] { type_line("Article AB-123"); });
    auto& c = open(true);
    ASSERT_TRUE(c.draft);
    EXPECT_EQ(c.snapshot().at("draft").as_object().at("id"), seeded.at("id"));

    // invoke goes through the command dispatch, which wraps the result as ok with null data.
    EXPECT_EQ(invoke("discard_draft"), (json::Object{{"ok", true}, {"data", nullptr}}));
    EXPECT_EQ(c.status.get(), "Brouillon abandonné.");
    EXPECT_TRUE(c.store.list("draft").empty());
    // Discarding moves the draft to discarded_draft under the same id instead of erasing it.
    const auto archived = c.store.list("discarded_draft");
    ASSERT_EQ(archived.size(), 1u);
    EXPECT_EQ(archived[0].at("id"), seeded.at("id"));
    EXPECT_TRUE(c.snapshot().at("draft").is_null());

    // Without a draft it still succeeds.
    EXPECT_EQ(invoke("discard_draft"), (json::Object{{"ok", true}, {"data", nullptr}}));
    // The second discard archives nothing more.
    EXPECT_EQ(c.store.list("discarded_draft").size(), 1u);
}

TEST_F(Lifecycle, AnalyzeDescribesTheDraftWithinItsLimits) {
    seed_draft([&] { type_line("Article AB-123"); });
    auto& c = open(true);

    // "Rechercher un produit " is 22 characters, so adding 4978 gives exactly 5000.
    const std::string long_description = "Rechercher un produit " + std::string(4978, 'x');
    ASSERT_EQ(text::length(long_description), 5000u);
    // A blank name makes analyze derive the name from the first 70 characters of the description,
    // while the description itself is cut to 4000 characters.
    const json::Object analysis = c.analyze(json::Object{{"name", "   "}, {"description", long_description}});
    EXPECT_EQ(text::length(json::text(analysis, "description")), 4000u);
    EXPECT_EQ(json::text(analysis, "name"), long_description.substr(0, 70));
    EXPECT_EQ(json::text(analysis, "learning_note"), tasks::LEARNING_NOTE);
    // The one parameter comes from the typed line, with the reference AB-123 as its example.
    const json::Array& parameters = analysis.at("parameters").as_array();
    ASSERT_EQ(parameters.size(), 1u);
    EXPECT_EQ(parameters[0].as_object().at("example"), "AB-123");
    // The draft itself holds the description, also after a restart.
    const json::Object stored = c.store.list("draft").front();
    EXPECT_EQ(text::length(json::text(stored, "description")), 4000u);
    EXPECT_EQ(json::text(stored, "name"), long_description.substr(0, 70));
    EXPECT_EQ(json::text(c.snapshot().at("draft").as_object(), "name"), long_description.substr(0, 70));

    // A 130-character name is cut to 120, and the description is trimmed of its surrounding
    // spaces.
    const json::Object named = c.analyze(json::Object{{"name", std::string(130, 'n')}, {"description", "  Court  "}});
    EXPECT_EQ(json::text(named, "name"), std::string(120, 'n'));
    EXPECT_EQ(json::text(named, "description"), "Court");

    // A description made only of whitespace counts as missing.
    EXPECT_EQ(refusal_of([&] {
                  c.analyze(json::Object{{"name", "x"}, {"description", " \n "}});
              }),
              "Décrivez ce que Tavrel doit faire, par exemple « Rechercher un produit chez mon fournisseur ».");
    // An id that matches nothing is refused as having no demonstration.
    EXPECT_EQ(refusal_of([&] {
                  c.analyze(json::Object{{"id", "nulle-part"}, {"description", "x"}});
              }),
              "Aucune démonstration à décrire.");
    c.discard_draft();
    // After the discard there is no draft left, so the same refusal follows without any id.
    EXPECT_EQ(refusal_of([&] { c.analyze(json::Object{{"description", "x"}}); }), "Aucune démonstration à décrire.");
}

TEST_F(Lifecycle, AnalyzeOfATaskChangesNothingStored) {
    const std::string id = seed_task("Recherche");
    // seed_task leaves the workspace open, so the controller already exists.
    auto& c = *controller;
    // The task is serialized before and after, so any stored change shows, even in a field no
    // other check reads.
    const std::string before = json::write(c.store.list("task").front());
    const json::Object analysis = c.analyze(json::Object{{"id", id}, {"name", "Autre"}, {"description", "Autre but"}});
    // The analysis still answers with the proposed name, which is never stored.
    EXPECT_EQ(json::text(analysis, "name"), "Autre");
    EXPECT_EQ(json::write(c.store.list("task").front()), before);
}

TEST_F(Lifecycle, SaveTaskReplacesTheDraftAndKeepsItsIdentity) {
    const json::Object seeded = seed_draft([&] { type_line("Article AB-123"); });
    auto& c = open(true);
    const json::Object analysis =
        c.analyze(json::Object{{"name", "Recherche"}, {"description", "Rechercher un produit"}});
    // The parameters proposed by analyze are passed back unchanged, which is the way they match
    // the recorded typing.
    const json::Object card = c.save_task(json::Object{
        {"name", "Recherche"}, {"description", "Rechercher un produit"}, {"parameters", analysis.at("parameters")}});
    // The task takes the draft's id and, below, its creation time, so it replaces the draft
    // instead of creating a new record.
    EXPECT_EQ(card.at("id"), seeded.at("id"));
    EXPECT_EQ(c.status.get(), "Tâche prête. Vous pourrez changer ses données à chaque exécution.");
    EXPECT_TRUE(c.store.list("draft").empty());
    EXPECT_FALSE(c.draft);
    EXPECT_EQ(c.activity.get(), "idle");
    const auto tasks = c.store.list("task");
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].at("created_at"), seeded.at("created_at"));
    EXPECT_EQ(tasks[0].at("parameters").as_array().size(), 1u);
    // The saved task is stamped with the current learning version.
    EXPECT_EQ(tasks[0].at("learning_version"), tasks::LEARNING_VERSION);
    EXPECT_EQ(c.snapshot().at("tasks").as_array().size(), 1u);
}

TEST_F(Lifecycle, EditingATaskLeavesThePendingDraft) {
    const std::string id = seed_task("Recherche");
    // Closes the workspace, since seed_draft expects none to be open.
    controller.reset();
    const json::Object pending = seed_draft([&] { type_line("Autre saisie"); });
    auto& c = open(true);
    ASSERT_TRUE(c.draft);
    // Passing an existing task id edits that task and leaves the pending draft exactly as it was.
    const json::Object card =
        c.save_task(json::Object{{"id", id}, {"name", "Recherche 2"}, {"description", "Autre description"}});
    EXPECT_EQ(card.at("name"), "Recherche 2");
    ASSERT_TRUE(c.draft);
    EXPECT_EQ(c.draft->at("id"), pending.at("id"));
    EXPECT_EQ(c.store.list("draft").size(), 1u);
    EXPECT_EQ(c.activity.get(), "idle");
    // Saved without candidates: no parameter any more.
    EXPECT_TRUE(c.find_record("task", id)->at("parameters").as_array().empty());
}

TEST_F(Lifecycle, SaveTaskRefusals) {
    seed_draft([&] { type_line("Article AB-123"); });
    auto& c = open(true);
    struct Case {
        json::Object data;
        const char* refusal;
    };
    // In order: unknown id, blank name, a 121-character name (save refuses it, whereas analyze
    // cuts names to 120), and a parameter whose example ZZ-9 does not appear in the recorded
    // typing.
    const Case cases[] = {
        {json::Object{{"id", "inconnue"}, {"name", "n"}, {"description", "d"}}, "Démonstration introuvable."},
        {json::Object{{"name", " "}, {"description", "d"}}, "Indiquez un nom et décrivez ce que Tavrel doit faire."},
        {json::Object{{"name", std::string(121, 'n')}, {"description", "d"}},
         "Le nom ou la description est trop long."},
        {json::Object{{"name", "n"},
                      {"description", "d"},
                      {"parameters",
                       json::Array{json::Object{{"name", "CODE"}, {"example", "ZZ-9"}, {"indices", json::Array{0}}}}}},
         "La donnée ne correspond pas à la saisie enregistrée."},
    };
    for (const Case& k : cases) EXPECT_EQ(refusal_of([&] { c.save_task(k.data); }), k.refusal);
    // No refusal stored a task or consumed the draft.
    EXPECT_TRUE(c.store.list("task").empty());
    EXPECT_EQ(c.store.list("draft").size(), 1u);

    // The activity is forced to "running" by hand; both saving and discarding are then refused
    // until it returns to idle.
    c.activity.set("running");
    EXPECT_EQ(refusal_of([&] {
                  c.save_task(json::Object{{"name", "n"}, {"description", "d"}});
              }),
              "Terminez l’activité en cours avant de modifier une tâche.");
    EXPECT_EQ(refusal_of([&] { c.discard_draft(); }), "Terminez l’activité en cours avant d’abandonner le brouillon.");
    c.activity.set("idle");
}

TEST_F(Lifecycle, DeleteTaskArchivesItAndLeavesWorkflows) {
    const std::string id = seed_task("Recherche");
    auto& c = *controller;
    // A workflow refers to the task, so the deletion's effect on workflows can be checked
    // afterward.
    ASSERT_TRUE(c.save_workflow(json::Object{{"name", "Chaîne"}, {"tasks", json::Array{id}}}));

    struct Case {
        json::Object data;
        const char* refusal;
    };
    // Confirmation is checked before existence, so an unknown id without confirmation gets the
    // confirmation message; only the boolean true confirms, not "true" or 1.
    const Case cases[] = {
        {json::Object{{"id", "inconnue"}}, "Confirmez explicitement la suppression de cette tâche."},
        {json::Object{{"id", id}, {"confirmed", "true"}}, "Confirmez explicitement la suppression de cette tâche."},
        {json::Object{{"id", id}, {"confirmed", 1}}, "Confirmez explicitement la suppression de cette tâche."},
        {json::Object{{"id", "inconnue"}, {"confirmed", true}}, "Tâche introuvable."},
    };
    for (const Case& k : cases) EXPECT_EQ(refusal_of([&] { c.delete_task(k.data); }), k.refusal);
    // A busy chat blocks deletion even when it is confirmed.
    c.chat_busy.store(true);
    EXPECT_EQ(refusal_of([&] {
                  c.delete_task(json::Object{{"id", id}, {"confirmed", true}});
              }),
              "Terminez l’activité en cours avant de supprimer une tâche.");
    c.chat_busy.store(false);
    EXPECT_EQ(c.store.list("task").size(), 1u);

    // A deletion answers with the id, moves the task to deleted_task and leaves the workflow's
    // list of tasks untouched.
    EXPECT_EQ(c.delete_task(json::Object{{"id", id}, {"confirmed", true}}), (json::Object{{"id", id}}));
    EXPECT_EQ(c.status.get(), "Tâche supprimée de la bibliothèque.");
    EXPECT_TRUE(c.store.list("task").empty());
    ASSERT_EQ(c.store.list("deleted_task").size(), 1u);
    EXPECT_EQ(c.store.list("workflow").front().at("tasks"), (json::Array{id}));
    // The deleted task can no longer be shown in detail.
    EXPECT_EQ(refusal_of([&] { c.task_detail(id); }), "Tâche introuvable.");
}

TEST_F(Lifecycle, TaskDetailListsDescriptionsAndSensitiveSteps) {
    // The third step types a word that always asks first.
    seed_draft([&] {
        type_line("Article AB-123");
        desktop.play_text("envoyer");
    });
    auto& c = open(true);
    // Saved without parameters, so the typed text stays literal in the steps.
    const json::Object card = c.save_task(json::Object{{"name", "Envoi"}, {"description", "Envoyer un article"}});
    const std::string id = json::text(card, "id");
    const json::Object detail = c.task_detail(id);
    EXPECT_EQ(detail.at("name"), "Envoi");
    // The technical list gives one line per step, with the Enter key shown by its code 13.
    EXPECT_EQ(detail.at("technical"),
              (json::Array{"Saisir 'Article AB-123'", "Raccourci/touche : 13", "Saisir 'envoyer'"}));
    // Index 2, the typing of the word, is flagged by the rule alone, before any user marking.
    EXPECT_EQ(detail.at("sensitive_steps"), (json::Array{2}));

    // A position the user marked at validation joins those of the rule.
    json::Object task = *c.find_record("task", id);
    // The user's own marking of step 0 is written straight into the stored approval.
    task["approval"] = json::Object{{"fingerprint", ""}, {"sensitive_steps", json::Array{0}}};
    c.store.save("task", task);
    // The detail merges the user's positions with the rule's into the sorted list 0, 2.
    EXPECT_EQ(c.task_detail(id).at("sensitive_steps"), (json::Array{0, 2}));
    EXPECT_EQ(refusal_of([&] { c.task_detail("inconnue"); }), "Tâche introuvable.");
}

TEST_F(Lifecycle, ValidateTaskNeedsATestedVersionAndAValidList) {
    const std::string id = seed_task("Recherche");
    auto& c = *controller;
    // An untested task cannot be validated even when the validation is confirmed.
    EXPECT_EQ(refusal_of([&] {
                  c.validate_task(json::Object{{"id", id}, {"confirmed", true}});
              }),
              "Testez cette version avec succès avant de la valider.");
    EXPECT_EQ(refusal_of([&] {
                  c.validate_task(json::Object{{"id", "inconnue"}, {"confirmed", true}});
              }),
              "Attendez la fin du test de cette tâche.");

    const json::Object task = *c.find_record("task", id);
    const std::string parameter = json::text(task.at("parameters").as_array()[0].as_object(), "name");
    // A run with the value CD-456 is what records the tested version for this task.
    run_answering(json::Object{{"task_ids", json::Array{id}}, {"values", values_for(id, parameter, "CD-456")}});
    ASSERT_EQ(c.tested_versions.count(id), 1u);

    struct Case {
        json::Object data;
        const char* refusal;
    };
    // An unconfirmed request gets the untested message; a confirmed one needs an array of integer
    // step indices within this two-step task, so a missing list, 0, true, 1.5, 1.0, -1, 2 and "1"
    // are all refused.
    const Case cases[] = {
        {json::Object{{"id", id}, {"sensitive_steps", json::Array{}}},
         "Testez cette version avec succès avant de la valider."},
        {json::Object{{"id", id}, {"confirmed", "true"}, {"sensitive_steps", json::Array{}}},
         "Testez cette version avec succès avant de la valider."},
        {json::Object{{"id", id}, {"confirmed", true}}, "Liste des actions sensibles invalide."},
        {json::Object{{"id", id}, {"confirmed", true}, {"sensitive_steps", 0}},
         "Liste des actions sensibles invalide."},
        {json::Object{{"id", id}, {"confirmed", true}, {"sensitive_steps", json::Array{true}}},
         "Liste des actions sensibles invalide."},
        {json::Object{{"id", id}, {"confirmed", true}, {"sensitive_steps", json::Array{1.5}}},
         "Liste des actions sensibles invalide."},
        {json::Object{{"id", id}, {"confirmed", true}, {"sensitive_steps", json::Array{1.0}}},
         "Liste des actions sensibles invalide."},
        {json::Object{{"id", id}, {"confirmed", true}, {"sensitive_steps", json::Array{-1}}},
         "Liste des actions sensibles invalide."},
        {json::Object{{"id", id}, {"confirmed", true}, {"sensitive_steps", json::Array{2}}},
         "Liste des actions sensibles invalide."},
        {json::Object{{"id", id}, {"confirmed", true}, {"sensitive_steps", json::Array{"1"}}},
         "Liste des actions sensibles invalide."},
    };
    for (const Case& k : cases)
        EXPECT_EQ(refusal_of([&] { c.validate_task(k.data); }), k.refusal) << json::write(k.data);
    // Refusals consume nothing.
    EXPECT_EQ(c.tested_versions.count(id), 1u);
    // The task stays unvalidated after all the refused attempts.
    EXPECT_FALSE(tasks::validated(*c.find_record("task", id)));

    // A duplicated index is accepted, and it is stored once, as the list of step 1 alone.
    EXPECT_TRUE(c.validate_task(json::Object{{"id", id}, {"confirmed", true}, {"sensitive_steps", json::Array{1, 1}}}));
    EXPECT_EQ(c.status.get(),
              "Tâche validée : les gestes ordinaires seront automatiques après votre accord de départ.");
    const json::Object validated = *c.find_record("task", id);
    EXPECT_TRUE(tasks::validated(validated));
    EXPECT_EQ(validated.at("approval").as_object().at("sensitive_steps"), (json::Array{1}));
    // The snapshot shows the task as validated.
    EXPECT_EQ(c.snapshot().at("tasks").as_array()[0].as_object().at("validated"), true);
    // One clean test allows one validation.
    EXPECT_EQ(refusal_of([&] {
                  c.validate_task(json::Object{{"id", id}, {"confirmed", true}, {"sensitive_steps", json::Array{}}});
              }),
              "Testez cette version avec succès avant de la valider.");
}

TEST_F(Lifecycle, WorkflowLimits) {
    const std::string a = seed_task("Recherche");
    auto& c = *controller;

    struct Case {
        json::Object data;
        const char* refusal;
    };
    // In order: a 1001-character goal, a blank name, missing tasks, an empty list, an unknown task
    // id, tasks given as a string, and an unknown workflow id.
    const Case cases[] = {
        {json::Object{{"name", "W"}, {"description", std::string(1001, 'd')}, {"tasks", json::Array{a}}},
         "L’objectif du workflow doit contenir au maximum 1 000 caractères."},
        {json::Object{{"name", "  "}, {"tasks", json::Array{a}}}, "Donnez un nom et ajoutez des tâches au workflow."},
        {json::Object{{"name", "W"}}, "Donnez un nom et ajoutez des tâches au workflow."},
        {json::Object{{"name", "W"}, {"tasks", json::Array{}}}, "Donnez un nom et ajoutez des tâches au workflow."},
        {json::Object{{"name", "W"}, {"tasks", json::Array{a, "inconnue"}}},
         "Donnez un nom et ajoutez des tâches au workflow."},
        {json::Object{{"name", "W"}, {"tasks", a}}, "Donnez un nom et ajoutez des tâches au workflow."},
        {json::Object{{"id", "inconnu"}, {"name", "W"}, {"tasks", json::Array{a}}}, "Workflow introuvable."},
    };
    for (const Case& k : cases) EXPECT_EQ(refusal_of([&] { c.save_workflow(k.data); }), k.refusal);
    // None of the refused saves created a workflow.
    EXPECT_TRUE(c.store.list("workflow").empty());

    // 1002 characters before trimming, yet accepted, so the spaces are removed before the
    // 1000-character limit is checked.
    const std::string description = " " + std::string(1000, 'd') + " ";
    ASSERT_TRUE(c.save_workflow(
        json::Object{{"name", std::string(150, 'w')}, {"description", description}, {"tasks", json::Array{a, a}}}));
    EXPECT_EQ(c.status.get(), "Workflow sauvegardé.");
    auto stored = c.store.list("workflow");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(json::text(stored[0], "name"), std::string(120, 'w'));
    EXPECT_EQ(json::text(stored[0], "description"), std::string(1000, 'd'));
    EXPECT_EQ(stored[0].at("tasks"), (json::Array{a, a}));

    const std::string id = json::text(stored[0], "id");
    const json::Value created = stored[0].at("created_at");
    // Saving again with the id rewrites the same record, keeping its id and creation time.
    ASSERT_TRUE(c.save_workflow(json::Object{{"id", id}, {"name", "Renommé"}, {"tasks", json::Array{a}}}));
    stored = c.store.list("workflow");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(json::text(stored[0], "id"), id);
    EXPECT_EQ(stored[0].at("created_at"), created);
    EXPECT_EQ(stored[0].at("name"), "Renommé");

    // Deletion needs the boolean true as confirmation, and an unknown id is refused only once the
    // request is confirmed.
    const Case deletions[] = {
        {json::Object{{"id", id}}, "Confirmez la suppression du workflow."},
        {json::Object{{"id", id}, {"confirmed", "true"}}, "Confirmez la suppression du workflow."},
        {json::Object{{"id", "inconnu"}, {"confirmed", true}}, "Workflow introuvable."},
    };
    for (const Case& k : deletions) EXPECT_EQ(refusal_of([&] { c.delete_workflow(k.data); }), k.refusal);
    // A busy chat refuses both saving and deleting, and the stored workflow survives both
    // attempts.
    c.chat_busy.store(true);
    EXPECT_EQ(refusal_of([&] {
                  c.save_workflow(json::Object{{"name", "W"}, {"tasks", json::Array{a}}});
              }),
              "Terminez l’activité en cours.");
    EXPECT_EQ(refusal_of([&] {
                  c.delete_workflow(json::Object{{"id", id}, {"confirmed", true}});
              }),
              "Terminez l’activité en cours.");
    c.chat_busy.store(false);
    EXPECT_EQ(c.store.list("workflow").size(), 1u);

    // A confirmed deletion removes the workflow from the store.
    EXPECT_TRUE(c.delete_workflow(json::Object{{"id", id}, {"confirmed", true}}));
    EXPECT_EQ(c.status.get(), "Workflow supprimé.");
    EXPECT_TRUE(c.store.list("workflow").empty());
}

}  // namespace
}  // namespace tavrel::testing
