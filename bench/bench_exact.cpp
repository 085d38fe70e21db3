// exact_answer on 6,000-character messages (the longest a chat message may be), for
// contents chosen to be slow: nested and chained operators, huge literals, powers,
// many short candidates, keywords far from the start, invalid UTF-8.

#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "web/exact_answers.h"

namespace {

constexpr std::size_t LENGTH = 6000;  // code points

// Appends unit after head until head plus tail reaches LENGTH code points, trims to LENGTH minus
// the tail's length, then adds the tail. For example, the tail " carte de Paris" (15 code points)
// leaves 5,985 code points for the repeated part.
std::string repeat_to_length(const std::string& head, const std::string& unit, const std::string& tail = "") {
    std::string s = head;
    while (tavrel::text::length(s) + tavrel::text::length(tail) < LENGTH) s += unit;
    s = tavrel::text::prefix(s, LENGTH - tavrel::text::length(tail)) + tail;
    return s;
}

// The table is built once. Its order is the benchmark argument, so the 23 entries match
// DenseRange(0, 22), and a new entry needs that range widened.
const std::vector<std::pair<std::string, std::string>>& messages() {
    // In nested_200_then_chain, the 6,000-character "1+1+…" chain ending in 200 ')' and a 1 loses
    // its first 200 characters. Then 200 '(' take their place, so the message is still 6,000 long
    // and still starts with 1.
    static const std::vector<std::pair<std::string, std::string>> all = {
        {"chain_of_plus", repeat_to_length("1", "+1")},
        {"chain_of_mixed", repeat_to_length("7", "*3-2//5%9+1/4-")},
        {"nested_parentheses", std::string(2999, '(') + "1" + std::string(3000, ')')},
        {"nested_200_then_chain",
         std::string(200, '(') + repeat_to_length("", "1+", std::string(200, ')') + "1").substr(200)},
        {"unary_signs", repeat_to_length("", "-", "1")},
        {"power_tower", repeat_to_length("", "2**", "2")},
        {"huge_literals", repeat_to_length("", "9", "")},
        {"huge_product", std::string(2999, '9') + "*" + std::string(3000, '9')},
        {"huge_floordiv", std::string(4000, '7') + "//" + std::string(1998, '3')},
        {"huge_power", std::string(5990, '9') + "**1000"},
        {"huge_true_division", std::string(3500, '8') + "/" + std::string(2499, '3')},
        {"round_huge", "round(" + std::string(5988, '9') + ",-3000)"},
        {"many_candidates", repeat_to_length("", "1 a ")},
        {"spaced_digits", repeat_to_length("", "1 ")},
        {"french_text", repeat_to_length("", "Bonjour, j’ai commandé 12 cartons à 3,5 € l’unité. ")},
        {"map_keyword_at_end", repeat_to_length("", "bonjour ", " carte de Paris")},
        {"map_keywords_everywhere", repeat_to_length("", "carte de ")},
        {"time_keyword_at_end", repeat_to_length("", "é", " quelle heure")},
        {"invalid_utf8", repeat_to_length("", "\xff\xfe")},
        {"nested_functions", repeat_to_length("", "sqrt(")},
        {"sine_of_huge_float", repeat_to_length("sin(" + std::string(300, '9') + ".5)", " ")},
        {"tangent_chain", repeat_to_length("tan(", "1.25+", "1)")},
        {"fractional_power", repeat_to_length("", " ", "1.0000001**999.5")},
    };
    return all;
}

void BM_ExactAnswer(benchmark::State& state) {
    const auto& [name, message] = messages()[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(name);
    // A fixed local time is passed instead of the clock, so results do not change with when the
    // benchmark runs.
    const tavrel::web::LocalTime now{2026, 2, 3, 9, 5, 0, 60};
    bool answered = false;
    for (auto _ : state) {
        const auto answer = tavrel::web::exact_answer(message, "Laval", now);
        // Keeps only the last iteration's outcome; every iteration gets the same input.
        answered = answer.has_value();
        benchmark::DoNotOptimize(answer);
    }
    state.counters["answered"] = answered ? 1 : 0;
    // Reports the message's real length in code points. Some entries built from byte counts are
    // not exactly 6,000; huge_power is 5,990 + 6 = 5,996.
    state.counters["characters"] = static_cast<double>(tavrel::text::length(message));
}
BENCHMARK(BM_ExactAnswer)->DenseRange(0, 22)->Unit(benchmark::kMicrosecond);

}  // namespace
