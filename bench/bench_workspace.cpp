// The interface rereads the whole workspace after every "state" event, so `snapshot`
// runs on every change. Measured on a well-used workspace: 500 validated tasks of 20
// gestures (each card recomputes the task's fingerprint), 100 workflows, 200
// conversations of 50 messages and 20 imported documents. Task cards and titles are
// kept between snapshots, so the first snapshot of an opened workspace is measured too.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "base/ids.h"
#include "tasks/task_model.h"
#include "tasks/validation.h"
#include "workspace/controller.h"

namespace {

using namespace tavrel;
namespace fs = std::filesystem;

// Each instance gets its own folder, named with a fresh uuid4 and created at construction; removal
// uses the error_code overload, so a folder that cannot be removed leaves the destructor without
// throwing.
struct TempFolder {
    fs::path path = fs::temp_directory_path() / ("tavrel-bench-" + uuid4());
    TempFolder() { fs::create_directories(path); }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Varies the handle and pid with i and alternates the executable by parity: odd i gives the
// browser path, even i the notepad path.
json::Object window(int i) {
    return json::Object{{"hwnd", 1000 + i},
                        {"pid", 4000 + i % 7},
                        {"class", "Chrome_WidgetWin_1"},
                        {"title", "Commande fournisseur — Google Chrome"},
                        {"exe", i % 2 ? "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe"
                                      : "C:\\Windows\\System32\\notepad.exe"},
                        {"rect", json::Array{0, 0, 1920, 1040}},
                        {"maximized", true}};
}

// Of the 20 steps, those with i % 3 == 2 (i = 2, 5, 8, 11, 14, 17) are text steps and the other 14
// are clicks; each step also adds 3 mouse events, 60 in all.
json::Object task(int n) {
    json::Array steps, events;
    for (int i = 0; i < 20; ++i) {
        if (i % 3 == 2)
            steps.emplace_back(json::Object{{"kind", "text"},
                                            {"text", "REF-" + std::to_string(1000 + i)},
                                            {"wait_before", 0.8},
                                            {"window", window(i)}});
        else
            steps.emplace_back(json::Object{{"kind", "click"},
                                            {"button", "gauche"},
                                            {"point", json::Array{400 + i, 300 + i}},
                                            {"relative", json::Array{0.25, 0.4}},
                                            {"wait_before", 1.2},
                                            {"window", window(i)}});
        for (int e = 0; e < 3; ++e)
            events.emplace_back(json::Object{{"kind", "mouse"},
                                             {"timestamp", "2026-01-05T10:00:00.123456+00:00"},
                                             {"elapsed", 1.5 * i + e},
                                             {"point", json::Array{400 + i, 300 + i}},
                                             {"window", window(i)}});
    }
    // The parameter's indices {2} point at step 2, the first text step, whose text "REF-1002"
    // matches the example.
    json::Object record{
        {"id", "task-" + std::to_string(n)},
        {"name", "Commande fournisseur " + std::to_string(n)},
        {"description", "Passer la commande du produit chez le fournisseur habituel."},
        {"learning_version", 2},
        {"steps", std::move(steps)},
        {"events", std::move(events)},
        {"parameters",
         json::Array{json::Object{
             {"name", "REFERENCE"}, {"label", "Référence"}, {"example", "REF-1002"}, {"indices", json::Array{2}}}}},
        {"execution", json::Object{{"mode", "shared"}, {"screen", 0}}}};
    // The fingerprint is computed before the approval key exists, so it covers only the fields
    // built above.
    record["approval"] = json::Object{{"fingerprint", tasks::fingerprint(record)}, {"sensitive_steps", json::Array{}}};
    return record;
}

// The folder is declared before the controller, so it is created first and destroyed last: the
// controller is gone before its data folder is removed.
struct Workspace {
    TempFolder folder;
    std::unique_ptr<workspace::Controller> controller;

    Workspace() {
        workspace::Options options;
        options.data_dir = folder.path;
        options.hardware = false;
        controller = std::make_unique<workspace::Controller>(options);
        auto& store = controller->store;
        for (int n = 0; n < 500; ++n) store.save("task", task(n));
        for (int n = 0; n < 100; ++n)
            store.save("workflow", json::Object{{"name", "Routine " + std::to_string(n)},
                                                {"description", "Enchaîner les commandes du matin."},
                                                {"tasks", json::Array{"task-1", "task-2", "task-3"}}});
        // 200 conversations of 50 messages each, alternating user (even m) and assistant (odd m),
        // each padded with 300 repeated letters.
        for (int n = 0; n < 200; ++n) {
            json::Array messages;
            for (int m = 0; m < 50; ++m)
                messages.emplace_back(
                    json::Object{{"role", m % 2 ? "assistant" : "user"},
                                 {"text", std::string(m % 2 ? "Voici la réponse détaillée : " : "Question numéro ") +
                                              std::to_string(m) + std::string(300, m % 2 ? 'r' : 'q')}});
            store.save("conversation",
                       json::Object{{"id", "conversation-" + std::to_string(n)}, {"messages", std::move(messages)}});
        }
        for (int n = 0; n < 20; ++n) {
            std::string text;
            for (int line = 0; line < 200; ++line)
                text += "Ligne " + std::to_string(line) + " du document " + std::to_string(n) +
                        " : plinthe électrique, thermostat, disjoncteur et câblage.\n";
            // 20 text documents of 200 lines each, imported through the controller's knowledge
            // rather than saved in the store directly.
            controller->knowledge.import_bytes("document-" + std::to_string(n) + ".txt", text);
        }
        // The page shows a conversation in use, not the empty one made at creation.
        controller->manage_conversation(json::Object{{"action", "select"}, {"id", "conversation-0"}});
    }
};

void BM_Snapshot(benchmark::State& state) {
    // Built once on the first call and kept to program exit; each benchmark function has its own
    // static, so each fills its own folder, and the build is never inside the timed loop.
    static Workspace workspace;
    bool as_described = true;
    for (auto _ : state) {
        // The expected 50 messages come from selecting conversation-0 in the constructor.
        json::Object snapshot = workspace.controller->snapshot();
        // 200 conversations plus the one every workspace starts with.
        as_described =
            snapshot.at("tasks").as_array().size() == 500 && snapshot.at("workflows").as_array().size() == 100 &&
            snapshot.at("conversations").as_array().size() == 201 && snapshot.at("documents").as_array().size() == 20 &&
            snapshot.at("messages").as_array().size() == 50;
        benchmark::DoNotOptimize(snapshot);
    }
    // Only the last iteration's check is reported, after the loop.
    if (!as_described) state.SkipWithError("the workspace is not the one described");
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMillisecond);

// The first snapshot of a workspace just opened reads and hashes every task once.
void BM_FirstSnapshot(benchmark::State& state) {
    static Workspace workspace;
    for (auto _ : state) {
        // Opening a fresh controller on the same data folder is untimed, so only its first
        // snapshot is measured, with no task cards kept from an earlier one.
        state.PauseTiming();
        workspace::Options options;
        options.data_dir = workspace.folder.path;
        options.hardware = false;
        auto reopened = std::make_unique<workspace::Controller>(options);
        state.ResumeTiming();
        benchmark::DoNotOptimize(reopened->snapshot());
        // Destroying the controller is kept out of the timing as well.
        state.PauseTiming();
        reopened.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstSnapshot)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Where the time of a snapshot goes: reading the records, and the task cards (each
// recomputes its task's fingerprint).
void BM_ListTasks(benchmark::State& state) {
    // Times the store's reading and parsing of the 500 task records alone, without the cards built
    // from them.
    static Workspace workspace;
    for (auto _ : state) benchmark::DoNotOptimize(workspace.controller->store.list("task"));
}
BENCHMARK(BM_ListTasks)->Unit(benchmark::kMillisecond);

void BM_ListConversations(benchmark::State& state) {
    static Workspace workspace;
    for (auto _ : state) benchmark::DoNotOptimize(workspace.controller->store.list("conversation"));
}
BENCHMARK(BM_ListConversations)->Unit(benchmark::kMillisecond);

void BM_TaskCards(benchmark::State& state) {
    static Workspace workspace;
    // Listed once outside the loop, so only task_card is timed, over all 500 records per
    // iteration.
    const auto listed = workspace.controller->store.list("task");
    for (auto _ : state)
        for (const auto& task : listed) benchmark::DoNotOptimize(tasks::task_card(task));
}
BENCHMARK(BM_TaskCards)->Unit(benchmark::kMillisecond);

}  // namespace
