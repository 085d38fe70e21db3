#include <gtest/gtest.h>

#include "base/text.h"
#include "web/page_reader.h"
#include "web/search_links.h"
#include "web/text_page.h"

namespace tavrel::web {
namespace {

TEST(TextPage, HiddenElementsLineBreaksAndReferences) {
    struct Case {
        const char* html;
        const char* text;  // after tidy_lines
    } cases[] = {
        {"<p>Un</p><p>Deux</p>", "Un\nDeux"},
        {"a<br>b<br/>c<li>d</li><h1>e</h1><h2>f</h2><div>g</div><span>h</span>", "a\nb\nc\nd\ne\nf\ng h"},
        {"<script>alert('x')</script><style>p{}</style><body><noscript>Activez <b>JS</b></noscript>Visible", "Visible"},
        // A stray closing tag of a hidden element does not hide later text.
        {"</script></style>Avant<script>cache</script>Après", "Avant Après"},
        {"Caf&eacute; &amp; th&#233; &lt;b&gt; &#x1F600;", "Café & thé <b> 😀"},
        {"<!-- commentaire --><p>Texte</p>", "Texte"},
        {"<svg><style>x{}</style><text>dessin</text></svg>", "dessin"},
        {"<p>  espaces   autour  </p>\n\n\n<p>\t</p>", "espaces   autour"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(tidy_lines(html_to_text(c.html)), c.text) << c.html;
    // Pieces are joined with single spaces before the lines are tidied.
    EXPECT_EQ(html_to_text("<b>a</b><i>b</i>"), "a b");
}

TEST(TextPage, HostilePagesAreBounded) {
    // Far deeper than any stack would allow a recursive walk.
    std::string deep;
    for (int i = 0; i < 200000; ++i) deep += "<div>";
    deep += "fond";
    EXPECT_EQ(tidy_lines(html_to_text(deep)), "fond");
    // In svg or math, elements that HTML closes by itself nest; and svg's style
    // element holds markup, not raw text.
    for (const char* opening : {"<svg><g>", "<math><style>"}) {
        std::string foreign = std::string("<p>avant</p>") + opening;
        for (int i = 0; i < 100000; ++i) foreign += "<tr><td>";
        foreign += "dessin";
        // Text inside a style element stays hidden, in foreign content too.
        EXPECT_EQ(tidy_lines(html_to_text(foreign)),
                  std::string_view(opening) == "<svg><g>" ? "avant dessin" : "avant");
    }
    std::string bad = "<p>\xFF\xFE ok \xC3</p>";
    EXPECT_EQ(tidy_lines(html_to_text(bad)), "\xEF\xBF\xBD\xEF\xBF\xBD ok \xEF\xBF\xBD");
}

// Large pages are parsed in two steps when their first part holds enough text; the
// result must be the one-step result either way.
TEST(PageText, LargePagesGiveTheTextOfTheWholeParse) {
    std::string dense = "<html><body>";
    for (int i = 0; dense.size() < 1'500'000; ++i)
        dense += "<p>Ligne " + std::to_string(i) + " : du texte &amp; des <b>mots</b> accentués é è.</p>\n";
    std::string sparse = "<html><head><script>" + std::string(1'000'000, 'x') + "</script></head><body>" + dense;
    for (const std::string* page : {&dense, &sparse}) {
        const std::string whole = tavrel::text::prefix(tidy_lines(html_to_text(*page)), MAX_PAGE_TEXT);
        EXPECT_EQ(page_text("text/html", *page), whole);
        EXPECT_EQ(tavrel::text::length(whole), MAX_PAGE_TEXT);
    }
    EXPECT_EQ(page_text("text/plain", "  a \n\n b "), "a\nb");
}

TEST(TidyLines, SplitsLikePythonSplitlines) {
    EXPECT_EQ(tidy_lines("a\r\nb\rc\vd\fe\x1c"
                         "f\u0085g\u2028h\u2029i"),
              "a\nb\nc\nd\ne\nf\ng\nh\ni");
    EXPECT_EQ(tidy_lines("\u00a0\u3000 mot \u2003\n  \n"), "mot");
}

TEST(ResultLinks, UnwrapsRedirectFormsAndDropsEngineHosts) {
    const std::string page =
        "<a href=\"/url?q=https://www.canada.ca/fr/sante.html&amp;sa=U&amp;ved=x\">Santé Canada — guide</a>"
        "<a href='//duckduckgo.com/l/?uddg=https%3A%2F%2Fsite.test%2Fa%3Fb%3D1%26c%3D2&amp;rut=abc'>Site <b>test</b> "
        "article</a>"
        "<a href=\"/url?url=https://other.test/x&q=\">Autre forme d’URL</a>"
        "<a href=\"https://www.google.com/preferences\">Préférences Google</a>"
        "<a href=\"https://maps.google.ca/x\">Cartes Google Canada</a>"
        "<a href=\"https://m.youtube.com/watch?v=1\">Vidéo sur YouTube</a>"
        "<a href=\"http://plain.test/\">Lien non chiffré ici</a>"
        "<a href=\"/search?q=suite\">Page suivante des résultats</a>"
        "<a href=\"https://court.test/\">Court</a>"
        "<a href=\"https://googleusercontent.com.site.test/\">Hôte qui ressemble seulement</a>"
        "<a>sans adresse du tout</a>";
    const auto links = html_result_links(page);
    ASSERT_EQ(links.size(), 4u);
    EXPECT_EQ(links[0].url, "https://www.canada.ca/fr/sante.html");
    EXPECT_EQ(links[0].title, "Santé Canada — guide");
    EXPECT_EQ(links[1].url, "https://site.test/a?b=1&c=2");
    EXPECT_EQ(links[1].title, "Site test article");  // the pieces as found, white space included
    EXPECT_EQ(links[2].url, "https://other.test/x");
    EXPECT_EQ(links[3].url, "https://googleusercontent.com.site.test/");
    // The short title is dropped by the HTML engines' rule, not by the parser.
    GoogleLinks parser;
    replay_html(page, parser);
    EXPECT_EQ(parser.links().size(), 5u);
}

TEST(ResultLinks, BingRss) {
    const std::string rss =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss version=\"2.0\"><channel><title>Bing</title>"
        "<link>https://www.bing.com/</link>"
        "<item><title>Chauffage &amp; plinthes</title><link>https://site.test/chauffage</link></item>"
        "<item><link>https://www.bing.com/aclick?x</link></item>"
        "<item><title>Sans lien</title></item>"
        "</channel><item><title>Hors canal</title><link>https://x.test/</link></item></rss>";
    const auto links = rss_result_links(rss);
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(links[0].title, "Chauffage & plinthes");
    EXPECT_EQ(links[0].url, "https://site.test/chauffage");
    EXPECT_EQ(links[1].url, "https://www.bing.com/aclick?x");  // excluded hosts do not apply to RSS
    EXPECT_EQ(links[2].url, "");
    EXPECT_THROW(rss_result_links("<rss><channel><item>"), std::runtime_error);
    EXPECT_THROW(rss_result_links("pas du XML"), std::runtime_error);
}

TEST(UrlPieces, FormEncodingHostAndQueryValues) {
    // Expected values from Python's urllib.parse.quote_plus.
    EXPECT_EQ(form_encode("a b"), "a+b");
    EXPECT_EQ(form_encode("é/ç?&=+"), "%C3%A9%2F%C3%A7%3F%26%3D%2B");
    EXPECT_EQ(form_encode("~_.-"), "~_.-");
    EXPECT_EQ(form_encode("100 % sûr"), "100+%25+s%C3%BBr");
    EXPECT_EQ(form_encode("😀"), "%F0%9F%98%80");

    EXPECT_EQ(url_host("https://User@WWW.Example.COM:8443/x"), "www.example.com");
    EXPECT_EQ(url_host("https://[2001:DB8::1]:443/"), "2001:db8::1");
    EXPECT_EQ(url_host("https:///chemin"), "");
    EXPECT_EQ(url_host("pas une adresse"), "");

    bool found = false;
    EXPECT_EQ(query_value("/url?sa=U&q=https%3A%2F%2Fa.test%2F%C3%A9+x%zz#frag", "q", &found), "https://a.test/é x%zz");
    EXPECT_TRUE(found);
    EXPECT_EQ(query_value("/url?q=&url=b", "q", &found), "");
    EXPECT_FALSE(found);
    EXPECT_EQ(query_value("/l/?uddg=%FF", "uddg"), "\xEF\xBF\xBD");
}

}  // namespace
}  // namespace tavrel::web
