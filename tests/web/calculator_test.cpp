#include "web/calculator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "python_runner.h"

namespace tavrel::web {
namespace {

// What evaluate + format_number give, "-" for no answer: the form the CPython
// reference prints too.
std::string shown(const std::string& expression) {
    const auto value = evaluate(expression);
    if (!value) return "-";
    const auto text = format_number(*value);
    return text ? *text : "-";
}

struct Case {
    std::string input;
    std::string expected;  // "-" for no answer
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << '"' << c.input.substr(0, 80) << '"';
}

class CalculateTest : public ::testing::TestWithParam<Case> {};

TEST_P(CalculateTest, Answers) {
    const auto answer = calculate(GetParam().input);
    if (GetParam().expected == "-") {
        EXPECT_FALSE(answer.has_value()) << *answer;
    } else {
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, "Le résultat est **" + GetParam().expected + "**.");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Messages, CalculateTest,
    ::testing::Values(Case{"Combien font 12,5 fois 4 ?", "50"}, Case{"2^10", "1 024"}, Case{"sqrt(16)", "4"},
                      Case{"racine(2)", "1,41421356237"}, Case{"10 / 0", "-"}, Case{"sqrt(-1)", "-"},
                      Case{"2 ** 2000", "-"}, Case{"10 ** 101", "-"}, Case{"10 ** 100", "1e+100"},
                      Case{"J'ai 42 ans", "-"}, Case{"15 % de 200", "-"},
                      Case{"Rendez-vous le 2024-5-1 à midi", "2 018"}, Case{"2024-05-01", "-"},
                      Case{"1 000 + 1", "1 001"}, Case{"3703701", "-"}, Case{"3 x 1234567 = ?", "-"},
                      Case{"1234567 × 3", "3 703 701"}, Case{"10 ÷ 4", "2,5"}, Case{"1/3", "0,333333333333"},
                      Case{"10**12", "1e+12"}, Case{"2**100", "1,26765060023e+30"},
                      Case{"Combien font 100 divisé par 8 ?", "12,5"}, Case{"100 DIVISE PAR 8", "12,5"},
                      Case{"-7 // 2 !", "-4"}, Case{"7 % -3", "-2"}, Case{"Et -2**2 ?", "-4"}, Case{"fois fois 3", "-"},
                      Case{"pi * 2", "-"},  // letters are only a leading function name
                      Case{"abs(-3,5) ?", "3,5"}, Case{"Quel est le ln(1) ?", "0"},
                      Case{"le plus long : 1+1 ou 2*3+4", "10"}, Case{"(2+3", "-"},
                      // Codes are not calculations: a hyphen inside a word is not a minus sign.
                      Case{"Où est le XB-100 ?", "-"}, Case{"RS-16 en stock ?", "-"}, Case{"Réf. AB12-3+1", "-"},
                      Case{"XB-100*2", "-"}, Case{"Réf. AB12 : 3+1", "4"}, Case{"étagère-5*2", "-"}, Case{"10-5", "5"},
                      Case{"", "-"}, Case{"round(2,5)", "2"}, Case{"round(3,5)", "4"}, Case{"12,5 %", "-"}));

// Nodes deeper than 20 are refused: a left-nested chain puts its first operand at the
// depth of its operator count, a sign chain at the depth of its sign count.
TEST(Calculator, DepthLimit) {
    auto chain = [](int plus_signs) {
        std::string s = "1";
        for (int i = 0; i < plus_signs; ++i) s += "+1";
        return s;
    };
    EXPECT_EQ(shown(chain(20)), "21");
    EXPECT_EQ(shown(chain(21)), "-");
    EXPECT_EQ(shown(std::string(20, '-') + "1"), "1");
    EXPECT_EQ(shown(std::string(21, '-') + "1"), "-");
    // Parentheses are not nodes; only their nesting is bounded, as in CPython.
    EXPECT_EQ(shown(std::string(200, '(') + "1+1" + std::string(200, ')')), "2");
    EXPECT_EQ(shown(std::string(201, '(') + "1+1" + std::string(201, ')')), "-");
    // A deep chain far past the limit is refused, not walked or recursed into.
    EXPECT_EQ(shown(chain(3000)), "-");
    EXPECT_EQ(shown(std::string(3000, '-') + "1"), "-");
    EXPECT_EQ(shown(std::string(3000, '(') + "1"), "-");
}

// Python's semantics, one operation at a time.
TEST(Calculator, PythonSemantics) {
    const std::vector<Case> cases = {
        {"7//2", "3"},
        {"-7//2", "-4"},
        {"7//-2", "-4"},
        {"-7%3", "2"},
        {"7%-3", "-2"},
        {"7.5//2", "3"},
        {"-7.5%2", "0,5"},
        {"5%-0.5", "-0"},  // a zero remainder takes the divisor's sign
        {"0/-5", "-0"},
        {"-0.0", "-0"},
        {"2**-1", "0,5"},
        {"-2**2", "-4"},
        {"(-2)**2", "4"},
        {"2**3**2", "512"},
        {"2**-2**2", "0,0625"},
        {"(-8)**(1/3)", "-"},  // complex in Python
        {"(-8)**3.0", "-512"},
        {"0**-1", "-"},
        {"0.0**-2", "-"},
        {"0**0", "1"},
        {"2**1000.5", "-"},
        {"2**-1001", "-"},
        {"1.5**-1000", "8,10477465653e-177"},
        {"10.0**100", "-"},  // the double nearest 10^100 lies above it
        {"10**100", "1e+100"},
        {"-10**100", "-1e+100"},
        {"10**100+1", "-"},
        {"10**100*1.0", "-"},
        {"1e5", "-"},  // no exponent notation
        {"007", "-"},
        {"007.5", "7,5"},  // leading zeros are refused in integers only, as in Python
        {"00+0", "0"},
        {"3.+.5", "3,5"},
        {"1.2.3", "-"},
        {"2pi", "-"},
        {"2*pi", "6,28318530718"},
        {"e", "2,71828182846"},
        {"x+1", "-"},
        {"(1)(2)", "-"},
        {"sqrt(1,2)", "-"},
        {"sqrt()", "-"},
        {"pi(2)", "-"},
        {"foo(1)", "-"},
        {"ln(8,2)", "3"},
        {"ln(8,1)", "-"},
        {"ln(0)", "-"},
        {"log(1000)", "3"},
        {"log(100,10)", "-"},
        {"log(-1)", "-"},
        {"abs(-3)", "3"},
        {"abs(1,2,3)", "-"},
        {"round(2.5)", "2"},
        {"round(-2.5)", "-2"},
        {"round(3.5)", "4"},
        {"round(2.675,2)", "2,67"},  // the binary value is below the half
        {"round(0.125,2)", "0,12"},  // an exact half goes to even
        {"round(0.375,2)", "0,38"},
        {"round(1250,-2)", "1 200"},
        {"round(1350,-2)", "1 400"},
        {"round(-1250,-2)", "-1 200"},
        {"round(1234.5678,-2)", "1 200"},
        {"round(-0.4,0)", "-0"},
        {"round(2.5,1.0)", "-"},
        {"round(1.5,400)", "1,5"},
        {"round(7,-400)", "0"},
        {"sin(0)+cos(0)", "1"},
        {"tan(pi/4)", "1"},
        {"2**53+1", "9,00719925474e+15"},
        {"9007199254740993/1", "9,00719925474e+15"},
        {"1/3*3", "1"},
        {"0.1+0.2", "0,3"},
        {"1-0.9", "0,1"},
        {"123456789012", "123 456 789 012"},
        {"999999999999.5", "1e+12"},
        {"0.0001+0", "0,0001"},
        {"0.00001+0", "1e-05"},
        {"-1234.5+0", "-1 234,5"},
    };
    for (const Case& c : cases) EXPECT_EQ(shown(c.input), c.expected) << c.input;
}

// Unbounded integers stay exact, and whatever is large is refused before it is computed.
TEST(Calculator, LargeNumbers) {
    const std::string e400 = "1" + std::string(400, '0');
    const std::string e300 = "1" + std::string(300, '0');
    EXPECT_EQ(shown(e400 + "//" + e300), "1e+100");
    EXPECT_EQ(shown(e400 + "//" + e300 + "+1"), "-");
    EXPECT_EQ(shown(e400 + "-" + e400 + "+7"), "7");
    EXPECT_EQ(shown("1" + std::string(350, '0') + "/" + e300), "1e+50");  // correctly rounded, no overflow
    EXPECT_EQ(shown("-" + e300), "-1e+300");                              // a sign is no operation
    EXPECT_EQ(shown("-" + e400), "-");                                    // beyond the double range
    EXPECT_EQ(shown(e400 + ".5*0"), "-");                                 // an infinite literal
    EXPECT_EQ(shown("1/" + e400), "0");                                   // underflows quietly, as in Python
    EXPECT_EQ(shown("log(" + e400 + ")"), "400");
    EXPECT_EQ(shown("ln(" + e400 + ",10)"), "400");
    EXPECT_EQ(shown(std::string(5000, '9') + "**1000"), "-");
    EXPECT_EQ(shown(std::string(3000, '9') + "*" + std::string(3000, '9')), "-");
    EXPECT_EQ(shown("2**332"), "8,74900289913e+99");
    EXPECT_EQ(shown("2**333"), "-");
    EXPECT_EQ(shown("3**209"), "5,22808014304e+99");
    EXPECT_EQ(shown("3**210"), "-");
    // Exact integer arithmetic where doubles would lose the last digits.
    const auto exact = evaluate("2**100-1");
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(std::get<Integer>(*exact).str(), "1267650600228229401496703205375");
}

TEST(Calculator, IntegerToDoubleRoundsHalvesToEven) {
    const Integer two53 = Integer(1) << 53;
    EXPECT_EQ(*to_double(two53 + 1), 9007199254740992.0);
    EXPECT_EQ(*to_double(two53 + 3), 9007199254740996.0);
    EXPECT_EQ(*to_double(-(two53 + 3)), -9007199254740996.0);
    const Integer just_below_overflow = (Integer(1) << 1024) - (Integer(1) << 970) - 1;
    EXPECT_EQ(*to_double(just_below_overflow), std::numeric_limits<double>::max());
    EXPECT_FALSE(to_double((Integer(1) << 1024) - (Integer(1) << 970)).has_value());
}

// ---------------------------------------------------------------------------
// Against CPython on generated expressions

std::filesystem::path test_folder() {
    if (const char* source = std::getenv("TAVREL_SOURCE_DIR")) return std::filesystem::path(source) / "tests" / "web";
    return TAVREL_WEB_TEST_DIR;
}

// The calculator's rules over CPython's own arithmetic (ast, Python's operators,
// elementary functions correctly rounded through decimal, format(",.12g")).
std::string python_reference() {
    std::ifstream in(test_folder() / "cpython_calculator.py", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Generator {
public:
    explicit Generator(unsigned seed) : rng_(seed) {}

    std::string expression(int depth) {
        if (depth <= 0 || chance(0.25)) return leaf();
        const int kind = pick(10);
        if (kind < 5) {
            static const char* ops[] = {"+", "-", "*", "/", "//", "%", "*", "+"};
            const std::string op = ops[pick(8)];
            return wrap(expression(depth - 1) + op + expression(depth - 1));
        }
        if (kind == 5) return wrap(expression(depth - 1) + "**" + exponent(depth));
        if (kind == 6) return (chance(0.5) ? "-" : "+") + expression(depth - 1);
        if (kind == 7) return special();
        return call(depth);
    }

    std::string message() {
        static const char* words[] = {"Combien font ", "calcule ", "J'ai ", "", "Et ", "le total de "};
        static const char* ops[] = {" + ", "-", " fois ", "×", "÷", " divisé par ", "^", "*", "/", " % ", " - "};
        std::string m = words[pick(6)];
        const int terms = 1 + pick(5);
        for (int i = 0; i < terms; ++i) {
            if (i > 0) m += ops[pick(11)];
            if (chance(0.15)) m += "(";
            m += decimal_number();
            if (chance(0.15)) m += ")";
        }
        static const char* ends[] = {" ?", "", " !", ".", " euros ?", " et 3 pommes"};
        return m + ends[pick(6)];
    }

private:
    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng_) < p; }
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    std::string wrap(const std::string& s) { return chance(0.6) ? "(" + s + ")" : s; }

    std::string digits(int count) {
        std::string s(1, static_cast<char>('1' + pick(9)));
        for (int i = 1; i < count; ++i) s += static_cast<char>('0' + pick(10));
        return s;
    }

    std::string leaf() {
        switch (pick(9)) {
            case 0: return std::to_string(pick(13));
            case 1: return digits(1 + pick(40));
            case 2: return digits(1 + pick(3)) + "." + std::to_string(pick(1000));
            case 3: return "." + std::to_string(1 + pick(99));
            case 4: return std::to_string(pick(100)) + ".";
            case 5: return chance(0.5) ? "pi" : "e";
            case 6: return "0." + std::string(static_cast<std::size_t>(pick(6)), '0') + std::to_string(1 + pick(9));
            case 7: return digits(12 + pick(3)) + (chance(0.5) ? ".5" : "");
            default: return std::to_string(pick(1000));
        }
    }

    std::string exponent(int depth) {
        switch (pick(6)) {
            case 0: return std::to_string(pick(40));
            case 1: return "-" + std::to_string(pick(12));
            case 2: return "0." + std::to_string(pick(10));
            case 3: return chance(0.5) ? "1001" : "1000";
            case 4: return "(" + expression(depth - 2) + ")";
            default: return std::to_string(pick(400));
        }
    }

    std::string call(int depth) {
        static const char* names[] = {"sqrt", "racine", "sin", "cos", "tan", "log", "ln", "abs", "round", "exp"};
        const std::string name = names[pick(10)];
        std::string args = expression(depth - 1);
        if (name == "round" && chance(0.6))
            args += "," + std::to_string(pick(14) - 6);
        else if (name == "ln" && chance(0.5))
            args += "," + expression(depth - 2);
        else if (chance(0.05))
            args += "," + leaf();
        return name + "(" + args + ")";
    }

    std::string special() {
        switch (pick(5)) {
            case 0: {  // around the depth limit
                std::string s = "1";
                const int n = 18 + pick(5);
                for (int i = 0; i < n; ++i) s += chance(0.5) ? "+1" : "*1";
                return "(" + s + ")";
            }
            case 1: return "(" + std::string(static_cast<std::size_t>(18 + pick(5)), '-') + leaf() + ")";
            case 2: return "(" + digits(20 + pick(200)) + "//" + digits(20 + pick(150)) + ")";
            case 3: return "(" + std::to_string(pick(10)) + "**" + std::to_string(95 + pick(12)) + ")";
            default: return "(" + leaf() + "/" + std::to_string(pick(3)) + ")";
        }
    }

    std::string decimal_number() {
        std::string s = std::to_string(pick(chance(0.3) ? 100000 : 100));
        if (chance(0.3)) s += "," + std::to_string(pick(100));
        if (chance(0.1)) s = "0" + s;  // a leading zero: a syntax error unless a decimal part follows
        return s;
    }

    std::mt19937 rng_;
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

TEST(CalculatorVersusCPython, GeneratedExpressions) {
    if (!testing::python_available()) GTEST_SKIP() << "python3 is not available";
    Generator generator(20261215);
    std::vector<std::string> expressions;
    for (int i = 0; i < 6000; ++i) expressions.push_back(generator.expression(1 + i % 6));
    std::string input = "expressions\n";
    for (const auto& e : expressions) input += e + "\n";
    const auto output = testing::run_python(python_reference(), input);
    ASSERT_TRUE(output.has_value());
    const auto expected = lines(*output);
    ASSERT_EQ(expected.size(), expressions.size());
    int answered = 0;
    int mismatches = 0;
    for (std::size_t i = 0; i < expressions.size(); ++i) {
        if (expected[i] != "-") ++answered;
        if (shown(expressions[i]) != expected[i] && ++mismatches <= 20)
            ADD_FAILURE() << expressions[i] << "\n  CPython: " << expected[i]
                          << "\n  here:    " << shown(expressions[i]);
    }
    EXPECT_EQ(mismatches, 0);
    // The generator must exercise answers as well as refusals.
    EXPECT_GT(answered, 2000);
    EXPECT_LT(answered, 5500);
}

TEST(CalculatorVersusCPython, GeneratedMessages) {
    if (!testing::python_available()) GTEST_SKIP() << "python3 is not available";
    Generator generator(42);
    std::vector<std::string> messages;
    for (int i = 0; i < 3000; ++i) messages.push_back(generator.message());
    std::string input = "messages\n";
    for (const auto& m : messages) input += m + "\n";
    const auto output = testing::run_python(python_reference(), input);
    ASSERT_TRUE(output.has_value());
    const auto expected = lines(*output);
    ASSERT_EQ(expected.size(), messages.size());
    int answered = 0;
    int mismatches = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto answer = calculate(messages[i]);
        const std::string mine = answer ? *answer : "-";
        if (expected[i] != "-") ++answered;
        if (mine != expected[i] && ++mismatches <= 20)
            ADD_FAILURE() << messages[i] << "\n  CPython: " << expected[i] << "\n  here:    " << mine;
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(answered, 500);
}

// Results CPython gave for generated expressions, kept as a fixture so that the Windows
// build (its own libm and formatting) is held to them too. Made by
// "cpython_calculator.py fixture 8 4000".
TEST(CalculatorVersusCPython, RecordedResults) {
    std::ifstream in(test_folder() / "data" / "cpython_arithmetic.tsv", std::ios::binary);
    ASSERT_TRUE(in) << test_folder();
    int checked = 0;
    int mismatches = 0;
    for (std::string line; std::getline(in, line);) {
        const std::size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        const std::string expression = line.substr(0, tab);
        const std::string expected = line.substr(tab + 1);
        ++checked;
        if (shown(expression) != expected && ++mismatches <= 20)
            ADD_FAILURE() << expression << "\n  CPython: " << expected << "\n  here:    " << shown(expression);
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(checked, 4000);
}

}  // namespace
}  // namespace tavrel::web
