// Discovery over the search engines and the parallel reading of the sources.

#include "web/research.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "base/event.h"
#include "web/sites.h"

namespace tavrel::web {
namespace {

struct Engine {
    std::string_view label;
    std::string_view address;
    std::string_view extra_keys;  // after q=…, already encoded
    std::vector<std::string> types;
    bool rss;
};

const std::vector<Engine>& engines() {
    static const std::vector<Engine> list = {
        {"Google", GOOGLE_SEARCH, "&gbv=1&hl=fr", {"text/html"}, false},
        {"Bing", BING_SEARCH, "&format=rss&setlang=fr-ca", {"xml", "rss"}, true},
        {"Brave", BRAVE_SEARCH, "", {"text/html"}, false},
        {"DuckDuckGo", DUCKDUCKGO_LITE, "", {"text/html"}, false},
    };
    return list;
}

bool cancelled(const Event* cancel) {
    return cancel != nullptr && cancel->is_set();
}

void authoritative_first(std::vector<SearchLink>& links) {
    std::stable_partition(links.begin(), links.end(), [](const SearchLink& l) { return authoritative(l.url); });
}

}  // namespace

// Asks each engine in the order of engines() and returns at the first one whose filtered links are
// not empty. Any exception from fetching or parsing only moves on to the next engine. If no engine
// gives links, the result has no links, the "unavailable" engine text and one note per engine.
Discovery discover(const std::string& query, const PageReader& reader) {
    Discovery out;
    for (const Engine& engine : engines()) {
        try {
            const std::string url =
                std::string(engine.address) + "?q=" + form_encode(query) + std::string(engine.extra_keys);
            const FetchedPage page = reader.fetch_public(url, engine.types);
            const std::vector<SearchLink> links =
                filter_results(engine.rss ? rss_result_links(page.text) : html_result_links(page.text), query);
            if (!links.empty()) {
                out.engine = std::string(engine.label);
                if (engine.label != "Google") out.engine += " (repli après Google)";
                out.links = links;
                return out;
            }
        } catch (const std::exception&) {
            // An engine that cannot be reached or read is only a note: the next one is asked.
        }
        // Reached both after an exception and after an empty filter result. A successful engine
        // returns above, so every note names an engine that gave nothing.
        out.notes.push_back(std::string(engine.label) + " : aucun résultat pertinent accessible.");
    }
    out.engine = "Recherche Web indisponible";
    return out;
}

ResearchResult research(const std::string& question, const Event* cancel, const StatusCallback& status,
                        const QueryRewriter& query_rewriter, const PageReader& reader) {
    auto report = [&](const std::string& text) {
        if (status) status(text);
    };
    ResearchResult result;
    result.query = query_for(question);
    report("Recherche de sources sur le Web…");
    Discovery first = discover(result.query, reader);
    result.engine = first.engine;
    result.notes = first.notes;
    std::vector<SearchLink> candidates = first.links;

    const bool any_authoritative =
        std::any_of(candidates.begin(), candidates.end(), [](const SearchLink& l) { return authoritative(l.url); });
    // The rewrite is tried only when the first links hold no authoritative one, and that includes
    // an empty list.
    if (!any_authoritative && query_rewriter && !cancelled(cancel)) {
        report("Reformulation de la recherche pour trouver de meilleures sources…");
        try {
            const std::string alternative = query_rewriter(result.query);
            // Comparing folded forms keeps a rewrite that differs only in case or accents from
            // running the same search twice.
            if (!alternative.empty() && web_fold(alternative) != web_fold(result.query)) {
                Discovery second = discover(alternative, reader);
                result.notes.insert(result.notes.end(), second.notes.begin(), second.notes.end());
                // The second search's links come first, then the first ones, and authoritative
                // links then move ahead of both. The alternative becomes the query used for
                // excerpts. When the second search finds nothing, only its notes are kept.
                if (!second.links.empty()) {
                    result.engine =
                        first.engine == second.engine ? second.engine : first.engine + " + " + second.engine;
                    std::vector<SearchLink> merged = std::move(second.links);
                    merged.insert(merged.end(), candidates.begin(), candidates.end());
                    authoritative_first(merged);
                    candidates = std::move(merged);
                    result.query = alternative;
                }
            }
        } catch (const std::exception&) {
            // The rewrite is a second chance only; the first results stand.
        }
    }
    if (cancelled(cancel)) return result;

    // Inserting the heating source at the front means the de-duplication below always keeps it
    // among the four.
    if (heating(question))
        candidates.insert(candidates.begin(), {std::string(HEATING_SOURCE), std::string(HEATING_TITLE)});
    {
        // Keeps the first occurrence of each exact URL, in candidate order, and stops at four.
        std::vector<SearchLink> unique;
        std::unordered_set<std::string> seen;
        for (auto& c : candidates) {
            if (unique.size() == 4) break;
            if (seen.insert(c.url).second) unique.push_back(std::move(c));
        }
        candidates = std::move(unique);
    }

    report("Lecture et comparaison des sources…");
    // Adding the query lets the rewritten query's keywords also score passages in excerpt.
    const std::string excerpt_question = question + " " + result.query;
    // One worker per candidate (at most 4). Results come back through a queue as each
    // read ends; every worker is joined before returning, cancelled or not, so no
    // read outlives the call.
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::optional<WebSource>> finished;
    std::vector<std::thread> workers;
    workers.reserve(candidates.size());
    // Each worker calls this once, with nullopt on failure or cancellation, so the gathering loop
    // can count exactly one arrival per worker.
    auto finish = [&](std::optional<WebSource> source) {
        std::lock_guard lock(mutex);
        finished.push_back(std::move(source));
        arrived.notify_one();
    };
    for (const SearchLink& candidate : candidates) {
        try {
            // The candidate is copied into the worker and everything else is captured by
            // reference. This holds only because every worker is joined below, before these locals
            // end.
            workers.emplace_back([&, candidate] {
                std::optional<WebSource> source;
                try {
                    if (!cancelled(cancel)) {
                        const std::string page = reader.read_page(candidate.url);
                        const Provenance p = provenance(page);
                        if (!cancelled(cancel))
                            source = WebSource{p.url, candidate.title, excerpt(page, excerpt_question), p.read_at};
                    }
                } catch (...) {
                    // A page that cannot be read is dropped without a word.
                }
                finish(std::move(source));
            });
        } catch (const std::system_error&) {
            // workers.size() counts only the threads that started, so the gathering loop waits for
            // just those.
            break;  // no thread to be had: the reads already started still count
        }
    }
    std::vector<WebSource> sources;
    // Sources arrive in completion order, not candidate order, which is why they are sorted
    // afterwards. Cancellation does not shorten the wait: a late result is only discarded.
    for (std::size_t gathered = 0; gathered < workers.size(); ++gathered) {
        std::unique_lock lock(mutex);
        arrived.wait(lock, [&] { return !finished.empty(); });
        std::optional<WebSource> source = std::move(finished.front());
        finished.pop_front();
        lock.unlock();
        if (source && !cancelled(cancel)) sources.push_back(std::move(*source));
    }
    // Every worker has already called finish by this point, so each join only waits for its thread
    // to return.
    for (auto& worker : workers) worker.join();

    // Ranks by the pair (not the heating source, position in candidates), so the heating source
    // comes first and the rest follow candidate order. A final URL that matches no candidate keeps
    // position 0.
    auto rank = [&](const WebSource& s) {
        std::size_t position = 0;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (candidates[i].url == s.url) {
                position = i;
                break;
            }
        }
        return std::pair{s.url != HEATING_SOURCE, position};
    };
    std::stable_sort(sources.begin(), sources.end(),
                     [&](const WebSource& a, const WebSource& b) { return rank(a) < rank(b); });
    if (sources.size() > 3) sources.resize(3);
    result.sources = std::move(sources);
    return result;
}

}  // namespace tavrel::web
