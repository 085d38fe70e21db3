/*
 * Tests the learning helpers that turn stored task and workflow records into proposals and
 * summaries. Records are written as JSON text and parsed into objects or arrays. They are passed
 * to the function under test, and the result is compared field by field or written back to JSON
 * text, so key order is part of each expectation. The proposal fixture shares one task list and
 * one workflow list kept in store order, and each table row streams its first field into the
 * failure message.
 */
#include "tasks/learning.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"

namespace tavrel::tasks {
namespace {

// Parses a JSON literal written as an object, so fixtures can be given in their stored text form.
json::Object record(std::string_view text) {
    return json::parse(text).as_object();
}
json::Array list(std::string_view text) {
    return json::parse(text).as_array();
}

// ---------------------------------------------------------------- applications

TEST(KnownApplication, LooksUpTheLowerCaseFileName) {
    // The lookup ignores letter case, so the upper-case file name still finds its entry, while a
    // name without its extension or an unlisted program gives nullptr.
    const Application* chrome = known_application("CHROME.EXE");
    ASSERT_NE(chrome, nullptr);
    EXPECT_EQ(chrome->display_name, "Google Chrome");
    const Application* notepad = known_application("notepad.exe");
    ASSERT_NE(notepad, nullptr);
    EXPECT_EQ(notepad->display_name, "Bloc-notes");
    EXPECT_EQ(notepad->aliases[1], "bloc notes");
    EXPECT_EQ(known_application("calc.exe"), nullptr);
    EXPECT_EQ(known_application("chrome"), nullptr);
}

// ---------------------------------------------------------------- interpret_demonstration

TEST(InterpretDemonstration, RestoresObservedStepsOnceAndNotesIt) {
    // This is the note that interpret_demonstration appends; it is spliced into the expected JSON
    // so each row compares the whole written record.
    const std::string note = std::string(LEARNING_NOTE);
    // A record already at learning_version 2 comes back untouched. Otherwise a non-empty
    // observed_steps replaces steps and removes approval, while an absent or empty observed_steps
    // leaves both as they were. An existing learning_version keeps its place with the value 2; a
    // missing version and the note are appended after all other keys.
    const struct {
        const char* what;
        const char* task;
        std::string expected;
    } cases[] = {
        {"already interpreted, even with observed steps",
         R"({"id": "t", "learning_version": 2, "steps": [{"kind": "launch"}], "observed_steps": [{"kind": "click"}]})",
         R"({"id": "t", "learning_version": 2, "steps": [{"kind": "launch"}], "observed_steps": [{"kind": "click"}]})"},
        {"earlier interpretation gets its demonstrated gestures back and loses its approval",
         R"({"id": "t", "steps": [{"kind": "launch"}], "approval": {"fingerprint": "f"}, "observed_steps": [{"kind": "click"}], "z": 1})",
         R"({"id": "t", "steps": [{"kind": "click"}], "observed_steps": [{"kind": "click"}], "z": 1, "learning_version": 2, "learning_note": ")" +
             note + R"("})"},
        {"older version without observed steps keeps its steps and approval",
         R"({"id": "t", "learning_version": 1, "steps": [{"kind": "text"}], "approval": {"fingerprint": "f"}})",
         R"({"id": "t", "learning_version": 2, "steps": [{"kind": "text"}], "approval": {"fingerprint": "f"}, "learning_note": ")" +
             note + R"("})"},
        {"empty observed steps change nothing",
         R"({"id": "t", "steps": [{"kind": "text"}], "observed_steps": [], "approval": {"fingerprint": "f"}})",
         R"({"id": "t", "steps": [{"kind": "text"}], "observed_steps": [], "approval": {"fingerprint": "f"}, "learning_version": 2, "learning_note": ")" +
             note + R"("})"},
    };
    for (const auto& c : cases) {
        const json::Object given = record(c.task);
        EXPECT_EQ(json::write(interpret_demonstration(given)), c.expected) << c.what;
        // The given record must still equal a fresh parse of its text, so the result is built
        // without changing the input.
        EXPECT_EQ(json::write(given), json::write(record(c.task))) << c.what;
    }
}

// ---------------------------------------------------------------- learned_proposal

class LearnedProposal : public ::testing::Test {
protected:
    // t1 takes a value through a parameter whose example is R-1, and t2 through a text step bound
    // to the variable CLIENT; t3 needs no values.
    json::Array tasks = list(R"([
        {"id": "t1", "name": "Comptage rayon", "description": "Compter un rayon",
         "parameters": [{"name": "RAYON", "label": "Rayon", "example": "R-1"}]},
        {"id": "t2", "name": "Commande fournisseur", "description": "Passer la commande",
         "steps": [{"kind": "text", "text": "Dupont", "variable": "CLIENT"}]},
        {"id": "t3", "name": "Rapport", "description": "Envoyer le rapport"}])");

    // Store order. w3 and w4 carry names that the messages below contain, but cannot run.
    json::Array workflows = list(R"([
        {"id": "w1", "name": "Inventaire du soir", "tasks": ["t1", "t3"]},
        {"id": "w2", "name": "Clôture", "description": "lance l'inventaire du soir avec stock et caisse", "tasks": ["t3"]},
        {"id": "w3", "name": "Rapport du soir", "tasks": ["t3", "t-disparue"]},
        {"id": "w4", "name": "Rapport du soir", "tasks": []},
        {"id": "w5", "name": "", "description": "sans nom", "tasks": ["t1"]}])");

    // Writes the proposal as JSON text, or "rien" when learned_proposal finds nothing, so every
    // row compares one string.
    std::string propose(std::string_view message) {
        const auto proposal = learned_proposal(message, tasks, workflows);
        return proposal ? json::write(*proposal) : "rien";
    }
};

TEST_F(LearnedProposal, WorkflowsFirstThenTasks) {
    // Workflows are tried first. One exact name wins, and two exact names ask the user to choose.
    // Otherwise the workflow sharing the most words runs once it shares two, ties at two ask to
    // choose, and a best score of one falls back to the tasks. Without a request verb nothing is
    // proposed, and the verbs themselves are not counted, so "lance la caisse" scores one with w2
    // and then matches no task.
    const struct {
        const char* what;
        const char* message;
        const char* expected;
    } cases[] = {
        {"no verb, even naming a workflow", "Combien de stock dans l'inventaire du soir ?", "rien"},
        {"exact name wins over a workflow sharing more words",
         "lance le workflow inventaire du soir pour le rayon R-12 avec stock, caisse et rapport",
         R"({"type": "run_workflow", "workflow_id": "w1", "task_ids": ["t1", "t3"], "values": {"t1": {"RAYON": "R-12"}}})"},
        {"two exact names", "Lance l'inventaire du soir puis la clôture",
         R"({"type": "choose_workflow", "workflow_ids": ["w1", "w2"]})"},
        {"a score of two without an exact name", "prépare le stock et la caisse",
         R"({"type": "run_workflow", "workflow_id": "w2", "task_ids": ["t3"], "values": {}})"},
        {"equal scores of two; unrunnable workflows left out", "lance rapport du soir",
         R"({"type": "choose_workflow", "workflow_ids": ["w1", "w2"]})"},
        {"a score of one falls back to the tasks", "fais le rapport",
         R"({"type": "run_task", "task_id": "t3", "values": {}})"},
        {"request verbs do not count as shared words", "lance la caisse", "rien"},
        {"a task's variable takes the value", "lance la commande fournisseur « Martin »",
         R"({"type": "run_task", "task_id": "t2", "values": {"CLIENT": "Martin"}})"},
    };
    // run_workflow groups values by task id, as in {"t1": {"RAYON": "R-12"}}, while run_task gives
    // the task's own names directly. w3 and w4 never appear: one lists a task absent from the
    // store and the other lists none.
    for (const auto& c : cases) EXPECT_EQ(propose(c.message), c.expected) << c.what;
}

// ---------------------------------------------------------------- brain_context

TEST(BrainContext, SummarisesTasksAndWorkflows) {
    // donnees holds the parameter label first and then the variable of the text step; a task
    // without description gets an empty objective.
    const json::Array tasks = list(R"([
        {"name": "Comptage rayon", "description": "Compter un rayon", "parameters": [{"name": "RAYON", "label": "Rayon"}],
         "steps": [{"kind": "text", "text": "Dupont", "variable": "CLIENT"}]},
        {"name": "Rapport"}])");
    // nombre_taches counts the ids in tasks, and a workflow without a tasks field counts zero.
    const json::Array workflows = list(R"([{"name": "Inventaire du soir", "tasks": ["a", "b"]}, {"name": "Vide"}])");
    EXPECT_EQ(
        brain_context(tasks, workflows),
        R"({"taches_apprises": [{"nom": "Comptage rayon", "objectif": "Compter un rayon", "donnees": ["Rayon", "CLIENT"]}, )"
        R"({"nom": "Rapport", "objectif": "", "donnees": []}], )"
        R"("workflows": [{"nom": "Inventaire du soir", "objectif": "", "nombre_taches": 2}, )"
        R"({"nom": "Vide", "objectif": "", "nombre_taches": 0}]})");
}

// Each list has one record past its limit: 31 tasks and 21 workflows.
TEST(BrainContext, KeepsThirtyTasksAndTwentyWorkflows) {
    json::Array tasks, workflows;
    for (int i = 1; i <= 31; ++i) tasks.push_back(json::Object{{"name", "T" + std::to_string(i)}});
    for (int i = 1; i <= 21; ++i) workflows.push_back(json::Object{{"name", "W" + std::to_string(i)}});
    const std::string summary = brain_context(tasks, workflows);
    // These short records stay under the 3000-character bound, so the summary still parses and its
    // counts can be read.
    ASSERT_LT(text::length(summary), 3000u);
    const json::Object parsed = json::parse(summary).as_object();
    EXPECT_EQ(parsed.at("taches_apprises").as_array().size(), 30u);
    // The first thirty tasks are kept in input order, so T30 is last and T31 is dropped.
    EXPECT_EQ(parsed.at("taches_apprises").as_array().back().at("nom").as_string(), "T30");
    EXPECT_EQ(parsed.at("workflows").as_array().size(), 20u);
}

TEST(BrainContext, CutsAtThreeThousandCharacters) {
    json::Array tasks;
    for (int i = 0; i < 30; ++i) {
        // Thirty descriptions of about 210 characters each push the summary past its bound.
        tasks.push_back(json::Object{{"name", "Tâche"}, {"description", "Vérifier " + std::string(200, 'e') + "é"}});
    }
    const std::string summary = brain_context(tasks, json::Array{});
    // The summary is cut to exactly 3000 characters as text::length counts them. Its byte size is
    // larger because each accented letter takes more than one byte. Only its start is checked,
    // since the cut text is not parsed.
    EXPECT_EQ(text::length(summary), 3000u);
    EXPECT_GT(summary.size(), 3000u);
    EXPECT_TRUE(summary.starts_with(R"({"taches_apprises": [{"nom": "Tâche", "objectif": "Vérifier eee)"));
}

}  // namespace
}  // namespace tavrel::tasks
