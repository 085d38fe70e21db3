/*
 * Tests prepare, which flattens a run of stored tasks into one list of runnable steps, and
 * define_variable, which names the value typed by one text step. Each prepared step keeps its
 * stored fields and gains several things: its origin, a wait_before pause derived from recorded
 * times, text resolved from run values keyed by task id and name, and a click_count when two quick
 * identical clicks are joined. Every problem becomes a Refusal carrying a sentence for the user.
 * Parameterised tables cover pauses, bindings, double clicks and refusals, each row named by its
 * first field.
 */
#include "tasks/prepare.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

#include "base/refusal.h"

namespace tavrel::tasks {
namespace {

// Two rectangles side by side, copied unchanged onto every prepared step of a task.
const json::Array LAYOUT{json::Array{0, 0, 1920, 1080}, json::Array{1920, 0, 3840, 1080}};

// Window descriptor compared when deciding whether two clicks hit the same window; another hwnd
// stands for another window.
json::Object notepad(std::int64_t hwnd = 1001) {
    return json::Object{{"hwnd", hwnd}, {"pid", 4242}, {"class", "Notepad"}, {"rect", json::Array{0, 0, 800, 600}}};
}

json::Object text_step(std::string text, double elapsed = 0.0) {
    return json::Object{{"kind", "text"}, {"text", std::move(text)}, {"elapsed", elapsed}, {"window", notepad()}};
}

// x is written both as its own field and inside position, so changing it moves the whole click
// point. The button and window parameters let a row break a double click.
json::Object click_step(double elapsed, std::int64_t x = 640, std::string button = "gauche",
                        json::Object target = notepad()) {
    return json::Object{{"kind", "click"},
                        {"button", std::move(button)},
                        {"x", x},
                        {"y", 212},
                        {"elapsed", elapsed},
                        {"window", std::move(target)},
                        {"position", json::Array{x, 212}}};
}

json::Object task(std::string id, std::vector<json::Object> steps, std::string name = "Commande fournisseur") {
    json::Array list;
    for (auto& step : steps) list.emplace_back(std::move(step));
    return json::Object{
        {"id", std::move(id)}, {"name", std::move(name)}, {"steps", std::move(list)}, {"layout", LAYOUT}};
}

// Builds the bindings of a text step: each name is looked up in the run values, and each example
// is the text it replaces.
json::Array bindings(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    json::Array list;
    for (const auto& [name, example] : pairs) list.emplace_back(json::Object{{"name", name}, {"example", example}});
    return list;
}

// Reads each wait_before, using -1 for a step that lacks it, so a missing pause cannot pass for
// zero.
std::vector<double> waits(const std::vector<json::Object>& prepared) {
    std::vector<double> out;
    for (const auto& step : prepared) out.push_back(json::number(step, "wait_before", -1));
    return out;
}

// Returns the Refusal message, or "<accepted>" when prepare succeeds; any other exception escapes
// and fails the test.
std::string refusal_of(const std::vector<json::Object>& tasks, const RunValues& values = {}) {
    try {
        prepare(tasks, values);
    } catch (const Refusal& refusal) {
        return refusal.what();
    }
    return "<accepted>";
}

TEST(PrepareTest, TagsEveryStepWithItsOriginAndRunContext) {
    // The first task has its own execution and an extra field on its first step; the second task
    // has neither, showing what is copied and what is defaulted.
    json::Object first = task("t1", {text_step("Bonjour"), click_step(2.0)});
    first["execution"] = json::Object{{"mode", "dedicated"}, {"screen", 1}};
    first["steps"].get_array()[0].get_object()["future_field"] = "gardé";
    const json::Object second = task("t2", {click_step(0.0)}, "Relance");

    // Three steps come out in task order: two from the first task and one from the second.
    const auto prepared = prepare({first, second}, {});
    ASSERT_EQ(prepared.size(), 3u);
    const json::Object& a = prepared[0];
    EXPECT_EQ(json::text(a, "source_task_id"), "t1");
    EXPECT_EQ(json::integer(a, "source_step_index"), 0);
    EXPECT_EQ(json::integer(a, "task_index"), 0);
    // task_count is the number of tasks in the run, not of steps.
    EXPECT_EQ(json::integer(a, "task_count"), 2);
    EXPECT_EQ(json::text(a, "task_name"), "Commande fournisseur");
    EXPECT_EQ(a.at("layout"), json::Value(LAYOUT));
    EXPECT_EQ(a.at("execution"), json::Value(json::Object{{"mode", "dedicated"}, {"screen", 1}}));
    // Fields that prepare does not know are carried over untouched.
    EXPECT_EQ(json::text(a, "future_field"), "gardé");
    EXPECT_EQ(json::text(a, "text"), "Bonjour");

    const json::Object& c = prepared[2];
    EXPECT_EQ(json::text(c, "source_task_id"), "t2");
    EXPECT_EQ(json::integer(c, "source_step_index"), 0);
    EXPECT_EQ(json::integer(c, "task_index"), 1);
    EXPECT_EQ(json::text(c, "task_name"), "Relance");
    // A task without execution gets {"mode": "shared"}.
    EXPECT_EQ(c.at("execution"), json::Value(json::Object{{"mode", "shared"}}));
    // A lone click gets no click_count; readers take 1 as its default, as the double-click table
    // does.
    EXPECT_FALSE(c.contains("click_count"));
}

// One row of the pause table: the steps of each task in run order and the wait_before expected for
// every prepared step.
struct PauseCase {
    const char* name;
    std::vector<std::vector<json::Object>> tasks;  // steps of each task
    std::vector<double> waits;
};

void PrintTo(const PauseCase& c, std::ostream* out) {
    *out << c.name;
}

class PreparePauseTest : public ::testing::TestWithParam<PauseCase> {};

TEST_P(PreparePauseTest, WaitBefore) {
    std::vector<json::Object> tasks;
    for (std::size_t i = 0; i < GetParam().tasks.size(); ++i) {
        tasks.push_back(task("t" + std::to_string(i), GetParam().tasks[i]));
    }
    EXPECT_EQ(waits(prepare(tasks, {})), GetParam().waits);
}

// Sets last_elapsed as the recorder does for a merged text step; the next pause is then measured
// from it instead of from elapsed.
json::Object with_last(json::Object step, double last_elapsed) {
    step["last_elapsed"] = last_elapsed;
    return step;
}

// Removes elapsed to show that a missing time counts as zero.
json::Object without_elapsed(json::Object step) {
    step.erase("elapsed");
    return step;
}

// The first step of the run waits 0. Otherwise 7.5 - 5.0 gives 2.5, and 46.0 - 1.0 = 45 is capped
// at 30. A step at 5.0 after a text ending at 4.0 waits 1.0, while one at 3.0 waits 0 because a
// negative gap is clamped. A missing time counts as 0, so 0 - 3.0 clamps to 0 and 3.0 - 0 gives
// 3.0. The first step of every later task waits 1.0 whatever its recorded time.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreparePauseTest,
    ::testing::Values(
        PauseCase{"gap", {{text_step("a", 5.0), text_step("b", 7.5)}}, {0.0, 2.5}},
        PauseCase{"capped_at_thirty", {{text_step("a", 1.0), text_step("b", 46.0)}}, {0.0, 30.0}},
        PauseCase{"from_last_keystroke", {{with_last(text_step("abc", 1.0), 4.0), text_step("d", 5.0)}}, {0.0, 1.0}},
        PauseCase{"before_last_keystroke", {{with_last(text_step("abc", 1.0), 4.0), text_step("d", 3.0)}}, {0.0, 0.0}},
        PauseCase{"missing_elapsed_counts_zero", {{text_step("a", 3.0), without_elapsed(text_step("b"))}}, {0.0, 0.0}},
        PauseCase{"missing_elapsed_before", {{without_elapsed(text_step("a")), text_step("b", 3.0)}}, {0.0, 3.0}},
        PauseCase{"later_tasks_wait_a_second",
                  {{text_step("a", 12.0), text_step("b", 13.0)}, {text_step("c", 8.0)}, {text_step("d", 0.0)}},
                  {0.0, 1.0, 1.0, 1.0}}),
    [](const auto& info) { return std::string(info.param.name); });

// One row of the binding table: the step text, its bindings, the run values keyed by task id "t"
// and binding name, and the text expected after preparation.
struct BindingCase {
    const char* name;
    std::string text;
    json::Array bindings;
    RunValues values;
    std::string expected;
};

void PrintTo(const BindingCase& c, std::ostream* out) {
    *out << c.name;
}

class PrepareBindingTest : public ::testing::TestWithParam<BindingCase> {};

TEST_P(PrepareBindingTest, ResolvesText) {
    const BindingCase& c = GetParam();
    json::Object step = text_step(c.text);
    step["bindings"] = c.bindings;
    const json::Object original = task("t", {step});
    const auto prepared = prepare({original}, c.values);
    EXPECT_EQ(json::text(prepared.at(0), "text"), c.expected);
    // The stored step keeps its recorded text, so run values exist only in the prepared copy.
    EXPECT_EQ(json::text(original.at("steps").at(0).get_object(), "text"), c.text) << "values are never stored";
}

// Every occurrence of each example is replaced. AB-12 is replaced before AB-1, so the shorter
// example cannot match inside the longer. Inserted text is not searched again, so a value equal to
// another example stays as it is. An empty value deletes the example. When two bindings share an
// example the later one wins, and a binding with an empty example is skipped. Accented text is
// matched and replaced whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrepareBindingTest,
    ::testing::Values(
        BindingCase{"two_references",
                    "Lot AB-12 pour CD-34",
                    bindings({{"lot", "AB-12"}, {"client", "CD-34"}}),
                    {{{"t", "lot"}, "X"}, {{"t", "client"}, "Y"}},
                    "Lot X pour Y"},
        BindingCase{"inserted_values_are_not_rescanned",
                    "Lot AB-12 pour CD-34",
                    bindings({{"lot", "AB-12"}, {"client", "CD-34"}}),
                    {{{"t", "lot"}, "CD-34"}, {{"t", "client"}, "Y"}},
                    "Lot CD-34 pour Y"},
        BindingCase{"longest_example_first",
                    "AB-12 puis AB-1",
                    bindings({{"court", "AB-1"}, {"long", "AB-12"}}),
                    {{{"t", "court"}, "[c]"}, {{"t", "long"}, "[l]"}},
                    "[l] puis [c]"},
        BindingCase{"every_occurrence", "REF-9/REF-9", bindings({{"ref", "REF-9"}}), {{{"t", "ref"}, "Z"}}, "Z/Z"},
        BindingCase{"empty_value_removes_the_example",
                    "Lot AB-12.",
                    bindings({{"lot", "AB-12"}}),
                    {{{"t", "lot"}, ""}},
                    "Lot ."},
        BindingCase{"later_binding_of_same_example_wins",
                    "Lot AB-12",
                    bindings({{"a", "AB-12"}, {"b", "AB-12"}}),
                    {{{"t", "a"}, "1"}, {{"t", "b"}, "2"}},
                    "Lot 2"},
        BindingCase{"empty_example_is_ignored",
                    "Lot AB-12",
                    bindings({{"vide", ""}, {"lot", "AB-12"}}),
                    {{{"t", "vide"}, "!"}, {{"t", "lot"}, "Z"}},
                    "Lot Z"},
        BindingCase{"non_ascii_text",
                    "Réf. É-12 reçue",
                    bindings({{"ref", "É-12"}}),
                    {{{"t", "ref"}, "Ü-7"}},
                    "Réf. Ü-7 reçue"}),
    [](const auto& info) { return std::string(info.param.name); });

// The variable's value replaces the whole recorded text first, then the bindings run over that
// value, so "Commande AB-12" becomes "Commande ZX-99".
TEST(PrepareTest, VariableReplacesTheWholeTextBeforeBindingsApply) {
    json::Object step = text_step("ancien texte");
    step["variable"] = "message";
    step["bindings"] = bindings({{"ref", "AB-12"}});
    const auto prepared = prepare({task("t", {step})}, {{{"t", "message"}, "Commande AB-12"}, {{"t", "ref"}, "ZX-99"}});
    EXPECT_EQ(json::text(prepared.at(0), "text"), "Commande ZX-99");
}

// The same step used in two tasks gets each task's own value, because lookups are keyed by the
// step's task id.
TEST(PrepareTest, ValuesAreLookedUpForTheStepsOwnTask) {
    json::Object step = text_step("AB-12");
    step["bindings"] = bindings({{"ref", "AB-12"}});
    const auto prepared =
        prepare({task("t1", {step}), task("t2", {step})}, {{{"t1", "ref"}, "un"}, {{"t2", "ref"}, "deux"}});
    ASSERT_EQ(prepared.size(), 2u);
    EXPECT_EQ(json::text(prepared[0], "text"), "un");
    EXPECT_EQ(json::text(prepared[1], "text"), "deux");
}

// One entry per prepared step, so a joined pair shows as a single entry of 2.
struct ClickCase {
    const char* name;
    std::vector<json::Object> steps;
    std::vector<std::int64_t> click_counts;  // 1 for a step without click_count
};

void PrintTo(const ClickCase& c, std::ostream* out) {
    *out << c.name;
}

class PrepareDoubleClickTest : public ::testing::TestWithParam<ClickCase> {};

TEST_P(PrepareDoubleClickTest, JoinsQuickIdenticalClicks) {
    const auto prepared = prepare({task("t", GetParam().steps)}, {});
    std::vector<std::int64_t> counts;
    for (const auto& step : prepared) counts.push_back(json::integer(step, "click_count", 1));
    EXPECT_EQ(counts, GetParam().click_counts);
}

// Two clicks join when they share point, button and window and the second comes more than 0 and at
// most 0.5 s after the first: gaps of 0.3 and 0.5 join, 0.6 and 0 do not. A joined click is not
// joined again, so three quick clicks give 2 then 1 and four give two pairs. Any step in between
// keeps clicks apart. A window field missing from both clicks counts as equal.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrepareDoubleClickTest,
    ::testing::Values(
        ClickCase{"quick", {click_step(1.0), click_step(1.3)}, {2}},
        ClickCase{"at_half_a_second", {click_step(1.0), click_step(1.5)}, {2}},
        ClickCase{"too_slow", {click_step(1.0), click_step(1.6)}, {1, 1}},
        ClickCase{"no_pause", {click_step(1.0), click_step(1.0)}, {1, 1}},
        ClickCase{"three_quick_clicks", {click_step(1.0), click_step(1.2), click_step(1.4)}, {2, 1}},
        ClickCase{"four_quick_clicks", {click_step(1.0), click_step(1.2), click_step(1.4), click_step(1.6)}, {2, 2}},
        ClickCase{"other_point", {click_step(1.0), click_step(1.3, 641)}, {1, 1}},
        ClickCase{"other_button", {click_step(1.0), click_step(1.3, 640, "droit")}, {1, 1}},
        ClickCase{"other_window", {click_step(1.0), click_step(1.3, 640, "gauche", notepad(2002))}, {1, 1}},
        ClickCase{"text_between", {click_step(1.0), text_step("a", 1.1), click_step(1.3)}, {1, 1, 1}},
        ClickCase{"window_field_missing_on_both",
                  {[] {
                       auto s = click_step(1.0);
                       s["window"].get_object().erase("pid");
                       return s;
                   }(),
                   [] {
                       auto s = click_step(1.3);
                       s["window"].get_object().erase("pid");
                       return s;
                   }()},
                  {2}}),
    [](const auto& info) { return std::string(info.param.name); });

// The joined step lists both recorded indices and keeps the first as source_step_index; steps that
// were not joined carry no list.
TEST(PrepareTest, DoubleClickKeepsBothSourceIndices) {
    const auto prepared = prepare({task("t", {text_step("a"), click_step(1.0), click_step(1.3)})}, {});
    ASSERT_EQ(prepared.size(), 2u);
    EXPECT_EQ(prepared[1].at("source_step_indices"), json::Value(json::Array{1, 2}));
    EXPECT_EQ(json::integer(prepared[1], "source_step_index"), 1);
    EXPECT_FALSE(prepared[0].contains("source_step_indices"));
}

// The same task run twice yields two separate clicks, not one double click across the task
// boundary.
TEST(PrepareTest, ClicksOfTwoTaskOccurrencesNeverJoin) {
    const json::Object one = task("t", {click_step(0.0)});
    const auto prepared = prepare({one, one}, {});
    ASSERT_EQ(prepared.size(), 2u);
    EXPECT_FALSE(prepared[0].contains("click_count"));
}

// One row of the refusal table: the tasks, the run values and the message prepare must refuse
// with.
struct RefusalCase {
    const char* name;
    std::vector<json::Object> tasks;
    RunValues values;
    std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class PrepareRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// Each row holds a single problem, so the expected sentence names exactly the check that raised
// it.
TEST_P(PrepareRefusalTest, RefusesWithTheFirstProblem) {
    EXPECT_EQ(refusal_of(GetParam().tasks, GetParam().values), GetParam().message);
}

// A text step whose whole text comes from the named variable.
json::Object variable_step(const char* variable) {
    json::Object step = text_step("x");
    step["variable"] = variable;
    return step;
}

// A text step whose text is exactly the example of its one binding.
json::Object bound_step(const char* name) {
    json::Object step = text_step("AB-12");
    step["bindings"] = bindings({{name, "AB-12"}});
    return step;
}

// A missing or empty steps list is refused with the task name, even after a valid task. An unknown
// or missing kind is refused. A variable or binding is refused when it has no value under its own
// task id, or when its value holds a line feed, tab or escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrepareRefusalTest,
    ::testing::Values(
        RefusalCase{"empty_task", {task("t", {}, "Relance client")}, {}, "Tâche vide : Relance client"},
        RefusalCase{"task_without_steps",
                    {json::Object{{"id", "t"}, {"name", "Inventaire"}, {"layout", LAYOUT}}},
                    {},
                    "Tâche vide : Inventaire"},
        RefusalCase{"later_empty_task", {task("a", {text_step("x")}), task("b", {}, "Vide")}, {}, "Tâche vide : Vide"},
        RefusalCase{
            "unknown_kind", {task("t", {json::Object{{"kind", "drag"}}})}, {}, "Type d'étape non pris en charge."},
        RefusalCase{
            "missing_kind", {task("t", {json::Object{{"elapsed", 1.0}}})}, {}, "Type d'étape non pris en charge."},
        RefusalCase{"missing_variable", {task("t", {variable_step("client")})}, {}, "Variable manquante : client"},
        RefusalCase{"variable_of_another_task",
                    {task("t", {variable_step("client")})},
                    {{{"u", "client"}, "Dupont"}},
                    "Variable manquante : client"},
        RefusalCase{"variable_on_two_lines",
                    {task("t", {variable_step("client")})},
                    {{{"t", "client"}, "Dupont\nMartin"}},
                    "Une variable doit être du texte sur une seule ligne, sans touche de contrôle."},
        RefusalCase{"variable_with_tab",
                    {task("t", {variable_step("client")})},
                    {{{"t", "client"}, "a\tb"}},
                    "Une variable doit être du texte sur une seule ligne, sans touche de contrôle."},
        RefusalCase{"missing_binding_value", {task("t", {bound_step("lot")})}, {}, "Donnée manquante : lot"},
        RefusalCase{"binding_value_with_line_feed",
                    {task("t", {bound_step("lot")})},
                    {{{"t", "lot"}, "AB\n12"}},
                    "La donnée doit être du texte sur une seule ligne."},
        RefusalCase{"binding_value_with_escape",
                    {task("t", {bound_step("lot")})},
                    {{{"t", "lot"}, "AB\x1b"}},
                    "La donnée doit être du texte sur une seule ligne."}),
    [](const auto& info) { return std::string(info.param.name); });

// Stored records may come from older versions or the interface: a wrong type must be a
// sentence for the user, never a library exception.
TEST(PrepareTest, FieldsOfTheWrongTypeAreRefused) {
    // Builds a task whose only flaw is the given field holding a value of the wrong type; a value
    // for lot is supplied so nothing else can cause a refusal.
    const auto broken = [](const char* key, json::Value value) {
        json::Object step = bound_step("lot");
        step[key] = std::move(value);
        return task("t", {step});
    };
    const RunValues values{{{"t", "lot"}, "Z"}};
    // The last five rows break the task rather than its step: steps that are not an array or that
    // hold a number, and a layout, execution or name of the wrong type.
    const std::vector<json::Object> cases = {
        broken("elapsed", "1,5"),
        broken("kind", 3),
        broken("text", json::Array{}),
        broken("variable", false),
        broken("bindings", "AB-12"),
        broken("bindings", json::Array{"lot"}),
        broken("bindings", json::Array{json::Object{{"name", 7}, {"example", "AB-12"}}}),
        [] {
            auto t = task("t", {text_step("a")});
            t["steps"] = "rien";
            return t;
        }(),
        [] {
            auto t = task("t", {text_step("a")});
            t["steps"].get_array().emplace_back(42);
            return t;
        }(),
        [] {
            auto t = task("t", {text_step("a")});
            t["layout"] = "écran 1";
            return t;
        }(),
        [] {
            auto t = task("t", {text_step("a")});
            t["execution"] = json::Array{};
            return t;
        }(),
        [] {
            auto t = task("t", {text_step("a")});
            t["name"] = 12;
            return t;
        }(),
    };
    for (const auto& t : cases) {
        const std::string message = refusal_of({t}, values);
        // Printing the task on failure shows which row was accepted.
        EXPECT_NE(message, "<accepted>") << json::write(t);
        EXPECT_FALSE(message.empty()) << json::write(t);
    }
}

// A task holding only a steps list, with one text step that has no text, still prepares; this
// shows which fields are optional.
TEST(PrepareTest, MissingOptionalFieldsTakeTheirDefaults) {
    json::Object bare{{"steps", json::Array{json::Object{{"kind", "text"}}}}};
    const auto prepared = prepare({bare}, {});
    ASSERT_EQ(prepared.size(), 1u);
    // Without id the source_task_id is empty, without elapsed the pause is zero, and without
    // execution the mode is shared.
    EXPECT_EQ(json::text(prepared[0], "source_task_id"), "");
    EXPECT_EQ(json::number(prepared[0], "wait_before", -1), 0.0);
    EXPECT_EQ(prepared[0].at("execution"), json::Value(json::Object{{"mode", "shared"}}));
}

struct NameCase {
    std::string name;
    bool accepted;
};

// A name starts with a letter, continues with letters, digits or underscores, and has at most 32
// characters. "a" plus 31 digits makes 32 and passes, one more digit is refused, and an accented
// letter, a hyphen, a space or a trailing line feed is refused.
TEST(DefineVariableTest, NameRule) {
    const NameCase cases[] = {
        {"a", true},
        {"Reference_1", true},
        {"a" + std::string(31, '9'), true},
        {"a" + std::string(32, '9'), false},
        {"", false},
        {"1abc", false},
        {"_abc", false},
        {"réf", false},
        {"a-b", false},
        {"a b", false},
        {"abc\n", false},
    };
    const json::Object original = task("t", {text_step("Dupont")});
    for (const NameCase& c : cases) {
        try {
            // define_variable returns a new task with the variable set on the chosen step.
            const json::Object named = define_variable(original, 0, c.name);
            EXPECT_TRUE(c.accepted) << c.name;
            EXPECT_EQ(json::text(named.at("steps").at(0).get_object(), "variable"), c.name);
        } catch (const Refusal& refusal) {
            EXPECT_FALSE(c.accepted) << c.name;
            EXPECT_STREQ(refusal.what(), "Nom : lettre initiale, lettres/chiffres/_ ; 32 caractères maximum.");
        }
    }
    EXPECT_FALSE(original.at("steps").at(0).get_object().contains("variable")) << "the given task is unchanged";
}

TEST(DefineVariableTest, RefusesStepsThatAreNotTypedText) {
    // Step 1 is a click and step 2 lies past the end; a negative index is refused as a missing
    // step too.
    const json::Object original = task("t", {text_step("Dupont"), click_step(1.0)});
    const struct {
        std::int64_t index;
        const char* message;
    } cases[] = {
        {1, "Sélectionnez une étape de saisie de texte."},
        {2, "Cette étape n’existe pas."},
        {-1, "Cette étape n’existe pas."},
    };
    for (const auto& c : cases) {
        try {
            define_variable(original, c.index, "client");
            ADD_FAILURE() << "index " << c.index << " accepted";
        } catch (const Refusal& refusal) {
            EXPECT_STREQ(refusal.what(), c.message) << "index " << c.index;
        }
    }
}

// In this round trip, prepare fills the variable set by define_variable with the run value of the
// same task.
TEST(DefineVariableTest, PreparedRunUsesTheNamedVariable) {
    const json::Object named = define_variable(task("t", {text_step("Dupont")}), 0, "client");
    const auto prepared = prepare({named}, {{{"t", "client"}, "Martin"}});
    EXPECT_EQ(json::text(prepared.at(0), "text"), "Martin");
}

}  // namespace
}  // namespace tavrel::tasks
