// Item store throughput: saving 10 KB records and listing a kind of 1,000 of them.
// Listing parses every stored body, on the hot path of nearly every feature.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#ifdef __linux__
#include <unistd.h>
#endif

#include "base/ids.h"
#include "store/store.h"
#include "store/workspace.h"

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

// The reader behind list(): our correctly rounding parser (Arg 0) against Boost's own
// parser (Arg 1), which rounds some floats wrongly, on the same 1,000 bodies, each
// into a listing's arena.
void BM_Parse1000Bodies(benchmark::State& state) {
    const bool boost_own = state.range(0) == 1;
    json::Object record = sample_record();
    std::vector<std::string> bodies;
    std::size_t total_bytes = 0;
    for (int i = 0; i < 1000; ++i) {
        record["elapsed"] = 0.1 * i + 1.0 / 3.0;
        bodies.push_back(json::write(record));
        total_bytes += bodies.back().size();
    }
    for (auto _ : state) {
        const auto arena = json::make_arena();
        for (const auto& body : bodies) {
            json::Value v = boost_own ? boost::json::parse(body, arena) : json::parse(body, arena);
            benchmark::DoNotOptimize(v);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total_bytes));
}
BENCHMARK(BM_Parse1000Bodies)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

#ifdef __linux__
double resident_megabytes() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}
#else
double resident_megabytes() {
    return 0.0;
}
#endif

// One conversation kept by the chat, receiving 2,000 messages and saved after each.
// Arg 0 is what the workspace does (conversation() hands out a copy on the default
// heap); Arg 1 keeps the record where the listing made it, in the listing's arena,
// where every save's copy and every longer message list is allocated anew.
void BM_ConversationOf2000Messages(benchmark::State& state) {
    const bool keep_in_arena = state.range(0) == 1;
    double growth = 0.0, record_kb = 0.0;
    for (auto _ : state) {
        TempStore t;
        store::conversation(t.store, "d1");  // created, then found by listing below
        const double before = resident_megabytes();
        auto listed = t.store.list("conversation");
        json::Object conv = keep_in_arena ? std::move(listed.front()) : store::conversation(t.store, "d1");
        listed.clear();
        for (int i = 0; i < 2000; ++i) {
            conv["messages"].as_array().push_back(json::Object{
                {"role", i % 2 ? "assistant" : "user"},
                {"content",
                 "Où se trouve la pièce XB-" + std::to_string(i) + " ? Elle est rangée en allée 4, étagère B."},
                {"created_at", "2026-12-15T08:00:00.123456+00:00"}});
            t.store.save("conversation", conv);
        }
        growth = resident_megabytes() - before;
        record_kb = static_cast<double>(json::write(conv).size()) / 1024.0;
    }
    state.counters["rss_growth_MB"] = growth;
    state.counters["record_KB"] = record_kb;
}
BENCHMARK(BM_ConversationOf2000Messages)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
