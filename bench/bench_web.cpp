// The page reader's work once a body has arrived (HTML to text, tidy lines, the
// 80 000-character cut), on a 2 MB article-like page and on hostile ones; and the
// research steps that run on every page read.

#include <benchmark/benchmark.h>

#include "web/page_reader.h"
#include "web/research.h"
#include "web/search_links.h"
#include "web/text_page.h"

namespace {

constexpr std::size_t TWO_MB = 2'000'000;

// Navigation, nested layout blocks, inline markup, references, scripts and styles,
// as a news or documentation page has them.
std::string article_page() {
    std::string html =
        "<!DOCTYPE html><html lang=fr><head><meta charset=utf-8><title>Chauffage électrique</title>"
        "<style>body{font:14px sans-serif}.nav a{color:#333}</style>"
        "<script>window.dataLayer=[];function gtag(){dataLayer.push(arguments)}</script></head><body>"
        "<nav class=nav><ul><li><a href=/>Accueil</a><li><a href=/produits>Produits</a></ul></nav><main>";
    const std::string block =
        "<section class=\"card\"><div class=row><div class=\"col col-8\"><h2>Plinthes &amp; convecteurs</h2>"
        "<p>Une plinthe électrique de <strong>1&nbsp;500&nbsp;W</strong> chauffe environ 150&nbsp;pi² avec un "
        "plafond de 8&nbsp;pieds. Le repère est de <em>1,25&nbsp;W</em> par pied cube ; l’isolation, les fenêtres "
        "et le climat changent le besoin.</p><ul><li>Thermostat électronique</li><li>Installation par un maître "
        "électricien</li></ul><p>Consultez <a href=\"https://www.example.com/guide?x=1&amp;y=2\">le guide</a> "
        "pour les détails.<br>Dernière mise à jour : 2026.</p></div><div class=col-4><script>track('card')</script>"
        "<noscript><img src=pixel.gif></noscript><span class=badge>Nouveau</span></div></div></section>\n";
    while (html.size() + block.size() < TWO_MB - 20) html += block;
    return html + "</main></body></html>";
}

void BM_ReadPageText_Article2MB(benchmark::State& state) {
    const std::string html = article_page();
    for (auto _ : state) benchmark::DoNotOptimize(tavrel::web::page_text("text/html; charset=utf-8", html));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_ReadPageText_Article2MB)->Unit(benchmark::kMillisecond);

// Hostile shapes: nesting as deep as 2 MB allows, unclosed formatting elements,
// and a page that is one long text run.
void BM_ReadPageText_Hostile(benchmark::State& state) {
    std::string html;
    switch (state.range(0)) {
        case 0:
            while (html.size() < TWO_MB) html += "<div>";
            break;
        case 1:
            while (html.size() < TWO_MB) html += "<b><i>x";
            break;
        case 2:
            while (html.size() < TWO_MB) html += "<table><tr><td>";
            break;
        case 3: html.assign(TWO_MB, 'a'); break;
    }
    for (auto _ : state) benchmark::DoNotOptimize(tavrel::web::page_text("text/html", html));
    state.SetLabel(std::array{"nested div", "unclosed b/i", "nested tables", "one text run"}[state.range(0)]);
}
BENCHMARK(BM_ReadPageText_Hostile)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_Excerpt_80000(benchmark::State& state) {
    const std::string text = tavrel::web::page_text("text/html", article_page());
    for (auto _ : state)
        benchmark::DoNotOptimize(tavrel::web::excerpt(text, "Quelle puissance pour chauffer 200 pi² ?"));
}
BENCHMARK(BM_Excerpt_80000)->Unit(benchmark::kMillisecond);

void BM_ResultLinks(benchmark::State& state) {
    std::string html = "<html><body>";
    for (int i = 0; i < 100; ++i)
        html += "<div class=g><a href=\"/url?q=https://site" + std::to_string(i) +
                ".test/page%3Fa%3D1&amp;sa=U\"><h3>Résultat numéro " + std::to_string(i) +
                " sur le chauffage</h3></a><span>Extrait du résultat…</span></div>";
    html += "</body></html>";
    for (auto _ : state) benchmark::DoNotOptimize(tavrel::web::html_result_links(html));
}
BENCHMARK(BM_ResultLinks)->Unit(benchmark::kMicrosecond);

}  // namespace
