// Folding and the reference search over 1 MB of mixed French text.

#include <benchmark/benchmark.h>

#include "base/text.h"

namespace {

// Repeats a four-sentence paragraph of accented French, typographic apostrophes, a percent sign
// and reference-like codes until the text reaches 1 MiB (1 << 20 = 1,048,576 bytes); the loop
// stops at the first append that reaches that size, so the text overshoots by less than one
// paragraph.
std::string french_megabyte() {
    const std::string paragraph =
        "Le fournisseur a livré 12 cartons de la référence AB-1234 à l’entrepôt de Lyon. "
        "Élodie vérifie la facture n° FAC-2026-0042 et prépare la commande CD-77 pour jeudi. "
        "Les prix ont augmenté de 3,5 % depuis l’été ; quelle mauvaise nouvelle ! "
        "Ça coûte cher, mais la qualité des câbles H07V-K reste très appréciée. ";
    std::string text;
    while (text.size() < (1u << 20)) text += paragraph;
    return text;
}

void BM_Fold(benchmark::State& state) {
    const std::string text = french_megabyte();
    for (auto _ : state) benchmark::DoNotOptimize(tavrel::text::fold(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Fold)->Unit(benchmark::kMillisecond);

void BM_References(benchmark::State& state) {
    const std::string text = french_megabyte();
    std::size_t found = 0;
    for (auto _ : state) {
        // Every iteration searches the same text, so the count kept from the last iteration is the
        // count of each one.
        const auto refs = tavrel::text::references(text);
        found = refs.size();
        benchmark::DoNotOptimize(refs.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["references"] = static_cast<double>(found);
}
BENCHMARK(BM_References)->Unit(benchmark::kMillisecond);

}  // namespace
