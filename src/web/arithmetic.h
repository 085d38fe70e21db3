#pragma once

// Numbers as Python 3 computes them: exact integers of unlimited size and IEEE doubles,
// with floor division and a remainder that takes the divisor's sign, int / int
// correctly rounded whatever the sizes, an integer power with a negative exponent
// giving a float, and the math functions' domain errors. Answers can thus be checked
// against CPython digit for digit.
//
// Every bound is checked before the work it guards: an exponent beyond MAX_EXPONENT,
// or a power or product that would certainly exceed 10^MAX_MAGNITUDE_DIGITS, is
// refused without being computed.

#include <array>
#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace tavrel::web {

using Integer = boost::multiprecision::cpp_int;
using Number = std::variant<Integer, double>;

// An exponent of larger absolute value is refused before anything is computed.
inline constexpr int MAX_EXPONENT = 1000;
// Results of binary operations must be at most 10^MAX_MAGNITUDE_DIGITS in absolute value.
inline constexpr int MAX_MAGNITUDE_DIGITS = 100;

inline constexpr std::array<std::string_view, 9> FUNCTION_NAMES = {"sqrt", "racine", "sin", "cos",  "tan",
                                                                   "log",  "ln",     "abs", "round"};

enum class Operator : std::uint8_t { none, add, sub, mul, div, floordiv, mod, pow, neg, pos };

// Thrown for every failure of an operation: a refused bound, a division by zero, an
// overflow, a value outside a function's domain, a wrong argument count or kind, a
// complex or non-finite result.
struct ArithmeticError {};

// ASCII decimal digits as an integer.
Integer parse_integer(std::string_view digits);

// left op right for the binary operators, checked against the exponent bound before
// and the magnitude bound after (a finite value of absolute value at most 10^100).
Number apply(Operator op, const Number& left, const Number& right);

// sqrt/racine, sin, cos, tan, log (base 10), ln (natural, or in the base given as a
// second argument), abs, round (halves to even; with n, to n decimal places).
bool is_function(std::string_view name);
Number apply_function(std::string_view name, const std::vector<Number>& args);

// The double nearest to an integer (halves to even); nothing beyond the double range.
std::optional<double> to_double(const Integer& value);

}  // namespace tavrel::web
