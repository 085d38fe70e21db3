/*
 * Checks the task model through tables of cases: how candidate data are found in recorded text
 * steps, how a draft becomes a saved task, how a task's parameters and card are summarised, how a
 * chat message picks a task, and which execution settings, points and events are accepted. Inputs
 * are written as JSON text and parsed by the small helpers. Results are compared by writing them
 * back to JSON, so key order and spacing in each expected string are part of what is checked.
 * Refusals are compared by message, so each case also pins down which check fires first.
 */
#include "tasks/task_model.h"

#include <gtest/gtest.h>

#include <string>

#include "base/refusal.h"
#include "tasks/validation.h"

namespace tavrel::tasks {
namespace {

// These helpers parse JSON text. The cases only pass text of the shape each helper takes.
json::Value value(std::string_view text) {
    return json::parse(text);
}
json::Object record(std::string_view text) {
    return json::parse(text).as_object();
}
json::Array list(std::string_view text) {
    return json::parse(text).as_array();
}

// Used for the length limits. "é" is one character but two bytes in UTF-8, so byte-counting code
// would fail these cases.
std::string repeat(std::string_view piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

// ---------------------------------------------------------------- propose_parameters

TEST(ProposeParameters, ExamplesNamesAndPositions) {
    // Candidates are numbered in order of first appearance: AB-123 then CD-45 gives DONNEE_1 and
    // DONNEE_2. A repeated value adds its step index to the existing candidate, and surrounding
    // spaces and tabs are trimmed before matching. When the description mentions a product, the
    // first candidate is named PRODUIT and enabled, while the next keeps its positional name,
    // DONNEE_2.
    const struct {
        const char* what;
        const char* steps;
        const char* description;
        const char* expected;
    } cases[] = {
        {"one reference typed twice gives one candidate with both positions",
         R"([{"kind": "text", "text": "AB-123"}, {"kind": "click"}, {"kind": "text", "text": " AB-123 "}])", "",
         R"([{"example": "AB-123", "indices": [0, 2], "enabled": true, "name": "DONNEE_1", "label": "Donnée à remplacer 1"}])"},
        {"two references in one step give two candidates",
         R"([{"kind": "text", "text": "Réf AB-123 et CD-45 puis AB-123"}])", "",
         R"([{"example": "AB-123", "indices": [0], "enabled": true, "name": "DONNEE_1", "label": "Donnée à remplacer 1"}, )"
         R"({"example": "CD-45", "indices": [0], "enabled": true, "name": "DONNEE_2", "label": "Donnée à remplacer 2"}])"},
        {"a plain word is proposed whole but not enabled", R"([{"kind": "text", "text": "  tournevis\t"}])",
         "Remplir le bon",
         R"([{"example": "tournevis", "indices": [0], "enabled": false, "name": "DONNEE_1", "label": "Donnée à remplacer 1"}])"},
        {"the product context enables it and names the first candidate",
         R"([{"kind": "text", "text": "tournevis"}, {"kind": "text", "text": "XK-200"}])", "Rechercher un Produit",
         R"([{"example": "tournevis", "indices": [0], "enabled": true, "name": "PRODUIT", "label": "Produit à rechercher"}, )"
         R"({"example": "XK-200", "indices": [1], "enabled": true, "name": "DONNEE_2", "label": "Donnée à remplacer 2"}])"},
        {"the product words are matched folded, inside longer words", R"([{"kind": "text", "text": "vis"}])",
         "Ouvrir les RÉFÉRENCES",
         R"([{"example": "vis", "indices": [0], "enabled": true, "name": "PRODUIT", "label": "Produit à rechercher"}])"},
        {"addresses, paths, blank and over-long texts are never proposed",
         R"([{"kind": "text", "text": "https://exemple.fr/AB-12"}, {"kind": "text", "text": "C:\\Dossiers\\AB-12"},
             {"kind": "text", "text": "   "}, {"kind": "key", "keys": [13]}])",
         "", "[]"},
        {"enabled is decided when the candidate is created",
         R"([{"kind": "text", "text": "AB-12"}, {"kind": "text", "text": "AB-12"}])", "",
         R"([{"example": "AB-12", "indices": [0, 1], "enabled": true, "name": "DONNEE_1", "label": "Donnée à remplacer 1"}])"},
    };
    // Each case is labelled by its description, so a failure names the rule that broke.
    for (const auto& c : cases) {
        EXPECT_EQ(json::write(propose_parameters(list(c.steps), c.description)), c.expected) << c.what;
    }
}

// 300 "é" (600 bytes) is still proposed but 301 is not, so the limit is 300 characters.
TEST(ProposeParameters, LengthLimitCountsCharactersNotBytes) {
    json::Array steps{json::Object{{"kind", "text"}, {"text", repeat("é", 300)}},
                      json::Object{{"kind", "text"}, {"text", repeat("é", 301)}}};
    const json::Array proposed = propose_parameters(steps, "");
    ASSERT_EQ(proposed.size(), 1u);
    EXPECT_EQ(json::write(proposed[0].at("indices")), "[0]");
}

// ---------------------------------------------------------------- build_task

class BuildTask : public ::testing::Test {
protected:
    // Step 1 carries bindings and a variable from a previous save; step 2 is a click.
    json::Object draft = record(R"({"id": "d1", "created_at": "2025-01-01T00:00:00+00:00", "schema_version": 1,
        "kept": {"unknown": true}, "name": "ancien",
        "steps": [{"kind": "text", "text": "Réf AB-1 et AB-12"},
                  {"kind": "text", "text": "ABCD", "variable": "V", "bindings": [{"name": "OLD", "example": "AB"}]},
                  {"kind": "click", "x": 1, "y": 2},
                  {"kind": "text", "text": "AB-12 en stock"}],
        "layout": [[0, 0, 1920, 1080]]})");

    // Every build starts from the same fixture draft, whose steps are indexed 0 to 3, with step 2
    // a click.
    json::Object build(std::string_view candidates, std::string_view name = "Commande",
                       std::string_view description = "Passer la commande") {
        return build_task(draft, name, description, list(candidates));
    }
};

TEST_F(BuildTask, BindsConfirmedDataWhereTheyWereTyped) {
    // A copy is kept to prove that build_task leaves the draft unchanged.
    const json::Object before = draft;
    // The name " ref_a " is trimmed and upper-cased. The candidate with no positions is dropped.
    // "BC" binds inside "ABCD" with its label defaulting to its name, and a missing enabled counts
    // as enabled. The disabled candidate is ignored, so its bad name and out-of-range position
    // raise nothing.
    const json::Object task = build(R"([
        {"example": "AB-12", "indices": [0, 3], "enabled": true, "name": " ref_a ", "label": "Référence"},
        {"example": "tournevis", "indices": [], "name": "UNUSED"},
        {"example": "BC", "indices": [1], "name": "MILIEU"},
        {"example": "zzz", "indices": [9], "enabled": false, "name": "9 invalide"}])",
                                    "  Commande fournisseur ", "\tPasser la commande\n");

    // Unknown fields such as "kept" survive, the old variable and bindings on step 1 are replaced,
    // and only bound steps get a bindings list. description and parameters are added after the
    // existing keys.
    EXPECT_EQ(json::write(task), json::write(record(R"({"id": "d1", "created_at": "2025-01-01T00:00:00+00:00",
        "schema_version": 1, "kept": {"unknown": true}, "name": "Commande fournisseur",
        "steps": [{"kind": "text", "text": "Réf AB-1 et AB-12", "bindings": [{"name": "REF_A", "example": "AB-12"}]},
                  {"kind": "text", "text": "ABCD", "bindings": [{"name": "MILIEU", "example": "BC"}]},
                  {"kind": "click", "x": 1, "y": 2},
                  {"kind": "text", "text": "AB-12 en stock", "bindings": [{"name": "REF_A", "example": "AB-12"}]}],
        "layout": [[0, 0, 1920, 1080]], "description": "Passer la commande",
        "parameters": [{"name": "REF_A", "label": "Référence", "example": "AB-12"},
                       {"name": "MILIEU", "label": "MILIEU", "example": "BC"}]})")));
    EXPECT_EQ(json::write(draft), json::write(before));
}

TEST_F(BuildTask, SavingAgainRebuildsBindingsFromTheCandidatesAlone) {
    // With no candidates, any earlier bindings and variables are removed and the parameter list is
    // empty.
    const json::Object task = build("[]");
    for (const json::Value& step : task.at("steps").as_array()) {
        EXPECT_FALSE(step.as_object().contains("bindings"));
        EXPECT_FALSE(step.as_object().contains("variable"));
    }
    EXPECT_EQ(json::write(task.at("parameters")), "[]");
}

TEST_F(BuildTask, LimitsAreInCharacters) {
    // 120 and 4000 accented characters are accepted, at the limits counted in characters.
    EXPECT_NO_THROW(build("[]", repeat("é", 120), repeat("è", 4000)));
}

// Each case must throw a Refusal with exactly this message.
TEST_F(BuildTask, RefusesBeforeBuildingAnything) {
    const std::string name_and_description = "Indiquez un nom et décrivez ce que Tavrel doit faire.";
    const std::string too_long = "Le nom ou la description est trop long.";
    const std::string bad_name = "Chaque donnée doit avoir un nom unique (lettres, chiffres ou _).";
    const std::string no_input = "Saisie enregistrée introuvable.";
    const std::string mismatch = "La donnée ne correspond pas à la saisie enregistrée.";
    const std::string overlap = "Deux données ne peuvent pas se chevaucher dans la même saisie.";
    const std::string long_name = repeat("n", 121);
    const std::string long_description = repeat("d", 4001);
    // A name of 121 spaces is empty once trimmed: the first check wins.
    const std::string spaces = repeat(" ", 121);

    // The cases show these rules: names are compared after upper-casing, so "code" and "CODE"
    // clash. A candidate without positions still reserves its name. A name starts with a letter,
    // uses only ASCII letters, digits and _, and has at most 32 characters. A position must be a
    // JSON integer inside the step list, so 3.0 and true are refused. The example must appear in
    // the text of that step.
    const struct {
        const char* what;
        std::string_view name;
        std::string_view description;
        const char* candidates;
        std::string expected;
    } cases[] = {
        {"empty name", "", "But", "[]", name_and_description},
        {"blank description", "Nom", " \n\t", "[]", name_and_description},
        {"blank over-long name", spaces, "But", "[]", name_and_description},
        {"name over 120", long_name, "But", "[]", too_long},
        {"description over 4 000", "Nom", long_description, "[]", too_long},
        {"same name in two cases", "Nom", "But",
         R"([{"example": "AB-1", "indices": [0], "name": "code"}, {"example": "AB-12", "indices": [3], "name": "CODE"}])",
         bad_name},
        {"name used by a candidate without positions", "Nom", "But",
         R"([{"example": "x", "indices": [], "name": "CODE"}, {"example": "AB-12", "indices": [3], "name": "code"}])",
         bad_name},
        {"name starting with a digit", "Nom", "But", R"([{"example": "AB-12", "indices": [3], "name": "1CODE"}])",
         bad_name},
        {"accented name", "Nom", "But", R"([{"example": "AB-12", "indices": [3], "name": "donnée"}])", bad_name},
        {"name of 33 characters", "Nom", "But",
         R"([{"example": "AB-12", "indices": [3], "name": "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456"}])", bad_name},
        {"missing name", "Nom", "But", R"([{"example": "AB-12", "indices": [3]}])", bad_name},
        {"name that is not text", "Nom", "But", R"([{"example": "AB-12", "indices": [3], "name": 7}])", bad_name},
        {"empty example", "Nom", "But", R"([{"example": "", "indices": [3], "name": "A"}])",
         "La valeur enregistrée ne doit pas être vide."},
        {"position past the steps", "Nom", "But", R"([{"example": "AB-12", "indices": [4], "name": "A"}])", no_input},
        {"negative position", "Nom", "But", R"([{"example": "AB-12", "indices": [-1], "name": "A"}])", no_input},
        {"position as text", "Nom", "But", R"([{"example": "AB-12", "indices": ["3"], "name": "A"}])", no_input},
        {"position as a float", "Nom", "But", R"([{"example": "AB-12", "indices": [3.0], "name": "A"}])", no_input},
        {"position as a boolean", "Nom", "But", R"([{"example": "AB-12", "indices": [true], "name": "A"}])", no_input},
        {"positions not a list", "Nom", "But", R"([{"example": "AB-12", "indices": 3, "name": "A"}])", no_input},
        {"a click step", "Nom", "But", R"([{"example": "AB-12", "indices": [2], "name": "A"}])", mismatch},
        {"example not typed there", "Nom", "But", R"([{"example": "AB-99", "indices": [3], "name": "A"}])", mismatch},
        {"example not text", "Nom", "But", R"([{"example": 12, "indices": [3], "name": "A"}])", mismatch},
        {"a shorter example then a longer one", "Nom", "But",
         R"([{"example": "AB-1", "indices": [0], "name": "A"}, {"example": "AB-12", "indices": [0], "name": "B"}])",
         overlap},
        {"the same position twice", "Nom", "But", R"([{"example": "AB-12", "indices": [3, 3], "name": "A"}])", overlap},
        // Neither contains the other, but "ABCD" holds them overlapping: one would
        // never be replaced at run time.
        {"examples overlapping in the typed text", "Nom", "But",
         R"([{"example": "ABC", "indices": [1], "name": "A"}, {"example": "BCD", "indices": [1], "name": "B"}])",
         overlap},
        {"candidate not an object", "Nom", "But", R"(["AB-12"])", "Une donnée proposée est illisible."},
        {"enabled not a boolean", "Nom", "But",
         R"([{"example": "AB-12", "indices": [3], "name": "A", "enabled": "non"}])",
         "Chaque donnée doit être activée ou désactivée."},
    };
    // Only a Refusal is caught, so any other exception still fails the test.
    for (const auto& c : cases) {
        try {
            build(c.candidates, c.name, c.description);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const Refusal& refusal) {
            EXPECT_EQ(refusal.what(), c.expected) << c.what;
        }
    }
}

TEST_F(BuildTask, DisjointExamplesOnOneStepAreAccepted) {
    // In "AB-CD" the two examples do not overlap, so both bind, in candidate order.
    draft["steps"].as_array()[1].as_object()["text"] = "AB-CD";
    const json::Object task =
        build(R"([{"example": "AB", "indices": [1], "name": "A"}, {"example": "CD", "indices": [1], "name": "B"}])");
    EXPECT_EQ(json::write(task.at("steps").as_array()[1].at("bindings")),
              R"([{"name": "A", "example": "AB"}, {"name": "B", "example": "CD"}])");
}

TEST_F(BuildTask, UnreadableStepsAreRefused) {
    // A step that is not an object, and a step list that is not a list, are both refused.
    draft["steps"].as_array()[2] = "clic";
    EXPECT_THROW(build("[]"), Refusal);
    draft["steps"] = "aucune";
    EXPECT_THROW(build("[]"), Refusal);
}

// ---------------------------------------------------------------- parameters_for

TEST(ParametersFor, ParametersThenStepVariablesOnce) {
    // In the cases below, the declared parameters come first. Then each step variable not yet
    // listed is added in step order, with its step's text as example ("" when text is missing) and
    // its name as label. An empty variable, a repeat of CLIENT, and REF, already a parameter, add
    // nothing.
    const json::Object task = record(R"({"parameters": [{"name": "REF", "label": "Référence", "example": "AB-12"}],
        "steps": [{"kind": "text", "text": "x", "variable": "REF"},
                  {"kind": "text", "text": "Dupont", "variable": "CLIENT"},
                  {"kind": "text", "variable": "VIDE"},
                  {"kind": "text", "text": "y", "variable": "CLIENT"},
                  {"kind": "text", "text": "z", "variable": ""}]})");
    EXPECT_EQ(json::write(parameters_for(task)), R"([{"name": "REF", "label": "Référence", "example": "AB-12"}, )"
                                                 R"({"name": "CLIENT", "label": "CLIENT", "example": "Dupont"}, )"
                                                 R"({"name": "VIDE", "label": "VIDE", "example": ""}])");
    // A task without parameters or steps gives an empty list.
    EXPECT_EQ(json::write(parameters_for(json::Object{})), "[]");
}

// ---------------------------------------------------------------- task_card

TEST(TaskCard, SummarisesTheTask) {
    // In the expected card, apps holds each window's program file name without its last extension:
    // archive.tar.gz becomes archive.tar, while .cache stays whole. Both chrome paths give one
    // entry. An empty or missing exe, or one ending in a separator, gives none. The expected list
    // is in byte order, with uppercase before lowercase and "Éditeur" last. action_count counts
    // all 11 steps.
    const json::Object task = record(R"({"id": "t1", "name": "Commande", "created_at": "2025-01-01T00:00:00+00:00",
        "execution": {"mode": "shared", "screen": 0, "rect": [0, 0, 1920, 1080]},
        "parameters": [{"name": "REF", "label": "Référence", "example": "AB-12"}],
        "steps": [
            {"kind": "click", "window": {"exe": "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe"}},
            {"kind": "click", "window": {"exe": "C:\\Windows\\notepad.exe"}},
            {"kind": "click", "window": {"exe": "C:/Outils/chrome.exe"}},
            {"kind": "click", "window": {"exe": "D:\\Office\\EXCEL.EXE"}},
            {"kind": "click", "window": {"exe": "C:\\Jeux\\Éditeur.exe"}},
            {"kind": "click", "window": {"exe": "C:\\Outils\\archive.tar.gz"}},
            {"kind": "click", "window": {"exe": "C:\\Outils\\.cache"}},
            {"kind": "click", "window": {"exe": "C:\\Outils\\"}},
            {"kind": "click", "window": {"exe": ""}},
            {"kind": "click", "window": {"title": "sans exe"}},
            {"kind": "text", "text": "x"}]})");
    // Without a description, the card shows the default prompt text, and validated is false when
    // there is no approval.
    EXPECT_EQ(
        json::write(task_card(task)),
        R"({"id": "t1", "name": "Commande", "description": "Ajoutez une description pour expliquer le résultat attendu.", )"
        R"("created_at": "2025-01-01T00:00:00+00:00", "execution": {"mode": "shared", "screen": 0, "rect": [0, 0, 1920, 1080]}, )"
        R"("validated": false, "parameters": [{"name": "REF", "label": "Référence", "example": "AB-12"}], )"
        R"("apps": [".cache", "EXCEL", "archive.tar", "chrome", "notepad", "Éditeur"], "action_count": 11})");
}

TEST(TaskCard, MissingFieldsAreNullAndValidationIsRead) {
    // Missing id, name, created_at and execution are written as null rather than left out.
    json::Object task = record(R"({"description": "Faire le point", "steps": []})");
    EXPECT_EQ(json::write(task_card(task)),
              R"({"id": null, "name": null, "description": "Faire le point", "created_at": null, "execution": null, )"
              R"("validated": false, "parameters": [], "apps": [], "action_count": 0})");
    // The fingerprint is taken before approval is added and still matches afterwards, so adding
    // the approval field does not change what the fingerprint checks.
    task["approval"] = json::Object{{"fingerprint", fingerprint(task)}, {"sensitive_steps", json::Array{}}};
    EXPECT_TRUE(task_card(task).at("validated").as_bool());
    // An empty description also falls back to the default text.
    task["description"] = "";
    EXPECT_EQ(task_card(task).at("description").as_string(),
              "Ajoutez une description pour expliquer le résultat attendu.");
}

// ---------------------------------------------------------------- proposal_from_message

class ProposalFromMessage : public ::testing::Test {
protected:
    // Task p takes PRODUIT, task f takes CLIENT and MOIS, and task g takes no value. f and g both
    // match on "facture".
    json::Array tasks = list(R"([
        {"id": "p", "name": "Recherche produit fournisseur", "description": "Trouver le prix",
         "parameters": [{"name": "PRODUIT", "label": "Produit", "example": "AB-1"}]},
        {"id": "f", "name": "Facture mensuelle", "description": "Préparer la facture du client",
         "parameters": [{"name": "CLIENT", "label": "Client", "example": "Dupont"}, {"name": "MOIS", "label": "Mois", "example": "mai"}]},
        {"id": "g", "name": "Facture annuelle", "description": "Préparer la facture de l'année", "parameters": []}])");

    // "rien" stands for no proposal.
    std::string propose(std::string_view message) {
        const auto proposal = proposal_from_message(message, tasks);
        return proposal ? json::write(*proposal) : "rien";
    }
};

TEST_F(ProposalFromMessage, PicksTheTaskAndItsValue) {
    // The cases show these rules: a value alone, or with "valider", gives nothing. Searching picks
    // p even when the message mentions "facture". Among quoted or code-like values the last is
    // used. Empty quotes give no value, and no-break spaces inside them are trimmed. "prix"
    // matches p through its description. A code is not given to f's parameters. "prépare la
    // facture" matches both f and g, so the user is asked to choose.
    const struct {
        const char* message;
        const char* expected;
    } cases[] = {
        {"cherche la référence XK-200", R"({"type": "run_task", "task_id": "p", "values": {"PRODUIT": "XK-200"}})"},
        {"la référence XK-200", "rien"},
        {"cherche la facture XK-200", R"({"type": "run_task", "task_id": "p", "values": {"PRODUIT": "XK-200"}})"},
        {"valider la référence XK-200", "rien"},
        {"Trouve « tournevis rouge »",
         R"({"type": "run_task", "task_id": "p", "values": {"PRODUIT": "tournevis rouge"}})"},
        {"trouve \"vis\" puis \"écrou\"", R"({"type": "run_task", "task_id": "p", "values": {"PRODUIT": "écrou"}})"},
        {"trouve “clé plate”", R"({"type": "run_task", "task_id": "p", "values": {"PRODUIT": "clé plate"}})"},
        {"trouve « écrou » AB-7 et CD-8", R"({"type": "run_task", "task_id": "p", "values": {"PRODUIT": "CD-8"}})"},
        {"trouve « »", R"({"type": "run_task", "task_id": "p", "values": {}})"},
        {"trouve « AB 12 » puis « »", R"({"type": "run_task", "task_id": "p", "values": {"PRODUIT": "AB 12"}})"},
        {"trouve «\u00a0vis\u202f»", R"({"type": "run_task", "task_id": "p", "values": {"PRODUIT": "vis"}})"},
        {"trouve «»", R"({"type": "run_task", "task_id": "p", "values": {}})"},
        {"lance le prix", R"({"type": "run_task", "task_id": "p", "values": {}})"},
        {"prépare la facture mensuelle AB-12", R"({"type": "run_task", "task_id": "f", "values": {}})"},
        {"prépare la facture", R"({"type": "choose_task", "task_ids": ["f", "g"]})"},
        {"va voir la météo", "rien"},
    };
    // Each failure is labelled by its message.
    for (const auto& c : cases) EXPECT_EQ(propose(c.message), c.expected) << c.message;
}

// ---------------------------------------------------------------- validate_execution

TEST(ValidateExecution, SettingsOrRefusal) {
    const json::Array one = list("[[0, 0, 1920, 1080]]");
    // The second layout puts the first screen to the left, at negative x.
    const json::Array two = list("[[-1920, 0, 0, 1080], [0, 0, 2560, 1440]]");
    const std::string no_screen = "Cet écran n’est pas connecté.";
    // A reference member is enough because each layout outlives the table.
    const struct {
        const char* request;
        const json::Array& layout;
        std::string expected;
    } cases[] = {
        {"{}", one, R"({"mode": "shared", "screen": 0, "rect": [0, 0, 1920, 1080]})"},
        {R"({"mode": null, "screen": null})", one, R"({"mode": "shared", "screen": 0, "rect": [0, 0, 1920, 1080]})"},
        {R"({"mode": "dedicated", "screen": 1})", two,
         R"({"mode": "dedicated", "screen": 1, "rect": [0, 0, 2560, 1440]})"},
        {R"({"screen": 1})", one, no_screen},
        {R"({"screen": -1})", two, no_screen},
        {R"({"screen": "1"})", two, no_screen},
        {R"({"screen": 1.0})", two, no_screen},
        {R"({"screen": true})", two, no_screen},
        {"{}", list("[]"), no_screen},
        {R"({"mode": "isolated"})", two,
         "Le vrai mode isolé nécessite une session Windows ou une VM séparée. Il n’est pas encore disponible."},
        {R"({"mode": "partagé"})", two, "Mode de travail inconnu."},
        {R"({"mode": 1})", two, "Mode de travail inconnu."},
        {R"({"mode": "dedicated"})", one, "Connectez un deuxième écran pour réserver un écran à Tavrel."},
    };
    // A result or a refusal message is compared as one string, so a case expecting a refusal fails
    // if settings are returned.
    for (const auto& c : cases) {
        std::string got;
        try {
            got = json::write(validate_execution(record(c.request), c.layout));
        } catch (const Refusal& refusal) {
            got = refusal.what();
        }
        EXPECT_EQ(got, c.expected) << c.request;
    }
}

// ---------------------------------------------------------------- contains, event_allowed

TEST(Contains, RightAndBottomEdgesAreOutside) {
    // The rectangle is [left, top, right, bottom]: [199, 49] is inside and [200, 20] outside, so
    // left and top are inclusive and right and bottom exclusive. Fractional points count, while a
    // point of wrong length or made of text never matches.
    const json::Value rect = value("[-100, 10, 200, 50]");
    const struct {
        const char* point;
        bool inside;
    } cases[] = {
        {"[-100, 10]", true},    {"[199, 49]", true},   {"[200, 20]", false},
        {"[0, 50]", false},      {"[-101, 20]", false}, {"[0, 9]", false},
        {"[199.5, 49.5]", true}, {"[0]", false},        {"[\"0\", 20]", false},
    };
    for (const auto& c : cases) EXPECT_EQ(contains(rect, value(c.point)), c.inside) << c.point;
    // A rectangle of three numbers, or an object, contains nothing.
    EXPECT_FALSE(contains(value("[0, 0, 10]"), 1, 1));
    EXPECT_FALSE(contains(value("{\"left\": 0}"), 1, 1));
}

TEST(EventAllowed, WindowCentreAndMousePosition) {
    // Screen 1 spans x 1920 to 3840.
    const json::Object second_screen = record(R"({"mode": "dedicated", "screen": 1, "rect": [1920, 0, 3840, 1080]})");
    // Key events are judged by the centre of their window and mouse events by their position, with
    // the right edge outside. A centre at 1919.5 or 3840 is refused, and 3839.5 is allowed. A
    // missing or unreadable window rectangle refuses the event.
    const struct {
        const char* what;
        const char* event;
        bool allowed;
    } cases[] = {
        {"key in a window on the screen, pointer elsewhere",
         R"({"kind": "key_down", "window": {"rect": [2000, 100, 2600, 700]}, "position": [10, 10]})", true},
        {"click outside the screen in a window centred on it",
         R"({"kind": "mouse", "window": {"rect": [1000, 0, 3000, 1080]}, "position": [1500, 500]})", false},
        {"click on the screen",
         R"({"kind": "mouse", "window": {"rect": [1000, 0, 3000, 1080]}, "position": [1920, 0]})", true},
        {"window centred on the other screen",
         R"({"kind": "key_up", "window": {"rect": [0, 0, 1920, 1080]}, "position": [2000, 10]})", false},
        {"centre half a pixel left of the screen",
         R"({"kind": "key_down", "window": {"rect": [1919, 0, 1920, 10]}, "position": [0, 0]})", false},
        {"centre on the right edge",
         R"({"kind": "key_down", "window": {"rect": [3838, 0, 3842, 10]}, "position": [0, 0]})", false},
        {"centre half a pixel inside",
         R"({"kind": "key_down", "window": {"rect": [3838, 0, 3841, 10]}, "position": [0, 0]})", true},
        {"no window", R"({"kind": "key_down", "position": [2000, 10]})", false},
        {"unreadable window rectangle", R"({"kind": "key_down", "window": {"rect": "?"}, "position": [2000, 10]})",
         false},
    };
    for (const auto& c : cases) EXPECT_EQ(event_allowed(record(c.event), second_screen), c.allowed) << c.what;

    // In shared mode an event with no window, far off any screen, is still allowed.
    EXPECT_TRUE(event_allowed(record(R"({"kind": "mouse", "position": [-5000, 0]})"), record(R"({"mode": "shared"})")));
}

}  // namespace
}  // namespace tavrel::tasks
