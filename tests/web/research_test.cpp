/*
 * Tests discover() and research() against a WebServer fixture that stands in for the search
 * engines' hosts and the candidate pages. discover tries Google, Bing, Brave and DuckDuckGo in
 * turn and adds a note for each engine that yields nothing relevant. research runs discovery, may
 * ask a rewrite callback for a second query and merge its results, then reads candidates in
 * parallel and ranks them. It also reports progress through a StatusCallback and stops at the
 * points where a cancel Event is tested. The ResearchTest fixture gives each test a server, a
 * reader bound to it and a list that the status callback fills.
 */
#include "web/research.h"

#include <gtest/gtest.h>

#include <atomic>

#include "base/event.h"
#include "web/sites.h"
#include "web_server.h"

namespace tavrel::web {
namespace {

using testing::WebServer;

std::string google_page(const std::vector<std::pair<std::string, std::string>>& links) {
    // The leading "next page" link is one html_result_links drops, so only the given links remain
    // as results.
    std::string html = "<html><body><a href=\"/search?q=x&start=10\">Page suivante des résultats</a>";
    for (const auto& [url, title] : links)
        html += "<div><a href=\"/url?q=" + form_encode(url) + "&sa=U\">" + title + "</a></div>";
    return html + "</body></html>";
}

std::string article(const std::string& words) {
    // Ten paragraphs repeating the words keep the page above read_page's 80-character minimum and
    // put the words into the excerpt.
    std::string body = "<html><body><h1>" + words + "</h1>";
    for (int i = 0; i < 10; ++i) body += "<p>Paragraphe " + std::to_string(i) + " sur " + words + ".</p>";
    return body + "</body></html>";
}

class ResearchTest : public ::testing::Test {
protected:
    WebServer web;
    PageReader reader{web.options()};
    std::vector<std::string> statuses;
    // Every message is appended in order, so tests can compare the whole sequence.
    StatusCallback status = [this](const std::string& s) { statuses.push_back(s); };
};

TEST_F(ResearchTest, DiscoveryFallsBackEngineByEngine) {
    // The only Google result shares no words with the query, so Google counts as giving nothing
    // relevant.
    web.page("www.google.com/search", google_page({{"https://site.test/hors-sujet", "Rien à voir avec la question"}}));
    web.page("www.bing.com/search",
             "<rss><channel><item><title>Calories d’un œuf cuit</title><link>https://site.test/oeuf</link></item>"
             "</channel></rss>",
             "application/rss+xml; charset=utf-8");
    const Discovery d = discover("calories oeuf", reader);
    EXPECT_EQ(d.engine, "Bing (repli après Google)");
    ASSERT_EQ(d.links.size(), 1u);
    EXPECT_EQ(d.links[0].url, "https://site.test/oeuf");
    EXPECT_EQ(d.notes, std::vector<std::string>{"Google : aucun résultat pertinent accessible."});
    const auto requests = web.requests();
    // Only the two engines were requested: discovery does not read candidate pages itself.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], "www.google.com/search");

    // Nothing anywhere: four notes and the fixed label. DuckDuckGo answers with the
    // wrong type, Brave not at all (404).
    web.page("www.bing.com/search", "pas du xml", "text/xml");
    web.page("lite.duckduckgo.com/lite/", "{}", "application/json");
    const Discovery none = discover("calories oeuf", reader);
    EXPECT_EQ(none.engine, "Recherche Web indisponible");
    EXPECT_TRUE(none.links.empty());
    // The notes follow the order the engines are tried in, one per engine.
    EXPECT_EQ(none.notes, (std::vector<std::string>{"Google : aucun résultat pertinent accessible.",
                                                    "Bing : aucun résultat pertinent accessible.",
                                                    "Brave : aucun résultat pertinent accessible.",
                                                    "DuckDuckGo : aucun résultat pertinent accessible."}));
}

TEST_F(ResearchTest, EnginesReceiveTheirFixedQueryKeys) {
    std::vector<std::string> targets;
    // Handlers may run on server threads, so targets is guarded by a mutex.
    std::mutex m;
    for (const char* path :
         {"www.google.com/search", "www.bing.com/search", "search.brave.com/search", "lite.duckduckgo.com/lite/"}) {
        web.route(path, [&](const httplib::Request& q, httplib::Response& r) {
            std::lock_guard lock(m);
            targets.push_back(q.target);
            // A 503 from every engine forces discovery through all four, in order.
            r.status = 503;
        });
    }
    discover("œuf à 2 €", reader);
    // The encoding gives œ as %C5%93, à as %C3%A0, € as %E2%82%AC and spaces as +. Google adds
    // gbv=1&hl=fr and Bing adds format=rss&setlang=fr-ca; Brave and DuckDuckGo receive only q.
    EXPECT_EQ(targets, (std::vector<std::string>{"/search?q=%C5%93uf+%C3%A0+2+%E2%82%AC&gbv=1&hl=fr",
                                                 "/search?q=%C5%93uf+%C3%A0+2+%E2%82%AC&format=rss&setlang=fr-ca",
                                                 "/search?q=%C5%93uf+%C3%A0+2+%E2%82%AC",
                                                 "/lite/?q=%C5%93uf+%C3%A0+2+%E2%82%AC"}));
}

TEST_F(ResearchTest, ReadsSourcesAndRanksThemByCandidateOrder) {
    web.page("www.google.com/search", google_page({{"https://site.test/a", "Calories oeuf article A"},
                                                   {"https://site.test/broken", "Calories oeuf page absente"},
                                                   {"https://www.canada.ca/oeuf", "Guide oeuf du gouvernement"},
                                                   {"https://site.test/moved", "Calories oeuf page déplacée"},
                                                   {"https://site.test/a", "Calories oeuf article A en double"},
                                                   {"https://site.test/e", "Calories oeuf cinquième"}}));
    web.page("site.test/a", article("calories oeuf A"));
    web.page("www.canada.ca/oeuf", article("calories oeuf Canada"));
    web.page("site.test/final", article("calories oeuf déplacé"));
    web.route("site.test/moved", [](const httplib::Request&, httplib::Response& r) {
        // Late, so that it arrives after the page it ties with.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        r.status = 302;
        r.set_header("Location", "/final");
    });
    int rewrites = 0;
    // The rewriter throws if called, and the count below shows it never was.
    const ResearchResult r = research(
        "Combien de calories dans un oeuf ?", nullptr, status,
        [&](const std::string&) -> std::string {
            ++rewrites;
            throw std::runtime_error("x");
        },
        reader);
    EXPECT_EQ(rewrites, 0);  // an authoritative candidate: no rewrite
    EXPECT_EQ(r.engine, "Google");
    // The question was folded into its keywords before searching.
    EXPECT_EQ(r.query, "calories oeuf");
    EXPECT_EQ(statuses,
              (std::vector<std::string>{"Recherche de sources sur le Web…", "Lecture et comparaison des sources…"}));
    // Candidates: canada (authoritative first), a, broken, moved (the duplicate and
    // the fifth are cut). The broken page is dropped; the moved one, whose final
    // address is no candidate's, takes the first candidate's place: it ties with
    // canada, which arrived first, and comes before a.
    ASSERT_EQ(r.sources.size(), 3u);
    EXPECT_EQ(r.sources[0].url, "https://www.canada.ca/oeuf");
    // The title comes from the search result, not from the page's own h1.
    EXPECT_EQ(r.sources[0].title, "Guide oeuf du gouvernement");
    EXPECT_NE(r.sources[0].excerpt.find("calories oeuf Canada"), std::string::npos);
    EXPECT_TRUE(r.sources[0].read_at.ends_with("+00:00"));
    EXPECT_EQ(r.sources[1].url, "https://site.test/final");
    EXPECT_EQ(r.sources[1].title, "Calories oeuf page déplacée");
    EXPECT_EQ(r.sources[2].url, "https://site.test/a");
    // The cut fifth candidate was never requested.
    for (const auto& request : web.requests()) EXPECT_NE(request, "site.test/e");
}

TEST_F(ResearchTest, RewriteMergesASecondDiscovery) {
    web.route("www.google.com/search", [](const httplib::Request& q, httplib::Response& r) {
        // The engine answers by query: the rewritten query finds the canada.ca page, and any other
        // query finds site.test/a.
        if (q.get_param_value("q") == "egg calories")
            r.set_content(google_page({{"https://www.canada.ca/egg", "Egg calories nutrition facts"}}), "text/html");
        else
            r.set_content(google_page({{"https://site.test/a", "Calories oeuf article"}}), "text/html");
    });
    web.page("site.test/a", article("calories oeuf"));
    web.page("www.canada.ca/egg", article("egg calories"));
    std::vector<std::string> asked;
    const ResearchResult r = research(
        "calories d’un oeuf", nullptr, status,
        [&](const std::string& q) {
            asked.push_back(q);
            return std::string("egg calories");
        },
        reader);
    // The rewriter receives the folded first query, not the question as typed.
    EXPECT_EQ(asked, std::vector<std::string>{"calories oeuf"});
    EXPECT_EQ(r.engine, "Google");
    EXPECT_EQ(r.query, "egg calories");
    ASSERT_EQ(r.sources.size(), 2u);
    EXPECT_EQ(r.sources[0].url, "https://www.canada.ca/egg");
    // The source from the rewritten search ranks ahead of the first search's source.
    EXPECT_EQ(r.sources[1].url, "https://site.test/a");
    // The rewrite status comes between the search and reading messages.
    EXPECT_EQ(statuses[1], "Reformulation de la recherche pour trouver de meilleures sources…");

    // A rewrite that finds nothing keeps the first results and adds its notes; one
    // that folds to the same query is not searched.
    statuses.clear();
    const ResearchResult same = research(
        "calories d’un oeuf", nullptr, status, [](const std::string&) { return std::string("CALORIES Œuf"); }, reader);
    EXPECT_EQ(same.query, "calories oeuf");
    EXPECT_TRUE(same.notes.empty());
    const ResearchResult nothing = research(
        "calories d’un oeuf", nullptr, status, [](const std::string&) { return std::string("zzz qqq"); }, reader);
    EXPECT_EQ(nothing.engine, "Google");
    EXPECT_EQ(nothing.query, "calories oeuf");
    EXPECT_EQ(nothing.notes.size(), 4u);
    ASSERT_EQ(nothing.sources.size(), 1u);
}

TEST_F(ResearchTest, HeatingSourceIsReadFirst) {
    web.page("www.google.com/search",
             google_page({{"https://site.test/plinthes", "Stelpro chauffage plinthes puissance"},
                          {std::string(HEATING_SOURCE), "Stelpro FAQ chauffage puissance"}}));
    web.page("site.test/plinthes", article("chauffage puissance plinthes"));
    web.page("www.stelpro.com/fr-ca/soutien/faq",
             article("Stelpro recommande 1,25 W par pied cube pour le chauffage d’une pièce"));
    const ResearchResult r =
        research("Quelle puissance pour chauffer une pièce de 200 pi² ?", nullptr, status, {}, reader);
    // A heating question replaces the folded query with HEATING_QUERY.
    EXPECT_EQ(r.query, HEATING_QUERY);
    ASSERT_EQ(r.sources.size(), 2u);
    EXPECT_EQ(r.sources[0].url, HEATING_SOURCE);
    EXPECT_EQ(r.sources[0].title, HEATING_TITLE);
    const auto answer = heating_answer("Quelle puissance pour chauffer une pièce de 200 pi² ?", r);
    ASSERT_TRUE(answer);
    // heating_answer builds its reply from the research result and the area in the question.
    EXPECT_TRUE(answer->starts_with("Pour 200 pi², compte environ 2 000 W"));
    int heating_reads = 0;
    for (const auto& q : web.requests()) heating_reads += q == "www.stelpro.com/fr-ca/soutien/faq";
    // The heating page is requested exactly once, even though it is both a fixed source and a
    // search result.
    EXPECT_EQ(heating_reads, 1);
}

// Cancellation is tested before the rewrite, after discovery, when each read starts
// and when each read ends; every read already started is waited for.
TEST_F(ResearchTest, CancellationAtEachPoint) {
    Event cancel;
    web.route("www.google.com/search", [&](const httplib::Request&, httplib::Response& r) {
        r.set_content(google_page({{"https://site.test/a", "Calories oeuf article A"},
                                   {"https://site.test/b", "Calories oeuf article B"}}),
                      "text/html");
    });
    web.page("site.test/a", article("calories oeuf"));
    web.page("site.test/b", article("calories oeuf"));

    // Set during discovery: no rewrite, no read, the label and query are kept.
    web.route("www.google.com/search", [&](const httplib::Request&, httplib::Response& r) {
        // Cancellation is set from inside the engine handler, so discovery finishes but nothing
        // after it runs.
        cancel.set();
        r.set_content(google_page({{"https://site.test/a", "Calories oeuf article A"}}), "text/html");
    });
    bool rewritten = false;
    ResearchResult r = research(
        "calories oeuf", &cancel, status,
        [&](const std::string&) {
            rewritten = true;
            return std::string("egg");
        },
        reader);
    EXPECT_FALSE(rewritten);
    EXPECT_TRUE(r.sources.empty());
    EXPECT_EQ(r.engine, "Google");
    EXPECT_EQ(r.query, "calories oeuf");

    // Set by the rewriter: discovery of the alternative still ends, then no read.
    cancel.clear();
    web.page("www.google.com/search", google_page({{"https://site.test/a", "Calories oeuf article A"}}));
    const auto before = web.requests().size();
    r = research(
        "calories oeuf", &cancel, status,
        [&](const std::string&) {
            cancel.set();
            // The empty string returned here is not searched, so the one request counted below is
            // the original Google search.
            return std::string("");
        },
        reader);
    EXPECT_TRUE(r.sources.empty());
    EXPECT_EQ(web.requests().size(), before + 1);  // the engine only

    // Set when reading begins: a read that starts after cancellation does nothing.
    cancel.clear();
    const auto before_reads = web.requests().size();
    StatusCallback cancel_on_read = [&](const std::string& s) {
        // Cancellation is set at the moment the reading status is reported, before any page is
        // requested.
        if (s == "Lecture et comparaison des sources…") cancel.set();
    };
    r = research("calories oeuf", &cancel, cancel_on_read, {}, reader);
    EXPECT_TRUE(r.sources.empty());
    // The one request is the engine's, so no page read began.
    EXPECT_EQ(web.requests().size(), before_reads + 1);

    // Set while pages are being served: their results are dropped, and research
    // returns only once every read under way has ended.
    cancel.clear();
    web.page("www.google.com/search", google_page({{"https://site.test/slow1", "Calories oeuf lent un"},
                                                   {"https://site.test/slow2", "Calories oeuf lent deux"}}));
    std::atomic<int> served{0};
    for (const char* path : {"site.test/slow1", "site.test/slow2"}) {
        web.route(path, [&](const httplib::Request&, httplib::Response& res) {
            // Each page handler sets cancellation and then takes 300 ms to answer, so reads are in
            // flight when it is set.
            cancel.set();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            res.set_content(article("calories oeuf"), "text/html");
            ++served;
        });
    }
    r = research("calories oeuf", &cancel, status, {}, reader);
    EXPECT_TRUE(r.sources.empty());
    EXPECT_GE(served.load(), 1);
    const int at_return = served.load();
    // Waiting longer than the handlers' 300 ms would reveal any read still running after research
    // returned.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(served.load(), at_return);  // no read outlived the call
}

TEST_F(ResearchTest, ReadsRunInParallelFourAtMost) {
    std::vector<std::pair<std::string, std::string>> links;
    for (int i = 0; i < 6; ++i)
        links.push_back({"https://site.test/p" + std::to_string(i), "Calories oeuf page " + std::to_string(i)});
    web.page("www.google.com/search", google_page(links));
    std::atomic<int> running{0}, most{0};
    for (int i = 0; i < 6; ++i) {
        web.route("site.test/p" + std::to_string(i), [&](const httplib::Request&, httplib::Response& res) {
            // running counts handlers active at once; the compare-exchange loop raises most to the
            // highest count seen without losing concurrent updates.
            const int now = ++running;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            // The 300 ms pause makes the reads overlap, so the peak reflects the concurrency
            // limit.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            res.set_content(article("calories oeuf"), "text/html");
            --running;
        });
    }
    const ResearchResult r = research("calories oeuf", nullptr, status, {}, reader);
    // Six links are found, but the result keeps three sources.
    EXPECT_EQ(r.sources.size(), 3u);
    EXPECT_EQ(most.load(), 4);
    // Ranking follows candidate order, so p0 comes first even though the reads finish in no fixed
    // order.
    EXPECT_EQ(r.sources[0].url, "https://site.test/p0");
}

}  // namespace
}  // namespace tavrel::web
