// The fingerprint is computed for every task of a run before an execution and again
// when a test passes, on the command thread while the user waits; a task may hold the
// full 50 000 raw events of its demonstration. Target: under 150 ms.

#include <benchmark/benchmark.h>

#include <string>

#include "tasks/validation.h"

namespace {

using namespace tavrel;

constexpr int RAW_EVENTS = 50000;

// pid and thread come from hwnd mod 7. 132456 mod 7 = 2 gives pid 4244 for the browser window, and
// 264912 mod 7 = 4 gives pid 4246 for the sheet.
json::Object window(std::int64_t hwnd, std::string_view title, std::string_view exe, std::int64_t left) {
    return json::Object{{"hwnd", hwnd},
                        {"pid", 4242 + hwnd % 7},
                        {"thread", 4243 + hwnd % 7},
                        {"class", "Chrome_WidgetWin_1"},
                        {"maximized", false},
                        {"title", title},
                        {"exe", exe},
                        {"rect", json::Array{left, 80, left + 1200, 900}}};
}

// A demonstration alternating typing in a supplier's web page and clicks in a
// spreadsheet, with its raw events, their steps, layout and settings.
json::Object recorded_task() {
    const json::Object browser = window(132456, "Commande fournisseur — Référence AB-1234 · Google Chrome",
                                        "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe", 120);
    // Its rect starts at −1800, on the monitor left of the origin in the task's layout.
    const json::Object sheet = window(264912, "Inventaire été 2025.xlsx - Excel",
                                      "C:\\Program Files\\Microsoft Office\\root\\Office16\\EXCEL.EXE", -1800);

    json::Array events;
    json::Array steps;
    events.reserve(RAW_EVENTS);
    for (int i = 0; i < RAW_EVENTS; ++i) {
        // Events come in blocks of 40. Indices 0–39 are typing, 40–79 are mouse, and so on, giving
        // 625 typing-plus-mouse pairs in 50,000 events.
        const bool typing = (i / 40) % 2 == 0;
        const double elapsed = i * 0.083 + 0.0001 * (i % 13);
        // Typing alternates key_down on even indices and key_up on odd ones. Mouse events
        // alternate their two message values the same way.
        json::Object event{{"kind", typing ? (i % 2 == 0 ? "key_down" : "key_up") : "mouse"}};
        if (typing) {
            event["vk"] = 65 + i % 26;
            event["scan"] = 30 + i % 26;
        } else {
            event["message"] = i % 2 == 0 ? 513 : 514;
            event["data"] = 0;
        }
        // The seconds field cycles through 10–59 with i mod 50.
        event["timestamp"] = "2025-01-31T14:05:" + std::to_string(10 + i % 50) + ".123456+00:00";
        event["elapsed"] = elapsed;
        // Every event carries a full copy of its window object: title, exe path, class and rect.
        event["window"] = typing ? browser : sheet;
        event["active_window"] = typing ? browser : sheet;
        // Mouse positions fall between −1200 and −801 horizontally, inside the left monitor.
        // Typing positions stay at x = 640.
        event["position"] = json::Array{typing ? 640 : -1200 + i % 400, 480 + i % 300};
        event["screen"] = typing ? 1 : 0;
        events.push_back(std::move(event));
        // One click step is added per odd mouse event. That is 20 per mouse block, so 625 × 20 =
        // 12,500 steps.
        if (!typing && i % 2 == 1) {
            steps.push_back(json::Object{{"kind", "click"},
                                         {"button", "gauche"},
                                         {"x", -1200 + i % 400},
                                         {"y", 480 + i % 300},
                                         {"timestamp", "2025-01-31T14:05:10+00:00"},
                                         {"elapsed", elapsed},
                                         {"window", sheet},
                                         {"screen", 0},
                                         {"position", json::Array{-1200 + i % 400, 480 + i % 300}}});
        }
    }
    return json::Object{
        {"id", "8d0c5a52-6f1e-4f7e-9a57-0d4f1b2a9c11"},
        {"created_at", "2025-01-31T14:05:09.123456+00:00"},
        {"schema_version", 1},
        {"name", "Commande fournisseur"},
        {"description", "Chercher la référence et reporter le prix dans l’inventaire"},
        {"events", std::move(events)},
        {"steps", std::move(steps)},
        {"layout", json::Array{json::Array{-1920, 0, 0, 1080}, json::Array{0, 0, 2560, 1440}}},
        {"execution", json::Object{{"mode", "shared"}, {"screen", 1}, {"rect", json::Array{0, 0, 2560, 1440}}}},
        {"parameters", json::Array{}},
        {"learning_version", 2},
        {"approval", json::Object{{"fingerprint", std::string(64, '0')}, {"sensitive_steps", json::Array{}}}}};
}

void BM_FingerprintOfFullDemonstration(benchmark::State& state) {
    // The task is built once, outside the loop, so only fingerprint is timed.
    const json::Object task = recorded_task();
    for (auto _ : state) {
        std::string digest = tasks::fingerprint(task);
        benchmark::DoNotOptimize(digest);
    }
}
BENCHMARK(BM_FingerprintOfFullDemonstration)->Unit(benchmark::kMillisecond);

}  // namespace
