/*
 * Checks Runner against a ScriptedBackend whose log also receives the approval and progress
 * callbacks, so each test compares one ordered list of call names. The fixture's run method gives
 * the shared stop Event to both the backend and the Runner, then runs the steps. decide and
 * fail_notice let a test make approval refuse or throw, or make a chosen progress notice throw.
 * The tests pin the order of operations in a step, the progress and ending texts, how a failure,
 * refusal or stop ends the run, and that release_all comes last.
 */
#include "tasks/runner.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

#include "base/refusal.h"
#include "tasks/scripted_backend.h"

namespace tavrel::tasks {
namespace {

using testing::scripted_step;
using testing::scripted_steps;
using testing::ScriptedBackend;
using Fault = ScriptedBackend::Fault;
using Strings = std::vector<std::string>;

class RunnerTest : public ::testing::Test {
protected:
    // Approval and progress go into the backend's log, so one list shows the whole order.
    void run(ScriptedBackend& backend, std::vector<json::Object>& steps) {
        // The backend needs this Event before the run so that a scripted Fault::stop raises the
        // same flag the Runner watches.
        backend.stop_on(stop);
        // The first callback approves a step: it gets the step's position, the step count and the
        // step itself, and returning false refuses it. The second receives each progress text and
        // can be made to throw.
        Runner runner(
            backend,
            [&](std::size_t index, std::size_t count, const json::Object& step) {
                // Logging "approve N" into the backend's log shows where approval falls among the
                // backend operations of step N.
                backend.log("approve", static_cast<std::int64_t>(index));
                seen_count = count;
                // Keeping target_note lets a test check that what preflight wrote into the step is
                // visible at approval time.
                seen_note = json::text(step, "target_note");
                return decide(index);
            },
            [&](const std::string& text) {
                backend.log("notify " + text);
                // fail_notice is empty unless a test sets it. The emptiness check avoids calling
                // an empty std::function, which would throw std::bad_function_call instead of the
                // message below.
                if (fail_notice && fail_notice(text)) throw std::runtime_error("Le tableau de bord est fermé.");
            },
            stop);
        runner.run(steps);
    }

    // Counts exact matches only, so "perform 1" is not counted for "perform 10".
    static std::size_t count_of(const Strings& calls, const std::string& name) {
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), name));
    }

    // gtest builds a fresh fixture for each test, so each test starts with an unset Event.
    std::shared_ptr<Event> stop = std::make_shared<Event>();
    // By default every step is approved.
    std::function<bool(std::size_t)> decide = [](std::size_t) { return true; };
    std::function<bool(const std::string&)> fail_notice;
    std::size_t seen_count = 0;
    std::string seen_note;
};

TEST_F(RunnerTest, CallsEveryOperationInOrderAndSettlesBeforeTyping) {
    // All three optional operations are offered, so the full order of one step is visible.
    ScriptedBackend backend({.wait_target = true, .preflight = true, .prepare_target = true});
    auto steps = scripted_steps(2);
    run(backend, steps);

    // For each step the test expects this order: the progress notice ("action N/2" numbers the
    // step among the two steps), wait_target, preflight, approval, prepare_target, activate,
    // validate, perform, then "Étape N/2 exécutée". After the last step come the ending notice and
    // release_all.
    const Strings expected = {
        "notify Tâche 1/1 · Commande fournisseur · action 1/2",
        "wait_target 0",
        "preflight 0",
        "approve 0",
        "prepare_target 0",
        "activate 0",
        "validate 0",
        "perform 0",
        "notify Étape 1/2 exécutée",
        "notify Tâche 1/1 · Commande fournisseur · action 2/2",
        "wait_target 1",
        "preflight 1",
        "approve 1",
        "prepare_target 1",
        "activate 1",
        "validate 1",
        "perform 1",
        "notify Étape 2/2 exécutée",
        "notify Exécution terminée.",
        "release_all",
    };
    EXPECT_EQ(backend.calls(), expected);
    // A run that finishes leaves the stop flag unset, unlike every failure and refusal case below.
    EXPECT_FALSE(stop->is_set());
    EXPECT_EQ(seen_count, 2u);

    // Each timed call holds its seconds since the backend was made, which makes gaps between calls
    // measurable.
    const auto timed = backend.timed_calls();
    for (std::size_t i = 0; i + 1 < timed.size(); ++i) {
        if (timed[i].name == "activate") {
            ASSERT_EQ(timed[i + 1].name, "validate");
            // At least 0.34 s must pass between activate and the validate after it.
            EXPECT_GE(timed[i + 1].at - timed[i].at, 0.34) << "the window must settle after activation";
        }
    }
}

// Without the optional operations, validate runs once before approval as a precheck and again
// after activate.
TEST_F(RunnerTest, WithoutOptionalOperationsValidatesBeforeApproval) {
    ScriptedBackend backend;
    auto steps = scripted_steps(1);
    run(backend, steps);
    const Strings expected = {
        "notify Tâche 1/1 · Commande fournisseur · action 1/1",
        "validate 0",
        "approve 0",
        "activate 0",
        "validate 0",
        "perform 0",
        "notify Étape 1/1 exécutée",
        "notify Exécution terminée.",
        "release_all",
    };
    EXPECT_EQ(backend.calls(), expected);
}

TEST_F(RunnerTest, ProgressTextsUseDefaultsForMissingFields) {
    ScriptedBackend backend;
    // This step has no source_step_index, task_index, task_count or task_name. The backend
    // therefore logs its operations with index -1, printed as bare names, and the notice falls
    // back to task 1/1 with an empty name.
    json::Object bare{{"kind", "key"}, {"keys", json::Array{13}}};
    json::Object second = scripted_step(1);
    // task_index is zero-based in the text: 1 of 3 is shown as "Tâche 2/3". "action 2/2" still
    // comes from the step's place in the list.
    second["task_index"] = 1;
    second["task_count"] = 3;
    std::vector<json::Object> steps{bare, second};
    run(backend, steps);
    const Strings calls = backend.calls();
    EXPECT_EQ(count_of(calls, "notify Tâche 1/1 ·  · action 1/2"), 1u);
    EXPECT_EQ(count_of(calls, "notify Tâche 2/3 · Commande fournisseur · action 2/2"), 1u);
}

TEST_F(RunnerTest, PreflightNoteReachesApprovalAndStaysOnTheStep) {
    ScriptedBackend backend({.preflight = true});
    // The note must be set before the run, because preflight copies it into the step.
    backend.note("La fenêtre a été déplacée depuis l’enregistrement.");
    auto steps = scripted_steps(1);
    run(backend, steps);
    EXPECT_EQ(seen_note, "La fenêtre a été déplacée depuis l’enregistrement.");
    // steps is passed by reference, so preflight's note stays on the caller's step after the run.
    EXPECT_EQ(json::text(steps[0], "target_note"), "La fenêtre a été déplacée depuis l’enregistrement.");
}

// operation and index name where the scripted fault fires. message is the text the interruption
// notice must end with.
struct FailureCase {
    const char* name;
    ScriptedBackend::Offers offers;
    std::string operation;
    std::int64_t index;
    Fault fault;
    std::string message;
};

// Gives gtest a readable name for each parameter instead of a byte dump.
void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class RunnerFailureTest : public RunnerTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RunnerFailureTest, EndsAtOnceAndStillReleasesKeys) {
    const FailureCase& c = GetParam();
    ScriptedBackend backend(c.offers);
    backend.script(c.operation, c.index, c.fault, c.message);
    // Five steps leave room after every scripted index, so the test can show that later steps
    // never start.
    auto steps = scripted_steps(5);
    run(backend, steps);

    const Strings calls = backend.calls();
    ASSERT_GE(calls.size(), 3u);
    // The failing operation must be the last backend call before the notice and release_all:
    // nothing more of that step, or of later steps, runs after the fault.
    const Strings tail(calls.end() - 3, calls.end());
    const Strings expected_tail = {c.operation + " " + std::to_string(c.index),
                                   "notify Exécution interrompue : " + c.message, "release_all"};
    EXPECT_EQ(tail, expected_tail);
    // An interrupted run leaves the stop flag set.
    EXPECT_TRUE(stop->is_set());
    for (std::int64_t i = 0; i < 5; ++i) {
        // Only steps before the failing index report completion. A perform fault at index 3 gives
        // notices for steps 1 to 3 and none for 4 and 5.
        EXPECT_EQ(count_of(calls, "notify Étape " + std::to_string(i + 1) + "/5 exécutée"), i < c.index ? 1u : 0u);
    }
}

// Refusals and other exceptions end the same way, with the exception text after "Exécution
// interrompue : ". In the first case no operation is offered, so validate at index 0 is the
// precheck and fails before any approval.
INSTANTIATE_TEST_SUITE_P(
    Operations, RunnerFailureTest,
    ::testing::Values(
        FailureCase{"validate_as_precheck",
                    {},
                    "validate",
                    0,
                    Fault::refuse,
                    "La fenêtre « Bloc-notes » n’est plus au premier plan."},
        FailureCase{"wait_target",
                    {.wait_target = true},
                    "wait_target",
                    1,
                    Fault::refuse,
                    "La fenêtre « Bloc-notes » n’est pas apparue à temps."},
        FailureCase{
            "preflight", {.preflight = true}, "preflight", 1, Fault::refuse, "La disposition des écrans a changé."},
        FailureCase{"prepare_target",
                    {.prepare_target = true},
                    "prepare_target",
                    0,
                    Fault::fail,
                    "SetWindowPos a échoué (code 5)."},
        FailureCase{"activate", {}, "activate", 1, Fault::refuse, "Windows refuse d’activer la fenêtre."},
        FailureCase{"perform_of_fourth_step", {}, "perform", 3, Fault::fail, "SendInput a échoué."}),
    [](const auto& info) { return std::string(info.param.name); });

// The approval of the second step throws a Refusal; the test expects it handled like a backend
// refusal.
TEST_F(RunnerTest, FailingApprovalCallbackInterruptsTheRun) {
    ScriptedBackend backend;
    decide = [](std::size_t index) -> bool {
        if (index == 1) throw Refusal("La notification n’a pas pu s’afficher.");
        return true;
    };
    auto steps = scripted_steps(3);
    run(backend, steps);
    const Strings calls = backend.calls();
    EXPECT_EQ(backend.last_notice(), "Exécution interrompue : La notification n’a pas pu s’afficher.");
    EXPECT_EQ(calls.back(), "release_all");
    // The refused step is never activated.
    EXPECT_EQ(count_of(calls, "activate 1"), 0u);
    EXPECT_TRUE(stop->is_set());
}

TEST_F(RunnerTest, RefusedApprovalOfThirdStepStopsAfterTwoSteps) {
    ScriptedBackend backend;
    // Approval returns false for the third step only (index 2).
    decide = [](std::size_t index) { return index != 2; };
    auto steps = scripted_steps(5);
    run(backend, steps);
    const Strings calls = backend.calls();
    // Steps 0 and 1 were fully performed before the refusal.
    EXPECT_EQ(count_of(calls, "perform 0") + count_of(calls, "perform 1"), 2u);
    EXPECT_EQ(count_of(calls, "activate 2"), 0u);
    EXPECT_EQ(count_of(calls, "approve 3"), 0u);
    // A refused approval ends with "Arrêté." rather than an interruption message, and still sets
    // the stop flag.
    EXPECT_EQ(calls[calls.size() - 2], "notify Arrêté.");
    EXPECT_EQ(calls.back(), "release_all");
    EXPECT_TRUE(stop->is_set());
}

TEST_F(RunnerTest, StopDuringALongPauseEndsTheRunAtOnce) {
    ScriptedBackend backend;
    // A single step that waits 20 s before anything else.
    std::vector<json::Object> steps{scripted_step(0, 20.0)};
    // Sets the flag from another thread after 100 ms. The backend's log is mutex-guarded, so
    // logging from more than one thread does not race.
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop->set();
    });
    const auto started = std::chrono::steady_clock::now();
    run(backend, steps);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    stopper.join();

    // Five seconds, well under the 20 s pause, shows that the pause ends as soon as stop is set.
    EXPECT_LT(took, 5.0);
    // Not even the precheck validate appears, so the pause comes before any backend operation of
    // the step.
    const Strings expected = {"notify Tâche 1/1 · Commande fournisseur · action 1/1", "notify Arrêté.", "release_all"};
    EXPECT_EQ(backend.calls(), expected);
}

TEST_F(RunnerTest, StopSetBeforeTheRunPerformsNothing) {
    ScriptedBackend backend;
    // A flag already set ends the run before even the first progress notice.
    stop->set();
    auto steps = scripted_steps(2);
    run(backend, steps);
    EXPECT_EQ(backend.calls(), (Strings{"notify Arrêté.", "release_all"}));
}

struct StopCase {
    const char* name;
    ScriptedBackend::Offers offers;
    std::string operation;
    std::int64_t index;
    std::string never_called;  // the next operation, which a stop must prevent
};

void PrintTo(const StopCase& c, std::ostream* out) {
    *out << c.name;
}

class RunnerStopTest : public RunnerTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(RunnerStopTest, StopRaisedInsideAnOperationEndsWithStopped) {
    const StopCase& c = GetParam();
    ScriptedBackend backend(c.offers);
    // Fault::stop sets the flag and returns normally, so the Runner can only learn of it from the
    // flag after the operation.
    backend.script(c.operation, c.index, Fault::stop);
    auto steps = scripted_steps(3);
    run(backend, steps);
    const Strings calls = backend.calls();
    // The next operation named by the case must never run once the flag is raised inside the
    // current one.
    EXPECT_EQ(count_of(calls, c.never_called), 0u);
    EXPECT_EQ(calls[calls.size() - 2], "notify Arrêté.");
    EXPECT_EQ(calls.back(), "release_all");
}

INSTANTIATE_TEST_SUITE_P(
    Operations, RunnerStopTest,
    ::testing::Values(
        // A target that never came must not turn a stop into a failure message.
        StopCase{"wait_target", {.wait_target = true, .preflight = true}, "wait_target", 1, "preflight 1"},
        StopCase{"prepare_target", {.prepare_target = true}, "prepare_target", 0, "activate 0"},
        StopCase{"perform", {}, "perform", 0, "approve 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// A wait_before given as text cannot be read as a number. The test checks only that the
// interruption notice carries some message, not its wording.
TEST_F(RunnerTest, UnreadableStepFieldIsReportedAsAnInterruption) {
    ScriptedBackend backend;
    json::Object step = scripted_step(0);
    step["wait_before"] = "deux secondes";
    std::vector<json::Object> steps{step};
    run(backend, steps);
    const std::string last = backend.last_notice();
    EXPECT_TRUE(last.starts_with("Exécution interrompue : ")) << last;
    EXPECT_GT(last.size(), std::string("Exécution interrompue : ").size());
    EXPECT_EQ(backend.calls().back(), "release_all");
}

TEST_F(RunnerTest, FailingProgressCallbackInterruptsTheRun) {
    ScriptedBackend backend;
    // The first "Tâche" notice throws, before any operation of step 0.
    fail_notice = [](const std::string& text) { return text.starts_with("Tâche"); };
    auto steps = scripted_steps(2);
    run(backend, steps);
    EXPECT_EQ(backend.last_notice(), "Exécution interrompue : Le tableau de bord est fermé.");
    EXPECT_EQ(backend.calls().back(), "release_all");
    EXPECT_EQ(count_of(backend.calls(), "perform 0"), 0u);
}

// When the final "Exécution terminée." notice throws, run rethrows it, but only after release_all,
// and the stop flag is set.
TEST_F(RunnerTest, FailureToReportTheEndIsRethrownAfterReleasingKeys) {
    ScriptedBackend backend;
    fail_notice = [](const std::string& text) { return text == "Exécution terminée."; };
    auto steps = scripted_steps(1);
    EXPECT_THROW(run(backend, steps), std::runtime_error);
    EXPECT_EQ(backend.calls().back(), "release_all");
    EXPECT_TRUE(stop->is_set()) << "an ending nobody heard must not pass for a finished run";
}

}  // namespace
}  // namespace tavrel::tasks
