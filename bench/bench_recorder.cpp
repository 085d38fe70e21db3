// The recorder's feed runs inside the system's low-level input hooks, and preparation
// runs on the command thread before a run starts; both must stay fast on long tasks.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "tasks/prepare.h"
#include "tasks/recorder.h"

namespace {

using namespace tavrel;

constexpr int KEYSTROKES = 50000;
constexpr int PREPARED_STEPS = 10000;

json::Object notepad() {
    return json::Object{{"hwnd", 132456},
                        {"pid", 4242},
                        {"thread", 4243},
                        {"class", "Notepad"},
                        {"maximized", false},
                        {"title", "Commande fournisseur - Bloc-notes"},
                        {"exe", "C:\\Windows\\System32\\notepad.exe"},
                        {"rect", json::Array{120, 80, 1320, 900}}};
}

json::Object key_event(double elapsed) {
    return json::Object{{"kind", "key_down"},
                        {"vk", 65},
                        {"scan", 30},
                        {"timestamp", "2025-01-31T14:05:09.123456+00:00"},
                        {"elapsed", elapsed},
                        {"window", notepad()},
                        {"active_window", notepad()},
                        {"position", json::Array{640, 480}},
                        {"screen", 0}};
}

// 50 000 keystrokes typed steadily into one window: one growing text step.
void BM_FeedKeystrokesIntoOneTextStep(benchmark::State& state) {
    const json::Object action{{"kind", "text"}, {"text", "a"}};

    for (auto _ : state) {
        state.PauseTiming();
        // The hook builds each event and moves it in: building is the hook's cost,
        // storing and merging is the recorder's.
        std::vector<json::Object> events;
        events.reserve(KEYSTROKES);
        for (int i = 0; i < KEYSTROKES; ++i) events.push_back(key_event(i * 0.1));
        auto recorder = std::make_unique<tasks::Recorder>();
        recorder->start();
        state.ResumeTiming();
        for (auto& event : events) recorder->feed(std::move(event), &action);
        state.PauseTiming();
        if (recorder->step_count() != 1) state.SkipWithError("the keystrokes were not merged into one step");
        recorder.reset();
        state.ResumeTiming();
    }
    // Seconds of CPU per feed call, shown with its SI prefix (for example 1.1us).
    state.counters["per_feed"] =
        benchmark::Counter(KEYSTROKES, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FeedKeystrokesIntoOneTextStep)->Unit(benchmark::kMillisecond);

json::Array bound_steps() {
    json::Array steps;
    for (int i = 0; i < PREPARED_STEPS; ++i) {
        json::Object step;
        if (i % 4 == 3) {
            step = json::Object{{"kind", "click"}, {"button", "gauche"}, {"x", 640}, {"y", 212}};
        } else {
            step = json::Object{{"kind", "text"},
                                {"text", "Lot AB-12 pour CD-34, commande " + std::to_string(i)},
                                {"bindings", json::Array{json::Object{{"name", "lot"}, {"example", "AB-12"}},
                                                         json::Object{{"name", "client"}, {"example", "CD-34"}}}}};
        }
        step["timestamp"] = "2025-01-31T14:05:09.123456+00:00";
        step["elapsed"] = i * 1.5;
        step["window"] = notepad();
        step["screen"] = 0;
        step["position"] = json::Array{640, 212};
        steps.emplace_back(std::move(step));
    }
    return steps;
}

// One task of 10 000 steps, three in four of them text steps with two bindings.
void BM_PrepareLongTaskWithBindings(benchmark::State& state) {
    const std::vector<json::Object> tasks{
        json::Object{{"id", "6f1c2a"},
                     {"name", "Saisie des commandes"},
                     {"steps", bound_steps()},
                     {"layout", json::Array{json::Array{0, 0, 1920, 1080}, json::Array{1920, 0, 3840, 1080}}}}};
    const tasks::RunValues values{{{"6f1c2a", "lot"}, "ZX-981"}, {{"6f1c2a", "client"}, "Dupont & fils"}};

    for (auto _ : state) {
        auto prepared = tasks::prepare(tasks, values);
        benchmark::DoNotOptimize(prepared.data());
        state.PauseTiming();
        if (prepared.size() != PREPARED_STEPS) state.SkipWithError("steps were lost or merged");
        prepared.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PrepareLongTaskWithBindings)->Unit(benchmark::kMillisecond);

}  // namespace
