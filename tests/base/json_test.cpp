/*
 * Checks the JSON module through its public calls: shortest round-trip number text and the refusal
 * of non-finite numbers, byte-exact sorted and insertion-order writing, escapes caught at every
 * byte offset, streamed writing that leaves out chosen top-level members, key order by code point,
 * French parse errors, typed field readers, value equality, and arena-backed values shared across
 * threads. Values come from parse and go back out through write or the typed readers, and no test
 * depends on another.
 */
#include "base/json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/refusal.h"

namespace tavrel::json {
namespace {

// Each case pairs a double with the shortest text that reads back to it: whole numbers keep ".0",
// exponents carry a sign and at least two digits, and exponent form begins between 0.0001 and
// 1e-05 on the small side and between 9999999999999998.0 and 1e+16 on the large side.
TEST(Json, FormatsFloatsInShortestRoundTripForm) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {2.0, "2.0"},
        {0.1, "0.1"},
        {1e-05, "1e-05"},
        {0.0001, "0.0001"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {9999999999999998.0, "9999999999999998.0"},
        {123.456, "123.456"},
        {-0.0, "-0.0"},
        {1e100, "1e+100"},
        {1.2e-7, "1.2e-07"},
        {0.30000000000000004, "0.30000000000000004"},
        {-3.5, "-3.5"},
        {5e-324, "5e-324"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_double(c.value), c.text);
    // No reader takes these back: refused before any text is written.
    for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                       std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_THROW(format_double(bad), Refusal);
        // The value sits inside an Array here, so write refuses it too, not only format_double.
        EXPECT_THROW(write(Array{1, bad}), Refusal);
    }
}

TEST(Json, CanonicalFormsAreByteExact) {
    const Value v =
        parse(R"({"b": [1, 2.0, 1e-5, true, null], "a": "é\"\\\n\u0001\t", "A": {"z": 1, "é": 2, "e": 3}})");
    // Keys at both levels are sorted by code point, so "A" comes before "a" and "é" comes after
    // "z", and 1e-5 comes back as 1e-05; FINGERPRINT keeps a space after each comma and colon,
    // while COMPACT_SORTED uses the same order with no spaces.
    EXPECT_EQ(write(v, FINGERPRINT),
              R"({"A": {"e": 3, "z": 1, "é": 2}, "a": "é\"\\\n\u0001\t", "b": [1, 2.0, 1e-05, true, null]})");
    EXPECT_EQ(write(v, COMPACT_SORTED),
              R"({"A":{"e":3,"z":1,"é":2},"a":"é\"\\\n\u0001\t","b":[1,2.0,1e-05,true,null]})");
    // The readable form keeps insertion order.
    EXPECT_EQ(write(v), R"({"b": [1, 2.0, 1e-05, true, null], "a": "é\"\\\n\u0001\t", "A": {"z": 1, "é": 2, "e": 3}})");
}

// Strings are scanned eight bytes at a time: every character that needs an escape
// must be caught at every offset, next to plain ASCII and to UTF-8.
TEST(Json, EscapesAreFoundAtEveryOffset) {
    const std::pair<std::string, std::string> specials[] = {
        {"\"", "\\\""},      {"\\", "\\\\"},   {"\n", "\\n"}, {std::string(1, '\0'), "\\u0000"},
        {"\x1f", "\\u001f"}, {"\x7f", "\x7f"}, {"é", "é"},    {" ", " "},
    };
    for (const auto& [special, escaped] : specials) {
        for (std::size_t length = 1; length <= 20; ++length) {
            // Lengths up to 20 cover three eight-byte words; with length 10 and at 8, the special
            // is the first byte of the second word, after eight 'a's and before one 'b'.
            for (std::size_t at = 0; at < length; ++at) {
                const std::string before(at, 'a'), after(length - at - 1, 'b');
                std::string out;
                append_string(out, before + special + after);
                EXPECT_EQ(out, "\"" + before + escaped + after + "\"") << length << " " << at;
            }
        }
    }
}

// The callback receives the text in pieces, and joined they must equal a one-shot FINGERPRINT
// write of the record without its top-level "schema_version".
TEST(Json, StreamedTextEqualsTheWholeTextLessTheOmittedMembers) {
    Array events;
    for (int i = 0; i < 5000; ++i)
        events.push_back(Object{{"elapsed", i * 0.5}, {"title", "Fenêtre n° " + std::to_string(i)}});
    Object record{{"schema_version", 1},
                  {"events", events},
                  {"name", "é"},
                  {"nested", Object{{"schema_version", 2}, {"kept", true}}}};
    std::string streamed;
    int pieces = 0;
    write_streamed(record, FINGERPRINT,
                   [&](std::string_view piece) {
                       streamed += piece;
                       ++pieces;
                   },
                   {"schema_version"});
    record.erase("schema_version");  // only the outermost member goes
    EXPECT_EQ(streamed, write(record, FINGERPRINT));
    EXPECT_NE(streamed.find(R"("nested": {"kept": true, "schema_version": 2})"), std::string::npos);
    EXPECT_GT(pieces, 1);  // about 300 KB never held whole
}

TEST(Json, KeysSortByCodePointNotByUtf16) {
    // U+FF21 sorts before U+1F600 by code point, after it in UTF-16 units.
    const Value v = parse(R"({"😀": 1, "Ａ": 2})");
    EXPECT_EQ(write(v, COMPACT_SORTED), R"({"Ａ":2,"😀":1})");
}

// The inputs are an unclosed object, a missing value, empty text, a trailing comma, and a 0xFF
// byte inside a string, which is not valid UTF-8.
TEST(Json, ParseFailureIsAClearSentence) {
    for (const char* bad : {"{", "{\"a\": }", "", "[1,]", "{\"a\": \"\xFF\"}"}) {
        try {
            parse(bad);
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error& e) {
            // Any std::runtime_error or derived type is accepted, as long as its message holds the
            // French phrase.
            EXPECT_NE(std::string(e.what()).find("Le texte JSON est illisible"), std::string::npos);
        }
    }
}

TEST(Json, TypedFieldsRefuseWrongTypes) {
    const Object o = parse(R"({"t": "x", "n": 3, "f": 1.5, "b": true, "l": [1], "o": {}, "z": null})").as_object();
    EXPECT_EQ(text(o, "t"), "x");
    EXPECT_EQ(text(o, "missing", "défaut"), "défaut");
    EXPECT_EQ(text(o, "z", "défaut"), "défaut");
    EXPECT_EQ(integer(o, "n"), 3);
    // number reads the integer 3 as 3.0, while integer refuses 1.5 further down instead of
    // truncating it.
    EXPECT_EQ(number(o, "n"), 3.0);
    EXPECT_EQ(number(o, "f"), 1.5);
    EXPECT_TRUE(boolean(o, "b"));
    EXPECT_EQ(array(o, "l")->size(), 1u);
    EXPECT_EQ(array(o, "missing"), nullptr);
    EXPECT_NE(object(o, "o"), nullptr);

    EXPECT_EQ(text_view(o, "t"), "x");
    EXPECT_EQ(present(o, "z"), nullptr);  // null reads as absent
    EXPECT_EQ(present(o, "missing"), nullptr);
    EXPECT_NE(present(o, "t"), nullptr);

    EXPECT_THROW(text(o, "n"), Refusal);
    EXPECT_THROW(text_view(o, "b"), Refusal);
    EXPECT_THROW(integer(o, "f"), Refusal);
    EXPECT_THROW(boolean(o, "n"), Refusal);
    EXPECT_THROW(array(o, "o"), Refusal);
    try {
        text(o, "l");
        FAIL();
    } catch (const Refusal& e) {
        EXPECT_STREQ(e.what(), "Le champ « l » doit être un texte.");
    }
    try {
        // The fourth argument replaces the refusal message; the default 0 is not returned, because
        // the field exists with the wrong type.
        integer(o, "t", 0, "Saisie enregistrée introuvable.");
        FAIL();
    } catch (const Refusal& e) {
        EXPECT_STREQ(e.what(), "Saisie enregistrée introuvable.");
    }
}

TEST(Json, EqualityTreatsNumbersByValueAndMissingAsEqual) {
    const Value a = parse(R"({"hwnd": 5, "rect": [0, 0, 10, 10], "title": "x"})");
    // b reorders a's keys and writes 10 as 10.0 yet is equal; c differs from a in a single array
    // element.
    const Value b = parse(R"({"title": "x", "rect": [0, 0, 10.0, 10], "hwnd": 5})");
    const Value c = parse(R"({"title": "x", "rect": [0, 0, 10, 11], "hwnd": 5})");
    EXPECT_TRUE(equal(&a, &b));
    EXPECT_FALSE(equal(&a, &c));
    EXPECT_TRUE(equal(nullptr, nullptr));
    EXPECT_FALSE(equal(&a, nullptr));
}

TEST(Json, ArenaValuesOutliveTheirListAndGrowFromSeveralThreads) {
    std::vector<Object> records;
    {
        // Every record is parsed into this one arena, whose local handle goes out of scope before
        // any record is read.
        const auto arena = make_arena();
        for (int i = 0; i < 200; ++i)
            records.push_back(
                json::parse(R"({"id": ")" + std::to_string(i) + R"(", "steps": [{"text": "Référence AB-12"}]})", arena)
                    .as_object());
    }  // the records keep the arena alive
    // Copies keep their source's storage; several threads growing them at once must
    // not corrupt it.
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&records, t] {
            // Thread t takes indexes t, t + 4, t + 8 and so on, so no two threads touch the same
            // record, although all the copies draw on the one arena.
            for (std::size_t i = t; i < records.size(); i += 4) {
                Object copy = records[i];
                copy["note"] = std::string(300, 'x');    // beyond any small-string buffer
                copy["big"] = std::string(100000, 'y');  // larger than one arena block
                records[i] = std::move(copy);
            }
        });
    for (auto& w : workers) w.join();
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].at("id").as_string(), std::to_string(i));
        EXPECT_EQ(records[i].at("note").as_string().size(), 300u);
        EXPECT_EQ(records[i].at("big").as_string().size(), 100000u);
        EXPECT_EQ(write(records[i].at("steps")), R"([{"text": "Référence AB-12"}])");
    }
}

}  // namespace
}  // namespace tavrel::json
