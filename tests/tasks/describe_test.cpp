/*
 * Parameterized tests of describe, which turns a step object into a one-line French label, and of
 * quoted_text, which quotes typed text in the form of Python's repr(). Each case carries a name,
 * used for gtest's test name and printed by PrintTo, so a failure points to the case. A last test
 * checks that fields of the wrong JSON type make describe throw Refusal.
 */
#include "tasks/describe.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

#include "base/refusal.h"

namespace tavrel::tasks {
namespace {

struct DescribeCase {
    const char* name;
    json::Object step;
    std::string expected;
};

// gtest finds this through the parameter's namespace and prints the case name instead of a raw
// byte dump.
void PrintTo(const DescribeCase& c, std::ostream* out) {
    *out << c.name;
}

class DescribeTest : public ::testing::TestWithParam<DescribeCase> {};

TEST_P(DescribeTest, Describes) {
    EXPECT_EQ(describe(GetParam().step), GetParam().expected);
}

// Builds a "text" step, which describe labels as "Saisir " followed by quoted_text of the text.
json::Object typed(std::string text) {
    return json::Object{{"kind", "text"}, {"text", std::move(text)}};
}

// A count of 0 leaves click_count out, so the cases cover the absent field as well as explicit
// counts.
json::Object click(const char* button, std::int64_t x, std::int64_t y, std::int64_t count) {
    json::Object step{{"kind", "click"}, {"button", button}, {"x", x}, {"y", y}};
    if (count > 0) step["click_count"] = count;
    return step;
}

// A launch label prefers application, then path, then "application". Clicks with no count or a
// count of 1 read alike, while 2 gives "Double-clic". Scroll shows only delta and ignores x and y.
// Keys are joined with "+" as numbers. Case names become test names, so they must stay unique and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Kinds, DescribeTest,
    ::testing::Values(
        DescribeCase{
            "launch", {{"kind", "launch"}, {"application", "Bloc-notes"}, {"path", "C:\\n.exe"}}, "Ouvrir Bloc-notes"},
        DescribeCase{"launch_by_path",
                     {{"kind", "launch"}, {"path", "C:\\Windows\\notepad.exe"}},
                     "Ouvrir C:\\Windows\\notepad.exe"},
        DescribeCase{"launch_unnamed", {{"kind", "launch"}}, "Ouvrir application"},
        DescribeCase{"click", click("gauche", 640, 212, 0), "Clic gauche à (640, 212)"},
        DescribeCase{"single_click_count", click("droit", -5, 10, 1), "Clic droit à (-5, 10)"},
        DescribeCase{"double_click", click("gauche", 640, 212, 2), "Double-clic gauche à (640, 212)"},
        DescribeCase{"scroll_up", {{"kind", "scroll"}, {"delta", 120}, {"x", 1}, {"y", 2}}, "Défilement : 120"},
        DescribeCase{"scroll_down", {{"kind", "scroll"}, {"delta", -240}}, "Défilement : -240"},
        DescribeCase{"chord", {{"kind", "key"}, {"keys", json::Array{162, 67}}}, "Raccourci/touche : 162+67"},
        DescribeCase{"single_key", {{"kind", "key"}, {"keys", json::Array{13}}}, "Raccourci/touche : 13"},
        DescribeCase{"text", typed("Bonjour"), "Saisir 'Bonjour'"}),
    [](const auto& info) { return std::string(info.param.name); });

struct QuoteCase {
    const char* name;
    std::string text;
    std::string expected;  // as Python's repr() writes it
};

void PrintTo(const QuoteCase& c, std::ostream* out) {
    *out << c.name;
}

class QuotedTest : public ::testing::TestWithParam<QuoteCase> {};

// Also checks that describe uses quoted_text for text steps.
TEST_P(QuotedTest, MatchesPythonRepr) {
    EXPECT_EQ(quoted_text(GetParam().text), GetParam().expected);
    EXPECT_EQ(describe(typed(GetParam().text)), "Saisir " + GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, QuotedTest,
    ::testing::Values(QuoteCase{"plain", "Bonjour", "'Bonjour'"}, QuoteCase{"empty", "", "''"},
                      QuoteCase{"apostrophe_only", "l'offre", "\"l'offre\""},
                      QuoteCase{"both_quotes", "il a dit \"l'offre\"", "'il a dit \"l\\'offre\"'"},
                      QuoteCase{"double_quote_only", "a\"b", "'a\"b'"},
                      QuoteCase{"backslash", "C:\\temp", "'C:\\\\temp'"},
                      QuoteCase{"backslash_in_double_quotes", "l'a\\b", "\"l'a\\\\b\""},
                      QuoteCase{"named_escapes", "a\tb\nc\rd", "'a\\tb\\nc\\rd'"},
                      QuoteCase{"ascii_controls", std::string("\x00\x1f\x7f", 3), "'\\x00\\x1f\\x7f'"},
                      QuoteCase{"latin1_invisibles", "\u0085\u00a0\u00ad", "'\\x85\\xa0\\xad'"},
                      QuoteCase{"separators_and_format", "\u200b\u2028\u2029\u3000", "'\\u200b\\u2028\\u2029\\u3000'"},
                      QuoteCase{"byte_order_mark", "\ufeff", "'\\ufeff'"},
                      QuoteCase{"private_use", "\ue000\U000f0000", "'\\ue000\\U000f0000'"},
                      QuoteCase{"unassigned", "\u0378", "'\\u0378'"},
                      QuoteCase{"astral_format", "\U000e0001", "'\\U000e0001'"},
                      QuoteCase{"last_code_point", "\U0010ffff", "'\\U0010ffff'"},
                      QuoteCase{"printable_non_ascii", "😀 Élise ñ", "'😀 Élise ñ'"},
                      QuoteCase{"combining_mark", "\u0301e", "'\u0301e'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DescribeRefusalTest, FieldsOfTheWrongTypeAreRefused) {
    // Each step has exactly one field of the wrong type: kind a number, text a number, x a string,
    // delta an array, keys a string, a string inside keys, and application an object.
    const json::Object cases[] = {
        {{"kind", 4}},
        {{"kind", "text"}, {"text", 12}},
        {{"kind", "click"}, {"button", "gauche"}, {"x", "640"}, {"y", 1}},
        {{"kind", "scroll"}, {"delta", json::Array{}}},
        {{"kind", "key"}, {"keys", "162+67"}},
        {{"kind", "key"}, {"keys", json::Array{162, "C"}}},
        {{"kind", "launch"}, {"application", json::Object{}}},
    };
    for (const json::Object& step : cases) {
        // json::write prints the failing step, since the loop gives no other clue to which case
        // failed.
        EXPECT_THROW(describe(step), Refusal) << json::write(step);
    }
}

}  // namespace
}  // namespace tavrel::tasks
