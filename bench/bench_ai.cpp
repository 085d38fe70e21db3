// Local AI client costs: building the chat request with every context at its limit
// and a 200-message history, and reading a streamed answer of 10,000 short NDJSON
// lines from the test engine running as a separate process, so that the process
// CPU time measured is the client's alone.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "ai/assistant.h"
#include "base/process.h"

namespace {

using namespace tavrel;

std::string repeat(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// Arg(0) leaves web_context empty and Arg(1) fills it, so comparing the two runs shows the cost of
// that context alone.
void BM_ResponsePayloadAtEveryLimit(benchmark::State& state) {
    const json::Object domain{
        {"name", "Plomberie et chauffage"},
        {"notes", repeat("Note métier é ", 400)},
        {"document_context", repeat("Extrait de document — ", 400)},
        {"learned_context", repeat("Tâche apprise ", 300)},
        {"web_context", state.range(0) ? repeat("[1] Source web « x » ", 400) : std::string()},
        {"account_context", json::Object{{"id", "a1"}, {"name", "Zoé"}, {"company", "Zoé SARL"}}},
        {"system_context", json::Object{{"date_heure_locale", "mardi 15 décembre 2026, 09:00"}, {"localisation", "Lyon"}}},
    };
    json::Array messages;
    // Two hundred messages alternate user (even i) and assistant (odd i). Each text is 12 copies
    // of a numbered phrase.
    for (int i = 0; i < 200; ++i)
        messages.push_back(json::Object{{"role", i % 2 ? "assistant" : "user"},
                                        {"text", repeat("Question ou réponse numéro " + std::to_string(i) + " ", 12)}});
    for (auto _ : state) {
        json::Object payload = ai::response_payload(ai::MODEL, domain, messages);
        benchmark::DoNotOptimize(payload);
    }
}
BENCHMARK(BM_ResponsePayloadAtEveryLimit)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

constexpr int LINES = 10000;

// The test engine program, serving 10,000 pieces per chat answer on a free port.
class EngineProcess {
public:
    EngineProcess() {
        // The port is the steady clock's tick count reduced into the range 20000–39999.
        port_ = 20000 + static_cast<int>(std::chrono::steady_clock::now().time_since_epoch().count() % 20000);
        json::Array pieces;
        // Each piece is the 4-byte text "mot ", so a full answer is 4 × 10,000 = 40,000 bytes, the
        // length the streaming benchmark checks.
        for (int i = 0; i < LINES; ++i) pieces.push_back("mot ");
        process::Options options;
        options.program = TAVREL_FAKE_ENGINE;
        options.arguments = {"serve"};
        // The two variables are set on a copy of this process's environment, so only the child
        // receives them.
        options.environment = process::current_environment();
        process::set_variable(*options.environment, "OLLAMA_HOST", "127.0.0.1:" + std::to_string(port_));
        process::set_variable(
            *options.environment, "FAKE_ENGINE_SCRIPT",
            json::write(json::Object{{"models", json::Array{ai::FAST_MODEL}}, {"chat", json::Object{{"pieces", pieces}}}}));
        child_.emplace(process::start(options));
        // The same port is also written into this process's own environment, after the child has
        // been started.
        setenv("TAVREL_ENGINE_PORT", std::to_string(port_).c_str(), 1);
        // Waits at most 100 × 50 ms = 5 s for the model to be reported ready, then continues
        // whether it is ready or not.
        for (int i = 0; i < 100 && !ai::model_ready(ai::FAST_MODEL); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~EngineProcess() { child_->end_tree(); }

private:
    int port_;
    // This is an optional so that the Child can be created in the constructor body once its
    // options are built. The destructor ends the child's whole process tree.
    std::optional<process::Child> child_;
};

void BM_StreamTenThousandLines(benchmark::State& state) {
    // Because it is static, the engine starts on the first call only and is shared by every later
    // run. Its destructor runs at program exit.
    static EngineProcess engine;
    const json::Array question{json::Object{{"role", "user"}, {"text", "Bonjour"}}};
    std::size_t received = 0;
    for (auto _ : state) {
        ai::AssistantClient client(json::Object{{"model", ai::FAST_MODEL}});
        // The callback only adds up piece sizes, so the consumer adds almost nothing to the
        // client's own work.
        const ai::Answer answer = client.stream({}, question, [&](const std::string& piece) { received += piece.size(); });
        if (answer.text.size() != 4u * LINES) state.SkipWithError("short answer");
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * LINES);
    // The counter is iterations × 10,000 lines as a rate over the measured CPU time, then
    // inverted, which gives CPU time per line.
    state.counters["client_cpu_us_per_line"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * LINES, benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
        benchmark::Counter::OneK::kIs1000);
    benchmark::DoNotOptimize(received);
}
// Process CPU time covers every thread of this program and none of the engine's, because the
// engine runs in its own process.
BENCHMARK(BM_StreamTenThousandLines)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace
