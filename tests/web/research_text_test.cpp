/*
 * Checks the pure text rules behind web research, using French user messages. Each test calls one
 * rule directly with literal input: deciding whether to research, building the search query,
 * judging sites, filtering search links, cutting page excerpts, the fixed heating-power answer,
 * the numbered source context and the final cleanup of answer text. No server or network is
 * involved. Table rows stream their input into failure output so a failing row names itself.
 */
#include <gtest/gtest.h>

#include "base/text.h"
#include "web/research.h"
#include "web/sites.h"

namespace tavrel::web {
namespace {

// Messages about secrets (password, token, API key), greetings, thanks and questions about the
// assistant itself stay local, while time, place and topic questions are researched. Rows sharing
// a text show the second argument's effect: a summary request is not researched when it is true
// and is researched when it is false, unless the message explicitly asks to search the web.
TEST(ShouldResearch, Rules) {
    struct Case {
        const char* text;
        // Passed as the second argument of should_research.
        bool documents;
        bool expected;
    } cases[] = {
        {"Cherche sur Google mon mot de passe", false, false},
        {"Quel est le TOKEN d’accès ?", false, false},
        {"Ma clé API est-elle valide ?", false, false},
        {"Bonjour Tavrel !", false, false},
        {"merci beaucoup", false, false},
        {"qui es-tu ?", false, false},
        {"Salut, ça va ? Merci encore", false, true},  // "ca va merci encore" is not one greeting chain
        {"ok merci", false, true},
        {"Bonjour assistant, ça va", false, false},
        {"Présente-toi", false, false},
        {"Quelle heure est-il à Tokyo ?", false, true},
        {"Pourquoi", false, false},
        {"internet", false, true},
        {"web", false, true},
        {"résume le document", true, false},
        {"résume le document", false, true},
        {"cherche sur le web un résumé du document", true, true},
        {"Analyse mon fichier de ventes", false, false},
        {"Cherche sur internet mon fichier", false, true},
        {"Traduis ce paragraphe en anglais", false, false},
        {"  Résume ce texte pour moi", false, false},
        {"Traduis sur le web la page", false, true},
        {"Les recettes du Québec", false, true},
        {"Nous aimons l’œuvre d’art", false, true},
    };
    // Streaming c.text makes a failing row print its own message.
    for (const auto& c : cases) EXPECT_EQ(should_research(c.text, c.documents), c.expected) << c.text;
}

// The e-mail address and the URL disappear entirely rather than being split into words, accents
// are folded (É to e), and stop words such as à, au, de, et and du are dropped.
TEST(QueryFor, PersonalDetailsNeverReachTheQuery) {
    EXPECT_EQ(query_for("Écris à jean.dupont@exemple.ca au sujet de https://intranet.exemple.ca/x?id=4 et du prix"),
              "ecris sujet prix");
    // œ folds to oe, and the number 50 and the one-letter unit g stay while dans, de and un are
    // dropped.
    EXPECT_EQ(query_for("Combien de calories dans un œuf de 50 g ?"), "calories oeuf 50 g");
    // A heating-power question with an area is replaced as a whole by the fixed HEATING_QUERY
    // constant rather than built word by word.
    EXPECT_EQ(query_for("Quelle puissance pour chauffer 200 pi² ?"), HEATING_QUERY);
    // The decimal 12.5, m² with its superscript and the underscore in coût_total stay inside
    // single tokens, folding still applies (coût to cout), and the colon and dash act only as
    // separators.
    EXPECT_EQ(query_for("Surface : 12.5 m² — coût_total"), "surface 12.5 m² cout_total");
    // Only stop words: the text itself (not folded), cut to 200 characters.
    EXPECT_EQ(query_for("Pourquoi ? Comment ?"), "Pourquoi ? Comment ?");
    EXPECT_EQ(query_for(std::string(300, 'x')).size(), 250u);
    // The address a@b is removed before the stop-word fallback applies, so the fallback text is
    // the message without it: one leftover space plus 199 question marks, 200 characters in all.
    EXPECT_EQ(query_for("a@b " + std::string(300, '?')), " " + std::string(199, '?'));
}

// The negative rows show that a domain must match whole labels (notcanada.ca fails), that a known
// name must end the host and not begin it (canada.ca.evil.test fails), that gov as a subdomain is
// not enough, that a URL inside the query string does not count, and that text that is not a URL
// is refused.
TEST(Sites, AuthoritativeAndHeating) {
    for (const char* url :
         {"https://www.nasa.gov/x", "https://mit.edu/", "https://www.canada.ca/fr.html", "https://inspection.gc.ca/",
          "https://www.service-public.gouv.fr/", "https://stelpro.com/", "https://www.who.int/fr"})
        EXPECT_TRUE(authoritative(url)) << url;
    for (const char* url : {"https://notcanada.ca/", "https://canada.ca.evil.test/", "https://gov.example.com/",
                            "https://example.com/?u=https://www.canada.ca", "pas une adresse"})
        EXPECT_FALSE(authoritative(url)) << url;
    // Matching ignores case and knows both French and English heating words.
    EXPECT_TRUE(heating("Ma PLINTHE électrique"));
    EXPECT_TRUE(heating("baseboard heating power"));
    // préchauffage contains chauffage yet is refused, so matching is not a plain substring search.
    EXPECT_FALSE(heating("préchauffage du four"));
}

// A non-authoritative link must hold both keywords of a two-keyword query, while an authoritative
// one passes with one. Plain HTTP links and a URL already seen are dropped, and keywords count in
// the URL as well as the title, since rows a to d carry them only in their paths.
TEST(FilterResults, KeywordCountsDependOnAuthority) {
    const std::vector<SearchLink> results = {
        {"https://blog.test/oeufs", "Tout sur les œufs"},                // one keyword, not authoritative
        {"https://blog.test/calories-oeuf", "Calories d’un œuf"},        // two keywords
        {"https://www.canada.ca/aliments", "Guide alimentaire oeuf"},    // one keyword, authoritative
        {"http://plain.test/calories-oeuf", "Calories œuf"},             // not HTTPS
        {"https://blog.test/calories-oeuf", "Calories d’un œuf (bis)"},  // seen already
        {"https://a.test/calories-oeuf", "1"},
        {"https://b.test/calories-oeuf", "2"},
        {"https://c.test/calories-oeuf", "3"},
        {"https://d.test/calories-oeuf", "4"},
    };
    const auto kept = filter_results(results, "calories oeuf");
    // Six links qualify (canada, blog, a, b, c, d); the authoritative link is placed first and the
    // list stops at five, so d.test is cut after c.test.
    ASSERT_EQ(kept.size(), 5u);
    EXPECT_EQ(kept[0].url, "https://www.canada.ca/aliments");
    EXPECT_EQ(kept[1].url, "https://blog.test/calories-oeuf");
    EXPECT_EQ(kept[1].title, "Calories d’un œuf");
    EXPECT_EQ(kept[4].url, "https://c.test/calories-oeuf");
    // A single keyword accepts a non-authoritative link that holds it once.
    EXPECT_EQ(filter_results(results, "oeufs").front().url, "https://blog.test/oeufs");
    // Short words are not keywords.
    EXPECT_TRUE(filter_results({{"https://x.test/", "de la"}}, "de la").size() == 1);
}

// The page holds 550 a's, then 550 b's followed by the only sentence with a query word (plinthe)
// at offset 1100, then c's. Both [550, 1250) and [1100, 1800) contain the sentence; the expected
// start shows the earlier block leads the excerpt.
TEST(Excerpt, BestBlocksFirst) {
    std::string page(550, 'a');
    page += std::string(550, 'b') + "Une plinthe de 1500 W pour 1,25 W par pied cube";
    page += std::string(1000, 'c');
    // Blocks start every 550 characters: [0, 700), [550, 1250), [1100, 1800)...
    const std::string e = excerpt(page, "puissance chauffage plinthe");
    EXPECT_TRUE(e.starts_with(std::string(550, 'b') + "Une plinthe")) << e.substr(0, 80);
    // The default excerpt size is bounded, measured with tavrel::text::length.
    EXPECT_LE(tavrel::text::length(e), 1700u);
    // Text shorter than a block comes back unchanged and empty stays empty; the third argument
    // caps the result, here at 10.
    EXPECT_EQ(excerpt("court", "x"), "court");
    EXPECT_EQ(excerpt("", "x"), "");
    EXPECT_EQ(excerpt(std::string(5000, 'z'), "x", 10), std::string(10, 'z'));
}

// Builds a source shaped like the read heating-guideline page: the HEATING_SOURCE URL, the
// HEATING_TITLE title, an excerpt that by default states the 1,25 W per cubic foot figure, and a
// fixed read time.
WebSource heating_source(std::string excerpt_text = "Stelpro recommande 1,25 W par pied cube.") {
    return {std::string(HEATING_SOURCE), std::string(HEATING_TITLE), std::move(excerpt_text),
            "2026-01-01T00:00:00+00:00"};
}

// Without a stated ceiling, 8 feet is assumed: 200 × 8 × 1.25 = 2 000 W, written with a space
// between thousands and a decimal comma, and the reply ends by asking to confirm the ceiling
// height.
TEST(HeatingAnswer, FixedRule) {
    ResearchResult read;
    read.sources = {heating_source()};
    const auto answer = heating_answer("Quelle puissance faut-il pour chauffer une pièce de 200 pi² ?", read);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer,
              "Pour 200 pi², compte environ 2 000 W de chauffage au total, en estimation préliminaire avec un plafond "
              "de 8 pieds.\n\nCalcul : 200 pi² × 8 pi × 1,25 W/pi³ = 2 000 W. Stelpro donne ce repère pour des "
              "besoins standards ; ce n’est pas un calcul détaillé des pertes de chaleur. [1]\n\nCette puissance "
              "totale peut être répartie entre plusieurs plinthes. L’isolation, les fenêtres, les murs extérieurs et "
              "le climat peuvent changer le besoin. Le circuit et le thermostat doivent aussi être dimensionnés pour "
              "la charge.\n\nTon plafond fait bien 8 pieds ? La pièce est-elle bien isolée, et combien a-t-elle de "
              "fenêtres ou de murs extérieurs ?");
    // With a 10-foot ceiling, 200 × 10 × 1.25 = 2 500 W, and the question about ceiling height is
    // dropped, leaving only the insulation question.
    const auto tall = heating_answer("Puissance de chauffage pour 200 pi2 avec un plafond de 10 pieds", read);
    ASSERT_TRUE(tall);
    EXPECT_TRUE(
        tall->starts_with("Pour 200 pi², compte environ 2 500 W de chauffage au total, en estimation "
                          "préliminaire avec un plafond de 10 pieds."));
    EXPECT_TRUE(
        tall->ends_with("\n\nLa pièce est-elle bien isolée, et combien a-t-elle de fenêtres ou de murs "
                        "extérieurs ?"));
    // Traced: 12.5 × 8 × 1.25 = 125 W, with 12.5 written with a point; 1500 × 9.5 × 1.25 = 17
    // 812.5, shown as 17 812; 300 × 7 × 1.25 = 2 625 W. There is no answer for an area or ceiling
    // too large, a zero area, no power word, no heating word or no area.
    struct Case {
        const char* question;
        const char* start;  // nullptr: no answer
    } cases[] = {
        {"Chauffer 12,5 pieds carrés, quelle puissance ?", "Pour 12.5 pi², compte environ 125 W"},
        // 17 812.5 rounds to even, as Python formats it.
        {"heating watts for 1500 sq. ft, hauteur de 9.5 pi", "Pour 1500 pi², compte environ 17 812 W"},
        {"Chauffage nécessaire pour 300 square feet, plafond : 7 pieds", "Pour 300 pi², compte environ 2 625 W"},
        {"Puissance de chauffage pour 100000 pi²", nullptr},
        {"Puissance de chauffage pour 200 pi², plafond de 100 pieds", nullptr},
        {"Puissance de chauffage pour 0 pi²", nullptr},
        {"Une plinthe pour 200 pi² ?", nullptr},                    // no word about power
        {"Quelle puissance pour 200 pi² ?", nullptr},               // not about heating
        {"Puissance de chauffage pour une grande pièce", nullptr},  // no area
    };
    for (const auto& c : cases) {
        const auto a = heating_answer(c.question, read);
        if (c.start == nullptr) {
            EXPECT_FALSE(a) << c.question;
        } else {
            ASSERT_TRUE(a) << c.question;
            EXPECT_TRUE(a->starts_with(c.start)) << *a;
        }
    }
    // The heating page must have been read, with the guideline in its excerpt.
    ResearchResult other;
    // A source with another URL is refused even though its excerpt holds the figure, and the right
    // page without the figure is refused as well.
    other.sources = {{"https://site.test/", "x", "1,25 W", "t"}};
    EXPECT_FALSE(heating_answer("Puissance de chauffage pour 200 pi²", other));
    ResearchResult vague;
    vague.sources = {heating_source("Stelpro fabrique des plinthes.")};
    EXPECT_FALSE(heating_answer("Puissance de chauffage pour 200 pi²", vague));
}

// Each source gets its number, title, URL, read time and excerpt, with a blank line between
// sources. The 6000-character excerpt pushes the text past the limit, so the whole string is cut
// to exactly 4500.
TEST(Context, NumberedSourcesCutAt4500) {
    ResearchResult r;
    r.sources = {{"https://a.test/", "A", "texte a", "t1"}, {"https://b.test/", "B", std::string(6000, 'b'), "t2"}};
    const std::string c = context(r);
    EXPECT_TRUE(
        c.starts_with("SOURCE [1] A\nURL : https://a.test/\nConsultée : t1\ntexte a\n\nSOURCE [2] B\n"
                      "URL : https://b.test/\nConsultée : t2\nbbb"));
    EXPECT_EQ(tavrel::text::length(c), 4500u);
}

// Three sources were read, so [4] is removed while [1] to [3] stay. A line holding an unread bare
// URL is dropped, a bare read URL stays even with a trailing parenthesis, and a Markdown link
// keeps its link only when it points to a read page over HTTPS; otherwise only its label remains.
TEST(CleanAnswer, OnlyReadSourcesAndValidCitations) {
    const std::vector<WebSource> sources = {
        {"https://a.test/page/", "A", "", ""}, {"https://b.test/x", "B", "", ""}, {"https://c.test/", "C", "", ""}};
    EXPECT_EQ(clean_answer("Voir [1] et [4], [2][3].\nLien : https://evil.test/x\n"
                           "Lu : https://a.test/page).\n[A](https://a.test/page) et [Autre](https://evil.test/y/) "
                           "et [B](http://b.test/x)\n",
                           sources),
              "Voir [1] et , [2][3].\nLu : https://a.test/page).\n[A](https://a.test/page) et Autre et B");
    // Lines opening a sources, references or bibliography heading are removed, whatever the
    // spacing before the colon. With no sources every citation goes, leaving "Réponse .", and the
    // result is trimmed.
    EXPECT_EQ(clean_answer("  Réponse [1].\nSources : [1] site\n  Références: x\nbibliographie  :\nFin [2]  ", {}),
              "Réponse .\nFin");
    // A line starting with Source that is not a sources heading stays; only its citation is
    // removed.
    EXPECT_EQ(clean_answer("Source de chaleur : le soleil [1]", {}), "Source de chaleur : le soleil");
    // A URL written in angle brackets, or matching a read source apart from a trailing slash, is
    // kept.
    EXPECT_EQ(clean_answer("Voir <https://b.test/x> et https://b.test/x/.", sources),
              "Voir <https://b.test/x> et https://b.test/x/.");
}

}  // namespace
}  // namespace tavrel::web
