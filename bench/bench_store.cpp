// Item store throughput: saving 10 KB records and listing a kind of 1,000 of them.
// Listing parses every stored body, on the hot path of nearly every feature.

#include <benchmark/benchmark.h>

#include <filesystem>

#include "base/ids.h"
#include "store/store.h"

namespace {

using namespace tavrel;

// A task-like record of about 10 KB: steps with window descriptors and French text.
json::Object sample_record() {
    json::Array steps;
    for (int i = 0; steps.size() < 22; ++i) {
        steps.push_back(json::Object{
            {"kind", "text"},
            {"text", "Référence AB-" + std::to_string(1000 + i) + " — quantité 12"},
            {"timestamp", "2026-12-15T08:00:00.123456+00:00"},
            {"elapsed", 1.25 * i},
            {"window", json::Object{{"hwnd", 132456 + i},
                                    {"pid", 4242},
                                    {"thread", 4343},
                                    {"class", "Chrome_WidgetWin_1"},
                                    {"maximized", false},
                                    {"title", "Commande fournisseur — Google Chrome"},
                                    {"exe", "C:\\Program Files\\Google\\Chrome\\Application\\chrome.exe"},
                                    {"rect", json::Array{0, 0, 1920, 1040}}}},
            {"screen", 0},
            {"position", json::Array{640, 212}},
        });
    }
    return json::Object{
        {"name", "Commande fournisseur"}, {"description", "Saisir la commande du jour"}, {"steps", std::move(steps)}};
}

struct TempStore {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tavrel-bench-" + uuid4());
    store::Store store{dir / "tavrel.sqlite3"};
    ~TempStore() {
        store.close();
        std::filesystem::remove_all(dir);
    }
};

void BM_Save10KB(benchmark::State& state) {
    TempStore t;
    const json::Object record = sample_record();
    const auto bytes = json::write(record).size();
    for (auto _ : state) benchmark::DoNotOptimize(t.store.save("task", record));
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["record_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Save10KB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_List1000(benchmark::State& state) {
    TempStore t;
    const json::Object record = sample_record();
    std::size_t total_bytes = 0;
    for (int i = 0; i < 1000; ++i) total_bytes += json::write(t.store.save("task", record)).size();
    for (auto _ : state) {
        auto records = t.store.list("task");
        benchmark::DoNotOptimize(records.data());
    }
    state.SetItemsProcessed(state.iterations() * 1000);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes));
}
BENCHMARK(BM_List1000)->Unit(benchmark::kMillisecond);

}  // namespace
