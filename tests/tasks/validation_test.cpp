/*
 * Checks the task validation rules against fixed tasks parsed from JSON text. The fingerprint is a
 * SHA-256 hex digest of the task's canonical text without approval, created_at and schema_version.
 * validated compares the stored approval fingerprint with that digest. sensitive flags a step by
 * its keys, words or explicit flag. needs_confirmation combines the run mode, the security mode
 * and the steps marked at approval. Each table-driven test applies its cases to fresh copies and
 * reports the failing case's label.
 */
#include "tasks/validation.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/crypto.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace tavrel::tasks {
namespace {

// Parses the text and keeps its top-level object, so every fixture and case can be written as a
// JSON literal.
json::Object record(std::string_view text) {
    return json::parse(text).as_object();
}

// Accents, guillemets, a control character, escaped quotes and backslash, floats on
// both sides of the exponent limits, negative numbers, nested and empty lists and
// objects, keys whose byte order differs from their letter order ("Zeta" < "alpha" <
// "émoji").
constexpr std::string_view FIXTURE =
    R"({"schema_version": 1, "id": "t-1", "created_at": "2025-01-31T14:05:09.123456+00:00",
 "name": "Commande fournisseur", "description": "Chercher la référence « AB-12 » — vite",
 "approval": {"fingerprint": "x", "sensitive_steps": [1]},
 "steps": [{"kind": "text", "text": "Réf\tAB-12\u0001\"q\"\\", "elapsed": 0.1,
            "window": {"hwnd": 132, "title": "Élément", "rect": [-1920, 0, 0, 1080]}},
           {"kind": "key", "keys": [162, 67], "elapsed": 2.0, "pause": 1e-05, "big": 1e16}],
 "layout": [[-1920, 0, 0, 1080], [0, 0, 2560, 1440]],
 "execution": {"mode": "shared", "screen": 1, "rect": [0, 0, 2560, 1440]},
 "parameters": [], "learning_version": 2, "Zeta": null, "alpha": true, "émoji": "😀",
 "vide": {}, "mix": [1, "a", [], {}, null, -0.5, false]})";

// Computed independently: Python's json.dumps(task minus approval, created_at and
// schema_version, sort_keys=True, ensure_ascii=False), UTF-8, hashlib.sha256.
constexpr std::string_view FIXTURE_FINGERPRINT = "0e33efe46340246b0cd656dc096fdaf155bb7108d0be774216621766054d5456";

// The expected digest was computed outside this code. The second case keeps only bookkeeping
// fields, so what is hashed is the canonical text of an empty object.
TEST(Fingerprint, MatchesTheCanonicalFormByteForByte) {
    EXPECT_EQ(fingerprint(record(FIXTURE)), FIXTURE_FINGERPRINT);
    // Nothing left but bookkeeping: the hash of "{}".
    EXPECT_EQ(fingerprint(record(R"({"approval": {}, "created_at": "x", "schema_version": 1})")),
              "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
}

// The digest is computed while the text is written, in pieces; it must equal the hash
// of the whole canonical text however the pieces fall, on a task long enough to be
// hashed in many pieces.
TEST(Fingerprint, EqualsTheHashOfTheWholeCanonicalText) {
    json::Object task = record(FIXTURE);
    json::Array events;
    // 3000 events whose titles run from 0 to 96 'x' plus a two-byte é, so records have uneven
    // lengths and multi-byte characters fall across piece boundaries.
    for (int i = 0; i < 3000; ++i) {
        events.push_back(json::Object{{"kind", i % 3 == 0 ? "mouse" : "key_down"},
                                      {"elapsed", i * 0.1},
                                      {"window", json::Object{{"title", std::string(i % 97, 'x') + "é"}}},
                                      {"position", json::Array{i, -i}}});
    }
    task["events"] = std::move(events);
    // Builds the hashed version by hand: the same task minus the three bookkeeping keys, written
    // in FINGERPRINT form.
    json::Object version = task;
    version.erase("approval");
    version.erase("created_at");
    version.erase("schema_version");
    const std::string whole = json::write(version, json::FINGERPRINT);
    // Guards that the text is large enough for the streaming digest to be fed in many pieces; a
    // smaller task would pass without testing that.
    ASSERT_GT(whole.size(), 300000u);
    EXPECT_EQ(fingerprint(task), crypto::sha256_hex(whole));
}

TEST(Fingerprint, SurvivesListingAndSavingAgain) {
    // Pauses and positions with 17 significant digits, the ones an imprecise reader
    // would move by a unit in the last place: the approval must not be revoked by a
    // mere round trip through the store.
    testing::TempDir folder;
    store::Store store(folder.path() / "tavrel.sqlite3");
    const json::Object task = record(R"({"id": "t", "name": "Saisie", "steps": [
        {"kind": "text", "text": "AB-12", "elapsed": 9958624593.217205, "wait": 2.8009135053197998},
        {"kind": "click", "elapsed": 26.986019215848142, "ratio": [0.30000000000000004, 2.2250738585072014e-308]}]})");
    // The digest is taken from what save returns rather than from the input, so whatever save
    // changes is already included.
    const std::string before = fingerprint(store.save("task", task));
    // What CPython computes from the same text (json.dumps with sort_keys, then SHA-256).
    EXPECT_EQ(before, "ba4b9bfa415c690424190a5acfd9d65f33e9bfd8f01435e2aad5acb2fc43f920");
    // Three list-and-save rounds; each must keep the digest, and a failure reports its round
    // number.
    for (int round = 0; round < 3; ++round) {
        auto listed = store.list("task");
        ASSERT_EQ(fingerprint(listed.at(0)), before) << round;
        store.save("task", listed.at(0));
    }
    EXPECT_EQ(fingerprint(store.list("task").at(0)), before);
}

TEST(Fingerprint, DoesNotDependOnFieldOrder) {
    const json::Object task = record(FIXTURE);
    json::Object reversed;
    // Walks backward from end, which needs a decrement before the first access; objects keep
    // insertion order, so this yields the reverse order.
    for (auto it = task.end(); it != task.begin();) {
        --it;
        reversed[it->key()] = it->value();
    }
    // Proves the reversal really changed the written order, otherwise the test below would pass
    // trivially.
    ASSERT_NE(json::write(reversed), json::write(task));
    EXPECT_EQ(fingerprint(reversed), FIXTURE_FINGERPRINT);
}

// Each case edits a copy of one base task; same_version says whether the digest must stay equal
// (bookkeeping) or must change (any part of the version).
TEST(Fingerprint, ChangesWithEveryPartOfTheVersionButNotWithBookkeeping) {
    const struct {
        const char* what;
        std::function<void(json::Object&)> change;
        bool same_version;
    } cases[] = {
        {"creation time", [](json::Object& t) { t["created_at"] = "2030-01-01T00:00:00+00:00"; }, true},
        {"schema version", [](json::Object& t) { t["schema_version"] = 7; }, true},
        {"approval",
         [](json::Object& t) {
             // An empty fingerprint is how a test run withdraws approval; it must still leave the
             // version's digest unchanged.
             t["approval"] = json::Object{{"fingerprint", ""}};
         },
         true},
        {"approval removed", [](json::Object& t) { t.erase("approval"); }, true},
        {"one raw event's elapsed",
         [](json::Object& t) { t["events"].as_array()[0].as_object()["elapsed"] = 0.50000001; }, false},
        {"a step's text", [](json::Object& t) { t["steps"].as_array()[0].as_object()["text"] = "AB-13"; }, false},
        {"a binding",
         [](json::Object& t) {
             t["steps"].as_array()[0].as_object()["bindings"] =
                 json::Array{json::Object{{"name", "X"}, {"example", "AB"}}};
         },
         false},
        {"a parameter",
         [](json::Object& t) {
             t["parameters"] = json::Array{json::Object{{"name", "X"}}};
         },
         false},
        {"the name", [](json::Object& t) { t["name"] = "Commande fournisseurs"; }, false},
        {"the description", [](json::Object& t) { t["description"] = "Autre"; }, false},
        {"the layout", [](json::Object& t) { t["layout"].as_array()[0].as_array()[0] = -1919; }, false},
        {"the execution settings", [](json::Object& t) { t["execution"].as_object()["screen"] = 0; }, false},
        {"the learning note", [](json::Object& t) { t["learning_note"] = "note"; }, false},
        {"an integer read back as a float", [](json::Object& t) { t["learning_version"] = 2.0; }, false},
    };
    json::Object base = record(FIXTURE);
    // Gives the base one raw event so that the case editing events[0] has an element to change.
    base["events"] = json::Array{json::Object{{"kind", "key_down"}, {"elapsed", 0.5}}};
    const std::string before = fingerprint(base);
    for (const auto& c : cases) {
        json::Object changed = base;
        c.change(changed);
        EXPECT_EQ(fingerprint(changed) == before, c.same_version) << c.what;
    }
}

// Only an approval object whose fingerprint is a string equal to the current digest validates; an
// empty string, another digest, a number, a non-object, null or a missing key all fail.
TEST(Validated, OnlyTheApprovedVersion) {
    json::Object task = record(FIXTURE);
    const std::string current = fingerprint(task);
    const struct {
        const char* what;
        json::Value approval;
        bool expected;
    } cases[] = {
        {"approval of this version", json::Object{{"fingerprint", current}, {"sensitive_steps", json::Array{}}}, true},
        {"withdrawn by a test run", json::Object{{"fingerprint", ""}}, false},
        {"an earlier version", json::Object{{"fingerprint", std::string(64, 'a')}}, false},
        {"fingerprint of the wrong type", json::Object{{"fingerprint", 5}}, false},
        {"approval of the wrong type", json::Value("oui"), false},
        {"no approval", nullptr, false},
    };
    for (const auto& c : cases) {
        task["approval"] = c.approval;
        EXPECT_EQ(validated(task), c.expected) << c.what;
    }
    // An absent approval key is checked apart from the null case above.
    task.erase("approval");
    EXPECT_FALSE(validated(task));
}

// The cases require: key 46 alone or with 162 is sensitive while 162 with 67 is not; words match
// whole words in any case, so "pré-commande" and "COMMANDE 12" match but "commande_2",
// "écommande", "border" and "envoyé" do not; labels, actions and window notes are searched too;
// and any sensitive flag other than false counts, even "oui".
TEST(Sensitive, DeleteKeyWordsAndFlags) {
    const struct {
        const char* step;
        bool expected;
    } cases[] = {
        {R"({"kind": "key", "keys": [162, 46]})", true},
        {R"({"kind": "key", "keys": [46]})", true},
        {R"({"kind": "key", "keys": [162, 67]})", false},
        {R"({"kind": "text", "text": "Envoyer"})", true},
        {R"({"kind": "text", "text": "envoyé"})", false},
        {R"({"kind": "text", "text": "trois commandes"})", false},
        {R"({"kind": "text", "text": "Commander"})", true},
        {R"({"kind": "text", "text": "COMMANDE 12"})", true},
        {R"({"kind": "text", "text": "pré-commande"})", true},
        {R"({"kind": "text", "text": "commande_2"})", false},
        {R"({"kind": "text", "text": "écommande"})", false},
        {R"({"kind": "text", "text": "Mot de passe oublié"})", true},
        {R"({"kind": "text", "text": "motdepasse"})", false},
        {R"({"kind": "text", "text": "border"})", false},
        {R"({"kind": "text", "text": "place order"})", true},
        {R"({"kind": "click", "label": "Supprimer la ligne"})", true},
        {R"({"kind": "click", "action": "checkout"})", true},
        {R"({"kind": "click", "target_note": "Fenêtre trouvée : Confirmer la commande"})", true},
        {R"({"kind": "click", "target_note": "Fenêtre trouvée : Bloc-notes"})", false},
        {R"({"kind": "click", "sensitive": true})", true},
        {R"({"kind": "click", "sensitive": false})", false},
        {R"({"kind": "click", "sensitive": "oui"})", true},
        {R"({"kind": "scroll", "delta": -120})", false},
    };
    for (const auto& c : cases) EXPECT_EQ(sensitive(record(c.step)), c.expected) << c.step;
}

// t1 marks steps 2 and 5; t2 has no approval at all.
class NeedsConfirmation : public ::testing::Test {
protected:
    // Task t1 was validated with its step 2 marked; t2 reaches the policy without an
    // approval, which an execution never does.
    json::Object tasks = record(R"({
        "t1": {"id": "t1", "approval": {"fingerprint": "f", "sensitive_steps": [2, 5]}},
        "t2": {"id": "t2"}})");

    // Parses the step and forwards it with the shared task map, so cases stay one line each.
    bool ask(std::string_view step, bool test_mode, std::string_view mode) {
        return needs_confirmation(record(step), tasks, test_mode, mode);
    }
};

// Order of the rules the cases require: a test run always asks; steps marked at validation (any of
// source_step_indices for merged clicks) ask in every mode; restricted also asks for text and key
// steps; sensitive content asks in every mode; a step with no known task, no approval, no index or
// an empty index list asks.
TEST_F(NeedsConfirmation, FollowsTheRunAndTheSecurityMode) {
    const struct {
        const char* step;
        bool test_mode;
        const char* mode;
        bool expected;
    } cases[] = {
        // A test asks for everything, whatever the mode.
        {R"({"kind": "scroll", "source_task_id": "t1", "source_step_index": 0})", true, "pro", true},
        {R"({"kind": "click", "source_task_id": "t1", "source_step_index": 0})", true, "standard", true},
        // Positions marked at validation, a merged double click through either click.
        {R"({"kind": "click", "source_task_id": "t1", "source_step_index": 2})", false, "standard", true},
        {R"({"kind": "click", "source_task_id": "t1", "source_step_index": 1})", false, "standard", false},
        {R"({"kind": "click", "source_task_id": "t1", "source_step_index": 1, "source_step_indices": [1, 2]})", false,
         "standard", true},
        {R"({"kind": "click", "source_task_id": "t1", "source_step_index": 0, "source_step_indices": [0, 1]})", false,
         "standard", false},
        {R"({"kind": "click", "source_task_id": "t1", "source_step_index": 5})", false, "pro", true},
        // Restricted asks for typing and keys only.
        {R"({"kind": "text", "text": "AB-12", "source_task_id": "t1", "source_step_index": 0})", false, "restricted",
         true},
        {R"({"kind": "key", "keys": [13], "source_task_id": "t1", "source_step_index": 0})", false, "restricted", true},
        {R"({"kind": "scroll", "source_task_id": "t1", "source_step_index": 0})", false, "restricted", false},
        {R"({"kind": "click", "source_task_id": "t1", "source_step_index": 0})", false, "restricted", false},
        {R"({"kind": "text", "text": "AB-12", "source_task_id": "t1", "source_step_index": 0})", false, "standard",
         false},
        {R"({"kind": "text", "text": "AB-12", "source_task_id": "t1", "source_step_index": 0})", false, "pro", false},
        {R"({"kind": "key", "keys": [13], "source_task_id": "t1", "source_step_index": 0})", false, "administrateur",
         false},
        // Sensitive gestures and windows ask in every mode.
        {R"({"kind": "text", "text": "Envoyer", "source_task_id": "t1", "source_step_index": 0})", false, "pro", true},
        {R"({"kind": "click", "target_note": "Fenêtre trouvée : Paiement", "source_task_id": "t1",
             "source_step_index": 0})",
         false, "pro", true},
        // What cannot be traced back to a validated task asks.
        {R"({"kind": "click", "source_task_id": "t3", "source_step_index": 0})", false, "pro", true},
        {R"({"kind": "click", "source_task_id": "t2", "source_step_index": 0})", false, "pro", true},
        {R"({"kind": "click", "source_task_id": "t1"})", false, "pro", true},
        {R"({"kind": "click", "source_task_id": "t1", "source_step_index": 0, "source_step_indices": []})", false,
         "pro", true},
        {R"({"kind": "click", "source_step_index": 0})", false, "pro", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ask(c.step, c.test_mode, c.mode), c.expected) << c.mode << " " << c.step;
    }
}

// Called without a mode, a plain text step is not asked, as in standard mode above, unlike
// restricted.
TEST_F(NeedsConfirmation, DefaultModeIsStandard) {
    const json::Object text_step = record(R"({"kind": "text", "text": "AB-12", "source_task_id": "t1",
                                              "source_step_index": 0})");
    EXPECT_FALSE(needs_confirmation(text_step, tasks, false));
}

}  // namespace
}  // namespace tavrel::tasks
