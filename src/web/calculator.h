#pragma once

// A closed arithmetic language for exact answers: numbers, + - * / // % **, the
// constants pi and e and a few named functions. Nothing else is ever looked up or
// run. Integers are exact and unbounded, floats are IEEE doubles, and every
// operation follows Python 3's semantics (floor division and a remainder that takes
// the divisor's sign, true division that is correctly rounded, an integer power with
// a negative exponent giving a float), so that answers can be checked against
// CPython digit for digit.
//
// Nothing here grows without bound on hostile input: parenthesis nesting, tree
// depth, exponents and magnitudes are checked before the work they would cause.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "web/arithmetic.h"

namespace tavrel::web {

// Nodes deeper than this (the root at 0) are rejected by the evaluator.
inline constexpr int MAX_DEPTH = 20;
// Nested parentheses beyond this are a syntax error, as in CPython's tokenizer.
inline constexpr int MAX_PARENTHESES = 200;

// The syntax tree: nodes in one vector (children before their parents, the root
// last) and each node's children as a run of `links`, so that a degenerate tree of
// thousands of nodes costs two allocations and is freed without recursion.
struct Expression {
    enum class Kind : std::uint8_t { integer, real, name, unary, binary, call };
    using Op = Operator;
    struct Node {
        Kind kind;
        Op op = Op::none;
        std::uint32_t text_begin = 0;  // literal digits or name, in `source`
        std::uint32_t text_size = 0;
        std::uint32_t first_link = 0;  // operand(s), or a call's arguments, in `links`
        std::uint32_t link_count = 0;
    };
    std::string source;
    std::vector<Node> nodes;
    std::vector<std::uint32_t> links;
    std::uint32_t root = 0;

    std::string_view text(const Node& node) const {
        return std::string_view(source).substr(node.text_begin, node.text_size);
    }
    std::uint32_t child(const Node& node, std::uint32_t i) const { return links[node.first_link + i]; }
};

// The grammar, loosest first: sum of products of unary terms; a power binds tighter
// than a sign on its left (-2**2 is -4) and takes a unary exponent (2**-1); a primary
// is a number, a name, name(arguments) or a parenthesised sum. Numbers are decimal;
// an integer has no leading zero unless it is all zeros (007 is an error; 0, 00, 3.,
// .5, 3.5 and, as in Python, 07.5 are numbers).
// Nothing when the text is not an expression of this grammar.
std::optional<Expression> parse_expression(std::string_view source);

// The value of the tree, or nothing for a rejection (depth, unknown name or function,
// exponent or magnitude bounds, non-finite value), a division by zero, an overflow
// or a function given a wrong argument or argument count.
std::optional<Number> evaluate(const Expression& expression);

// parse_expression then evaluate.
std::optional<Number> evaluate(std::string_view source);

// 12 significant digits in the general format (fixed from 1e-4 to below 1e12,
// otherwise scientific with a signed two-digit-or-more exponent), trailing zeros
// dropped, thousands separated by spaces, a decimal comma: 3 703 701, 2,5,
// 0,333333333333, 1e+12, 1,26765060023e+30. Integers go through their correctly
// rounded double; nothing when that overflows.
std::optional<std::string> format_number(const Number& value);

// The calculation a chat message asks for, as "Le résultat est **…**.", or nothing
// when the message holds no calculation or it cannot be evaluated.
std::optional<std::string> calculate(std::string_view text);

}  // namespace tavrel::web
