/*
 * Tests how the page is built. `assemble_page` fills the stylesheet, script and start-page
 * placeholders of an index text. `hashed_page` turns the inline style and script bodies into
 * hashes and a content security policy. `load_page` reads index.html, style.css, app.js and an
 * optional icon from a folder. The parameterized cases follow the placeholder substitution order,
 * and the other tests compare exact outputs or the parts of the policy that matter.
 */
#include "app/page.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace tavrel::app {
namespace {

// One row per case: `name` becomes the test's suffix, the next four fields are passed to
// `assemble_page`, and `expected` is the exact result.
struct AssemblyCase {
    const char* name;
    const char* index;
    const char* style;
    const char* script;
    const char* start_page;
    const char* expected;
};

class PageAssembly : public ::testing::TestWithParam<AssemblyCase> {};

// The cases show that the start page is replaced last, including inside the inserted style and
// script, and always as a quoted JSON string: Assistant becomes "Assistant".
TEST_P(PageAssembly, ReplacesPlaceholdersInOrder) {
    const auto& c = GetParam();
    EXPECT_EQ(assemble_page(c.index, c.style, c.script, c.start_page), c.expected);
}

// Each instance is named from its `name` field, so names must be unique and valid as test-name
// characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageAssembly,
    ::testing::Values(AssemblyCase{"default_page", "<style>/*__STYLE__*/</style><script>/*__SCRIPT__*/</script>", "a{}",
                                   "go(__START_PAGE__);", "Assistant",
                                   "<style>a{}</style><script>go(\"Assistant\");</script>"},
                      AssemblyCase{"every_occurrence", "/*__STYLE__*/|/*__STYLE__*/|/*__SCRIPT__*/|/*__SCRIPT__*/", "S",
                                   "J", "Assistant", "S|S|J|J"},
                      // The script is put in after the stylesheet, so a script placeholder written in the
                      // stylesheet receives the script, while a style placeholder in the script stays.
                      AssemblyCase{"order_style_then_script", "/*__STYLE__*/ /*__SCRIPT__*/", "x/*__SCRIPT__*/x",
                                   "y/*__STYLE__*/y", "Assistant", "xy/*__STYLE__*/yx y/*__STYLE__*/y"},
                      AssemblyCase{"start_page_in_inserted_texts", "__START_PAGE__ /*__STYLE__*/ /*__SCRIPT__*/",
                                   "/*__START_PAGE__*/", "let p = __START_PAGE__;", "Assistant",
                                   "\"Assistant\" /*\"Assistant\"*/ let p = \"Assistant\";"},
                      // A JSON string literal: quotes and backslashes escaped, non-ASCII as itself.
                      AssemblyCase{"start_page_json_literal", "p=__START_PAGE__", "", "", "Tâches \"à\\faire\"",
                                   "p=\"Tâches \\\"à\\\\faire\\\"\""},
                      AssemblyCase{"no_placeholders", "<p>rien</p>", "S", "J", "Assistant", "<p>rien</p>"}),
    [](const auto& info) { return std::string(info.param.name); });

// The element with src and the `<scripted>` element give no hash, while the uppercase STYLE tag
// with an attribute does; the two inline scripts share one body, and one script hash is expected.
TEST(PageHashes, HashesExactlyTheInlineElements) {
    // Expected values from `printf '…' | openssl dgst -sha256 -binary | base64`.
    const Page page = hashed_page(
        "<html><head><STYLE media=\"all\">body{color:red}</STYLE>"
        "<script src=\"x.js\"></script></head>"
        "<body><scripted></scripted><script>console.log(1);</script>"
        "<script type=\"module\">console.log(1);</script></body></html>");
    // ASSERT stops the test here, so the policy checks below never run on wrong hashes.
    ASSERT_EQ(page.script_hashes, std::vector<std::string>{"'sha256-NcFG924SlHfGQGG8hFEeEJDz1NgFlxPmZj3Us1sfdkI='"});
    ASSERT_EQ(page.style_hashes, std::vector<std::string>{"'sha256-FcQqt3aNlV7AZnGV4zkQRVeCeJOxbMPnQSx258L803E='"});
    const std::string policy = page.content_security_policy();
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos);
    EXPECT_NE(policy.find("script-src 'sha256-NcFG924SlHfGQGG8hFEeEJDz1NgFlxPmZj3Us1sfdkI='; "), std::string::npos);
    EXPECT_NE(policy.find("style-src 'sha256-FcQqt3aNlV7AZnGV4zkQRVeCeJOxbMPnQSx258L803E='; "), std::string::npos);
    EXPECT_NE(policy.find("connect-src 'self'"), std::string::npos);
    EXPECT_NE(policy.find("img-src 'self' data:"), std::string::npos);
    // The policy may hold neither an 'unsafe-' keyword nor any http source.
    EXPECT_EQ(policy.find("unsafe"), std::string::npos);
    EXPECT_EQ(policy.find("http"), std::string::npos);
}

// With no inline script at all, script-src falls back to 'none' rather than an empty list.
TEST(PageHashes, PageWithoutInlineElementsAllowsNoScript) {
    const Page page = hashed_page("<p>texte</p>");
    EXPECT_NE(page.content_security_policy().find("script-src 'none'"), std::string::npos);
}

// Binary mode writes the text byte for byte, with no newline translation.
void write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(LoadPage, ReadsTheUiFolderAndAddsTheIconToTheHead) {
    testing::TempDir ui;
    write(ui.path() / "index.html", "<head><style>/*__STYLE__*/</style></head><script>/*__SCRIPT__*/</script>");
    write(ui.path() / "style.css", "p{}");
    write(ui.path() / "app.js", "start(__START_PAGE__);");
    Page page = load_page(ui.path());
    // Without a start-page argument, `load_page` uses "Assistant".
    EXPECT_EQ(page.html, "<head><style>p{}</style></head><script>start(\"Assistant\");</script>");

    // The length-4 constructor keeps the NUL bytes. Those four bytes encode as AAABAA==, and the
    // icon link is placed just before </head>.
    write(ui.path() / "tavrel.ico", std::string("\0\0\1\0", 4));
    page = load_page(ui.path(), "Tâches");
    EXPECT_EQ(page.html,
              "<head><style>p{}</style><link rel=\"icon\" href=\"data:image/x-icon;base64,AAABAA==\"></head>"
              "<script>start(\"Tâches\");</script>");
    // The single inline script gives one hash, and it is computed on the assembled page.
    EXPECT_EQ(page.script_hashes.size(), 1u);
}

TEST(LoadPage, MissingFileIsNamed) {
    testing::TempDir ui;
    write(ui.path() / "index.html", "x");
    write(ui.path() / "style.css", "");
    try {
        load_page(ui.path());
        FAIL() << "app.js is missing";
    } catch (const std::runtime_error& error) {
        // The error text must name the missing file, here app.js, since index.html and style.css
        // exist.
        EXPECT_NE(std::string(error.what()).find("app.js"), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace tavrel::app
