// Numbers read from JSON keep the value of their text, and the writers give back text
// that reads as the same value: the pair parse → write is the identity on shortest
// forms, the way any correct reader (CPython's, for one) sees them.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/refusal.h"
#include "support/temp_dir.h"

namespace tavrel::json {
namespace {

std::string reread(const std::string& text) {
    return write(parse(text));
}

TEST(JsonNumbers, HardCasesReadAsTheCorrectlyRoundedDouble) {
    // Expected texts are CPython's repr(json.loads(input)).
    const struct {
        std::string input;
        const char* written;
    } cases[] = {
        {"9958624593.217205", "9958624593.217205"},
        {"2.8009135053197998", "2.8009135053197998"},
        {"26.986019215848142", "26.986019215848142"},
        {"2.2250738585072011e-308", "2.225073858507201e-308"},
        // Halfway between two doubles: to the even one, and just above: to the next.
        {"9007199254740993.0", "9007199254740992.0"},
        {"1.00000000000000011102230246251565404236316680908203125", "1.0"},
        {"1.00000000000000011102230246251565404236316680908203126", "1.0000000000000002"},
        {"0.1", "0.1"},
        {"1e23", "1e+23"},
        {"1E23", "1e+23"},
        {"1e+23", "1e+23"},
        {"1e-5", "1e-05"},
        {"1E-05", "1e-05"},
        {"-0.0", "-0.0"},
        {"1E5", "100000.0"},
        // Smallest subnormal, the values around half of it, smallest normal, largest.
        {"5e-324", "5e-324"},
        {"2.4703282292062327e-324", "0.0"},
        {"2.4703282292062328e-324", "5e-324"},
        {"4.9406564584124654e-324", "5e-324"},
        {"2.2250738585072009e-308", "2.225073858507201e-308"},
        {"2.2250738585072014e-308", "2.2250738585072014e-308"},
        {"1.7976931348623157e308", "1.7976931348623157e+308"},
        {"1.7976931348623158e308", "1.7976931348623157e+308"},
        {"179769313486231580793728971405301e276", "1.7976931348623157e+308"},
        {"1e-400", "0.0"},
        {"-1e-400", "-0.0"},
        {"0." + std::string(400, '0') + "1e400", "0.1"},
        {"123456789012345678901234567890.5", "1.2345678901234568e+29"},
        {"3." + std::string(300, '1'), "3.111111111111111"},
        // Integers stay integers, up to both 64-bit limits.
        {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"-0", "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reread("[" + c.input + "]"), std::string("[") + c.written + "]") << c.input.substr(0, 60);
        // The same when the number is a member's value deep in a record.
        EXPECT_EQ(reread(R"({"a": {"b": [)" + c.input + "]}}"), std::string(R"({"a": {"b": [)") + c.written + "]}}");
    }
}

TEST(JsonNumbers, RefusesWhatCannotBeKeptExactly) {
    const struct {
        const char* input;
        const char* sentence;
    } cases[] = {
        {"[18446744073709551616]", "Le nombre entier 18446744073709551616 est trop grand pour être gardé exactement."},
        {"[-9223372036854775809]", "Le nombre entier -9223372036854775809 est trop grand pour être gardé exactement."},
        {"{\"x\": 1e400}", "Le nombre 1e400 est trop grand pour être enregistré."},
        {"[-1.8e308]", "Le nombre -1.8e308 est trop grand pour être enregistré."},
    };
    for (const auto& c : cases) {
        try {
            parse(c.input);
            ADD_FAILURE() << c.input << " was accepted";
        } catch (const Refusal& e) {
            EXPECT_STREQ(e.what(), c.sentence);
        }
    }
    // The parser is whole again after a refusal.
    EXPECT_EQ(reread("[1.5]"), "[1.5]");
    EXPECT_THROW(parse("[1] x"), std::runtime_error);
    EXPECT_THROW(parse("[1.]"), std::runtime_error);
}

TEST(JsonNumbers, RandomDoublesSurviveWriteThenRead) {
    std::mt19937_64 random(20261215);
    std::size_t checked = 0;
    for (int i = 0; i < 200000; ++i) {
        const double d = std::bit_cast<double>(random());
        if (!std::isfinite(d)) continue;
        const std::string text = format_double(d);
        const double back = read_double(text);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(d)) << text;
        ASSERT_EQ(format_double(back), text);
        ++checked;
    }
    EXPECT_GT(checked, 190000u);
}

// CPython reads the same generated texts: its repr of each must be our written form.
TEST(JsonNumbers, AgreesWithCPythonOnGeneratedDecimalTexts) {
    if (std::system("python3 -c pass") != 0) GTEST_SKIP() << "python3 is not available";
    testing::TempDir folder;
    std::mt19937_64 random(7);
    std::vector<std::string> inputs;
    for (int i = 0; i < 20000; ++i) {
        // sign, integer part without leading zeros, a fraction, sometimes an exponent
        const int digits = 2 + static_cast<int>(random() % (i % 10 == 0 ? 60 : 20));
        std::string mantissa;
        for (int d = 0; d < digits; ++d) mantissa += static_cast<char>('0' + random() % 10);
        const std::size_t point = 1 + random() % (mantissa.size() - 1);
        std::string whole = mantissa.substr(0, point);
        whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size() - 1));
        std::string text = (random() % 4 == 0 ? "-" : "") + whole + "." + mantissa.substr(point);
        if (random() % 2) text += (random() % 2 ? "e" : "E") + std::to_string(static_cast<int>(random() % 640) - 330);
        inputs.push_back(text);
    }
    const auto in_path = folder.path() / "in.txt";
    const auto out_path = folder.path() / "out.txt";
    {
        std::ofstream in(in_path);
        for (const auto& t : inputs) in << t << "\n";
    }
    const std::string command =
        "python3 -c \"import json,sys\n"
        "for line in open(sys.argv[1]):\n"
        "  v = json.loads(line)\n"
        "  print('inf' if v in (float('inf'), float('-inf')) else repr(v))\" " +
        in_path.string() + " > " + out_path.string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream out(out_path);
    std::string expected;
    std::size_t compared = 0;
    for (const auto& input : inputs) {
        ASSERT_TRUE(std::getline(out, expected));
        if (expected == "inf") {
            EXPECT_THROW(parse(input), Refusal) << input;
            continue;
        }
        EXPECT_EQ(write(parse(input)), expected) << input;
        ++compared;
    }
    EXPECT_GT(compared, 15000u);
}

TEST(JsonArena, DetachedRecordsLiveOnTheDefaultHeap) {
    const boost::json::storage_ptr arena = make_arena();
    const Value listed = tavrel::json::parse(R"({"id": "c", "messages": [{"text": "é"}]})", arena);
    const Object& record = listed.get_object();
    ASSERT_NE(record.storage().get(), boost::json::storage_ptr().get());

    Object kept = detached(record);
    EXPECT_EQ(kept.storage().get(), boost::json::storage_ptr().get());
    EXPECT_EQ(write(kept), write(record));
    const Value value = detached(listed);
    EXPECT_EQ(value.storage().get(), boost::json::storage_ptr().get());

    // An existing object that lives in an arena: assignment would keep the arena,
    // detach moves it out.
    Object existing(arena);
    existing = detached(record);
    EXPECT_EQ(existing.storage().get(), arena.get());
    detach(existing);
    EXPECT_EQ(existing.storage().get(), boost::json::storage_ptr().get());
    EXPECT_EQ(write(existing), write(record));
    existing["messages"].as_array().push_back(Object{{"text", "suivant"}});
    EXPECT_EQ(existing["messages"].as_array().storage().get(), boost::json::storage_ptr().get());
}

}  // namespace
}  // namespace tavrel::json
