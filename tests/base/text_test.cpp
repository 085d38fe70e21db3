#include "base/text.h"

#include <gtest/gtest.h>

namespace tavrel::text {
namespace {

TEST(Fold, LowersDecomposesAndDropsMarks) {
    const struct {
        const char* input;
        const char* folded;
    } cases[] = {
        {"Éléphant", "elephant"},
        {"ÇA CRÉE", "ca cree"},
        {"œuvre Æ", "œuvre æ"},         // ligatures are not decomposed
        {"e\xCC\x81t\xC3\xA9", "ete"},  // a combining accent already apart
        {"İstanbul", "istanbul"},       // İ lowers to i + dot above, whose mark then goes
        {"ΟΔΟΣ", "οδος"},               // final sigma
        {"Straße", "straße"},
        {"日本語 ABC", "日本語 abc"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(fold(c.input), c.folded) << c.input;
}

TEST(Text, CountsAndCutsInCodePoints) {
    const std::string s = "Été → ok";  // 8 code points, 12 bytes
    EXPECT_EQ(length(s), 8u);
    EXPECT_EQ(prefix(s, 3), "Été");
    EXPECT_EQ(prefix(s, 100), s);
    EXPECT_EQ(suffix(s, 4), "→ ok");
    EXPECT_EQ(suffix(s, 0), "");
    EXPECT_EQ(length("\xF0\x9F\x98\x80"), 1u);  // one emoji outside the BMP
}

TEST(Text, TrimsUnicodeWhiteSpace) {
    EXPECT_EQ(trim("\t\u00A0 Bonjour\u2003monde \u3000\n"), "Bonjour\u2003monde");
    EXPECT_EQ(trim(" \u00A0 "), "");
    // The zero-width space is not white space.
    EXPECT_EQ(trim("\u200Bx"), "\u200Bx");
}

TEST(Text, CaseMappingsAreFull) {
    EXPECT_EQ(lower("ÉCOLE Ÿ"), "école ÿ");
    EXPECT_EQ(upper("straße ﬁn é"), "STRASSE FIN É");
    EXPECT_EQ(upper("donnee_1"), "DONNEE_1");
}

TEST(Text, InvalidUtf8IsReplacedNeverFatal) {
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"a\xFF"
         "b",
         "a\uFFFD"
         "b"},
        {"\xC3", "\uFFFD"},                                // truncated sequence
        {"\xC0\xAF", "\uFFFD\uFFFD"},                      // overlong '/'
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"ok é", "ok é"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(valid(c.input), c.expected);
        EXPECT_EQ(is_valid(c.input), c.input == c.expected);
        EXPECT_EQ(length(c.input), length(c.expected));
    }
    EXPECT_EQ(fold("\xFF"
                   "É"),
              "\uFFFD"
              "e");
    EXPECT_EQ(references("\xFF AB12"), std::vector<std::string>{"AB12"});
}

TEST(Text, Utf16RoundTrip) {
    const std::string s = "Écran 1 → 😀";
    EXPECT_EQ(from_u16(to_u16(s)), s);
    EXPECT_EQ(to_u16("😀").size(), 2u);
    EXPECT_EQ(from_u16(std::u16string(1, char16_t(0xD800))), "\uFFFD");
}

TEST(References, FindsProductCodesBetweenUnicodeWordBoundaries) {
    using V = std::vector<std::string>;
    const struct {
        const char* input;
        V expected;
    } cases[] = {
        {"AB-123, x25 et 4K", {"AB-123", "x25", "4K"}},
        {"2024 ABC", {}},
        {"éAB12", {}},  // no word boundary after an accented letter
        {"AB12é", {}},
        {"Réf AB-123 et CD-45.", {"AB-123", "CD-45"}},
        {"commande_77 ok", {"commande_77"}},
        {"-AB12", {"AB12"}},  // the token starts with a letter or digit
        {"A1", {"A1"}},
        {"A", {}},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCD1", {}},  // 41 characters
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABC1", {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABC1"}},
        {"lot-AB x-9", {"x-9"}},  // the run from the token's start must hold a digit
    };
    for (const auto& c : cases) EXPECT_EQ(references(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace tavrel::text
