/*
 * Finds an arithmetic expression in a French sentence and answers it with Python's number rules.
 * calculate normalises the text, keeps the longest regex candidate, strips its spaces and demands
 * an operator or a leading function name. parse_expression then runs tokenize and Parser to build
 * an Expression whose nodes sit in one vector, with children listed as index runs in links.
 * evaluate walks that tree, sending operators to apply and calls to apply_function. Failures
 * inside are exceptions that only parse_expression and evaluate turn into std::nullopt.
 */
#include "web/calculator.h"

#include <charconv>
#include <cmath>
#include <initializer_list>
#include <numbers>

#include "base/regex.h"
#include "base/text.h"

namespace tavrel::web {
namespace {

using Kind = Expression::Kind;
using Op = Operator;

// Internal outcomes that, like ArithmeticError, all end as "no answer".
struct SyntaxError {};
// Raised for input that parses but is refused: a tree deeper than MAX_DEPTH, a name other than pi
// or e, an unknown function, more than two arguments, or a real literal that does not read back
// whole as a finite double.
struct Rejected {};

// ---------------------------------------------------------------------------
// Tokens and parser

enum class Tok : std::uint8_t {
    // number is an integer literal and real one with a decimal point; dslash is "//" and dstar is
    // "**".
    number,
    real,
    name,
    plus,
    minus,
    star,
    slash,
    dslash,
    percent,
    dstar,
    lparen,
    rparen,
    comma,
    end
};

struct Token {
    Tok kind;
    std::uint32_t begin;
    std::uint32_t size;
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_name_char(char c) {
    return is_name_start(c) || is_digit(c);
}

// Splits the text into tokens ended by a Tok::end sentinel at s.size(), so the parser can always
// peek. Every other token consumes at least one character, hence the s.size() + 1 reservation.
// level counts open parentheses: a ')' without its '(' or more than MAX_PARENTHESES open at once
// fails here, while an unclosed '(' is left to the parser. Only space, tab and form feed are
// skipped; any other character outside the grammar, a newline included, is a SyntaxError.
std::vector<Token> tokenize(std::string_view s) {
    std::vector<Token> tokens;
    tokens.reserve(s.size() + 1);
    int level = 0;
    std::size_t i = 0;
    auto push = [&](Tok kind, std::size_t begin, std::size_t end) {
        tokens.push_back({kind, static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end - begin)});
    };
    while (i < s.size()) {
        const char c = s[i];
        const std::size_t begin = i;
        if (c == ' ' || c == '\t' || c == '\f') {
            ++i;
        } else if (is_digit(c) || (c == '.' && i + 1 < s.size() && is_digit(s[i + 1]))) {
            while (i < s.size() && is_digit(s[i])) ++i;
            const std::string_view whole = s.substr(begin, i - begin);
            // real records whether a decimal part follows; the leading-zero rule below applies
            // only without one, and "000" passes it because nothing but zeros follows the first.
            bool real = false;
            if (i < s.size() && s[i] == '.') {
                real = true;
                ++i;
                while (i < s.size() && is_digit(s[i])) ++i;
            }
            // As in Python, leading zeros are refused in integers (007, 05) but not
            // before a decimal part (05.5), so "2024-05-01" holds no calculation.
            if (!real && whole.size() > 1 && whole[0] == '0' && whole.find_first_not_of('0') != std::string_view::npos)
                throw SyntaxError{};
            // "2pi", "3.e" or "1.2.3" are malformed literals, not two tokens.
            if (i < s.size() && (is_name_char(s[i]) || s[i] == '.')) throw SyntaxError{};
            push(real ? Tok::real : Tok::number, begin, i);
        } else if (is_name_start(c)) {
            while (i < s.size() && is_name_char(s[i])) ++i;
            push(Tok::name, begin, i);
        } else {
            Tok kind;
            std::size_t width = 1;
            const char next = i + 1 < s.size() ? s[i + 1] : '\0';
            switch (c) {
                case '+': kind = Tok::plus; break;
                case '-': kind = Tok::minus; break;
                case '*':
                    // The longest operator wins: "**" and "//" are single tokens, so "2***3"
                    // becomes dstar then star and fails in the parser.
                    kind = next == '*' ? Tok::dstar : Tok::star;
                    width = next == '*' ? 2 : 1;
                    break;
                case '/':
                    kind = next == '/' ? Tok::dslash : Tok::slash;
                    width = next == '/' ? 2 : 1;
                    break;
                case '%': kind = Tok::percent; break;
                case ',': kind = Tok::comma; break;
                case '(':
                    if (level >= MAX_PARENTHESES) throw SyntaxError{};
                    ++level;
                    kind = Tok::lparen;
                    break;
                case ')':
                    if (level == 0) throw SyntaxError{};
                    --level;
                    kind = Tok::rparen;
                    break;
                default: throw SyntaxError{};
            }
            i += width;
            push(kind, begin, i);
        }
    }
    push(Tok::end, s.size(), s.size());
    return tokens;
}

// Recursive descent. `depth` is a lower bound of the depth the node being parsed will
// have in the finished tree: past MAX_DEPTH the tree could never be evaluated, so the
// parse stops there, which also bounds the recursion (with the parenthesis limit).
class Parser {
public:
    // Nodes are reserved at one per token and links at two per token as starting sizes; both
    // vectors still grow if needed, and nodes are referred to only by index.
    Parser(Expression& out, std::vector<Token> tokens) : out_(out), tokens_(std::move(tokens)) {
        out_.nodes.reserve(tokens_.size());
        out_.links.reserve(tokens_.size() * 2);
    }

    void parse() {
        // Anything left after a full sum, as in "2 3" or "(1)(2)", is a SyntaxError rather than a
        // partial result.
        out_.root = sum(0);
        if (peek() != Tok::end) throw SyntaxError{};
    }

private:
    Tok peek() const { return tokens_[pos_].kind; }
    const Token& take() { return tokens_[pos_++]; }
    bool accept(Tok kind) {
        if (peek() != kind) return false;
        ++pos_;
        return true;
    }
    static void check(int depth) {
        if (depth > MAX_DEPTH) throw Rejected{};
    }

    // Appends the child indices as one run in links, then the node. A child is built before its
    // parent, so a child's index is always below its parent's.
    std::uint32_t add(Kind kind, Op op, std::initializer_list<std::uint32_t> children, const Token* text = nullptr) {
        const auto first = static_cast<std::uint32_t>(out_.links.size());
        out_.links.insert(out_.links.end(), children.begin(), children.end());
        return add_node(kind, op, first, static_cast<std::uint32_t>(children.size()), text);
    }

    std::uint32_t add_node(Kind kind, Op op, std::uint32_t first, std::uint32_t count, const Token* text) {
        Expression::Node node{kind, op, 0, 0, first, count};
        if (text != nullptr) {
            node.text_begin = text->begin;
            node.text_size = text->size;
        }
        out_.nodes.push_back(node);
        return static_cast<std::uint32_t>(out_.nodes.size() - 1);
    }

    // Left-associative chain at one precedence level: "1-2-3" builds sub(sub(1,2),3), which is -4.
    // Only right operands get depth + 1 here, though each further operator puts the left chain one
    // level deeper, so a long "1+1+..." passes this check and is caught by walk's own depth check.
    std::uint32_t sum(int depth) {
        check(depth);
        std::uint32_t left = product(depth);
        for (;;) {
            Op op;
            if (accept(Tok::plus))
                op = Op::add;
            else if (accept(Tok::minus))
                op = Op::sub;
            else
                return left;
            const std::uint32_t right = product(depth + 1);
            left = add(Kind::binary, op, {left, right});
        }
    }

    // *, /, // and % share one level, above + and -, and associate to the left: "7//2*2" is
    // (7//2)*2 = 6.
    std::uint32_t product(int depth) {
        check(depth);
        std::uint32_t left = unary(depth);
        for (;;) {
            Op op;
            if (accept(Tok::star))
                op = Op::mul;
            else if (accept(Tok::slash))
                op = Op::div;
            else if (accept(Tok::dslash))
                op = Op::floordiv;
            else if (accept(Tok::percent))
                op = Op::mod;
            else
                return left;
            const std::uint32_t right = unary(depth + 1);
            left = add(Kind::binary, op, {left, right});
        }
    }

    // A sign covers a following power: "-2**2" is neg(pow(2,2)) = -4, as in Python, and signs
    // nest, so "--3" is 3.
    std::uint32_t unary(int depth) {
        check(depth);
        if (accept(Tok::minus)) return add(Kind::unary, Op::neg, {unary(depth + 1)});
        if (accept(Tok::plus)) return add(Kind::unary, Op::pos, {unary(depth + 1)});
        return power(depth);
    }

    // The exponent is parsed by unary, which lets it carry a sign and recurse back into power, so
    // "2**-1" is accepted and "2**3**2" groups to the right as 2**(3**2) = 512. The base is a
    // primary, never a signed value.
    std::uint32_t power(int depth) {
        const std::uint32_t base = primary(depth);
        if (!accept(Tok::dstar)) return base;
        const std::uint32_t exponent = unary(depth + 1);
        return add(Kind::binary, Op::pow, {base, exponent});
    }

    // A name followed by '(' is a call and any other name a constant; argument counts are checked
    // in walk, not here. Empty parentheses give a call with no arguments, and a trailing comma as
    // in "f(1,)" fails when primary meets the ')'.
    std::uint32_t primary(int depth) {
        check(depth);
        const Token& token = take();
        switch (token.kind) {
            case Tok::number: return add(Kind::integer, Op::none, {}, &token);
            case Tok::real: return add(Kind::real, Op::none, {}, &token);
            case Tok::name: {
                if (!accept(Tok::lparen)) return add(Kind::name, Op::none, {}, &token);
                std::vector<std::uint32_t> arguments;
                if (!accept(Tok::rparen)) {
                    do {
                        arguments.push_back(sum(depth + 1));
                    } while (accept(Tok::comma));
                    if (!accept(Tok::rparen)) throw SyntaxError{};
                }
                const auto first = static_cast<std::uint32_t>(out_.links.size());
                out_.links.insert(out_.links.end(), arguments.begin(), arguments.end());
                return add_node(Kind::call, Op::none, first, static_cast<std::uint32_t>(arguments.size()), &token);
            }
            // Parentheses add no node, so the inner sum keeps the same depth.
            case Tok::lparen: {
                const std::uint32_t inner = sum(depth);
                if (!accept(Tok::rparen)) throw SyntaxError{};
                return inner;
            }
            default: throw SyntaxError{};
        }
    }

    Expression& out_;
    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
};

// ---------------------------------------------------------------------------
// Evaluator

Number walk(const Expression& ex, std::uint32_t index, int depth) {
    // depth counts the levels actually reached from the root, so it also catches left chains that
    // the parser's lower bound let through.
    if (depth > MAX_DEPTH) throw Rejected{};
    const Expression::Node& node = ex.nodes[index];
    switch (node.kind) {
        // Integer literals stay exact through parse_integer rather than passing through a double.
        case Kind::integer: return parse_integer(ex.text(node));
        case Kind::real: {
            const std::string_view digits = ex.text(node);
            double value = 0.0;
            const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            // A literal too long for a double would be an infinity, which no answer may hold.
            if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) throw Rejected{};
            return value;
        }
        case Kind::unary: {
            Number value = walk(ex, ex.child(node, 0), depth + 1);
            if (node.op == Op::neg) {
                // Negation keeps the kind: an Integer stays exact and a double stays a double;
                // unary plus returns the value untouched.
                if (const auto* integer = std::get_if<Integer>(&value)) return Integer(-*integer);
                return -std::get<double>(value);
            }
            return value;
        }
        case Kind::binary: {
            // Both operands are evaluated fully, left first, before apply sees them and checks the
            // exponent and magnitude bounds.
            const Number left = walk(ex, ex.child(node, 0), depth + 1);
            const Number right = walk(ex, ex.child(node, 1), depth + 1);
            return apply(node.op, left, right);
        }
        case Kind::call: {
            // More than two arguments, or a name outside is_function, is refused before any
            // argument is evaluated; the exact count each function needs is left to
            // apply_function.
            if (node.link_count > 2) throw Rejected{};
            const std::string_view name = ex.text(node);
            if (!is_function(name)) throw Rejected{};
            std::vector<Number> args;
            for (std::uint32_t i = 0; i < node.link_count; ++i) args.push_back(walk(ex, ex.child(node, i), depth + 1));
            return apply_function(name, args);
        }
        case Kind::name: {
            const std::string_view name = ex.text(node);
            // Only pi and e are known; "3e5" never reaches here, since the tokenizer refuses a
            // name glued to digits.
            if (name == "pi") return std::numbers::pi;
            if (name == "e") return std::numbers::e;
            throw Rejected{};
        }
    }
    // Reached only for a Kind value outside the cases above.
    throw Rejected{};
}

// ---------------------------------------------------------------------------
// calculate

std::string replace_all(const Regex& pattern, std::string_view subject, std::string_view replacement) {
    // Copies the text between matches and the replacement for each match, relying on find_all to
    // yield non-overlapping matches in order of position.
    std::string out;
    std::size_t last = 0;
    for (const Regex::Match& m : pattern.find_all(subject)) {
        out.append(subject.substr(last, m.begin - last));
        out.append(replacement);
        last = m.end;
    }
    out.append(subject.substr(last));
    return out;
}

std::string replace_all(std::string_view subject, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t last = 0;
    // The next search starts after the replaced text, so a replacement is never rescanned: "^"
    // turned into "**" is not seen again.
    for (std::size_t at = subject.find(from); at != std::string_view::npos; at = subject.find(from, last)) {
        out.append(subject.substr(last, at - last));
        out.append(to);
        last = at + from.size();
    }
    out.append(subject.substr(last));
    return out;
}

}  // namespace

std::optional<Expression> parse_expression(std::string_view source) {
    try {
        Expression ex;
        // The source is copied into the Expression before tokenising, since tokens and nodes keep
        // offsets into ex.source, not pointers, and these survive the Expression being returned.
        ex.source = std::string(source);
        Parser(ex, tokenize(ex.source)).parse();
        return ex;
    } catch (const SyntaxError&) {
        return std::nullopt;
    } catch (const Rejected&) {
        return std::nullopt;
    }
}

std::optional<Number> evaluate(const Expression& expression) {
    try {
        // Rejected and ArithmeticError become no answer; other exception types are not caught
        // here.
        return walk(expression, expression.root, 0);
    } catch (const Rejected&) {
        return std::nullopt;
    } catch (const ArithmeticError&) {
        return std::nullopt;
    }
}

std::optional<Number> evaluate(std::string_view source) {
    const auto expression = parse_expression(source);
    if (!expression) return std::nullopt;
    return evaluate(*expression);
}

// Prints a value as a double with at most 12 significant digits in French style: integer digits
// grouped by three with spaces unless in exponent form, and a decimal comma. 1234567.5 prints as
// "1 234 567,5", and the Integer 10**20 becomes "1e+20", left ungrouped. An Integer beyond the
// double range, or a non-finite double, gives no answer.
std::optional<std::string> format_number(const Number& value) {
    double d;
    if (const auto* integer = std::get_if<Integer>(&value)) {
        const auto converted = to_double(*integer);
        if (!converted) return std::nullopt;
        d = *converted;
    } else {
        d = std::get<double>(value);
    }
    if (!std::isfinite(d)) return std::nullopt;
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::general, 12);
    if (ec != std::errc()) return std::nullopt;
    const std::string_view plain(buffer, static_cast<std::size_t>(end - buffer));
    const bool scientific = plain.find('e') != std::string_view::npos;
    // digits_begin keeps a leading minus out of the grouping: -1234 prints as "-1 234".
    const std::size_t digits_begin = plain.front() == '-' ? 1 : 0;
    std::size_t integer_end = plain.find_first_of(".e");
    if (integer_end == std::string_view::npos) integer_end = plain.size();
    std::string out(plain.substr(0, digits_begin));
    const std::string_view integer_part = plain.substr(digits_begin, integer_end - digits_begin);
    for (std::size_t i = 0; i < integer_part.size(); ++i) {
        // A space goes before each digit with a multiple of three digits after it: in "1234567"
        // before positions 1 and 4.
        if (!scientific && i > 0 && (integer_part.size() - i) % 3 == 0) out += ' ';
        out += integer_part[i];
    }
    for (char c : plain.substr(integer_end)) out += c == '.' ? ',' : c;
    return out;
}

// "Combien font 12 fois 3 ?" becomes "combien font 12 * 3 ?"; the candidate "12 * 3" loses its
// spaces, evaluates to 36 and the answer is "Le résultat est **36**.".
std::optional<std::string> calculate(std::string_view text) {
    static const Regex fois("\\bfois\\b");
    static const Regex divise_par("\\bdivis[eé] par\\b");
    // A candidate never starts inside a word, nor just after a hyphen joined to one: in
    // a product code such as "XB-100" or "RS-16" the hyphen belongs to the code, and
    // reading it as a calculation would answer a stock question with a negative number.
    static const Regex candidate(
        "(?<!\\w)(?<!\\w-)(?:sqrt|racine|sin|cos|tan|log|ln|abs|round)?\\s*\\(?[-+]?\\d[\\d\\s.()+*/%*-]*");

    std::string normal = text::is_valid(text) ? text::lower(text) : text::lower(text::valid(text));
    normal = replace_all(normal, "×", "*");
    normal = replace_all(normal, "÷", "/");
    // "^" is read as a power, not as Python's exclusive or, and every comma becomes a decimal
    // point, so "2,5 × 4" is evaluated as 2.5*4.
    normal = replace_all(normal, "^", "**");
    normal = replace_all(normal, ",", ".");
    normal = replace_all(fois, normal, "*");
    normal = replace_all(divise_par, normal, "/");

    std::string best;
    std::size_t best_length = 0;
    bool found = false;
    for (const Regex::Match& m : candidate.find_all(normal)) {
        std::string trimmed = text::trim(std::string_view(normal).substr(m.begin, m.end - m.begin));
        const std::size_t length = text::length(trimmed);
        // Only a strictly longer candidate, by text::length, replaces the best one, so ties keep
        // the earlier.
        if (!found || length > best_length) {
            best = std::move(trimmed);
            best_length = length;
            found = true;
        }
    }
    if (!found) return std::nullopt;

    std::string expression;
    for (char32_t c : text::to_u32(best))
        if (!text::is_space(c)) text::append_utf8(expression, c);
    // Trailing sentence punctuation is dropped, so "3+4." is evaluated as 3+4.
    while (!expression.empty() && (expression.back() == '?' || expression.back() == '.' || expression.back() == '!'))
        expression.pop_back();
    if (expression.find_first_of("0123456789") == std::string::npos) return std::nullopt;

    // A lone number is not a calculation: the text needs an operator or must start with a function
    // name, so "2024" or "(12)" gives no answer.
    bool calculation = expression.find_first_of("+-*/%") != std::string::npos;
    for (std::string_view name : FUNCTION_NAMES) calculation = calculation || expression.starts_with(name);
    if (!calculation) return std::nullopt;

    const auto value = evaluate(expression);
    if (!value) return std::nullopt;
    const auto formatted = format_number(*value);
    if (!formatted) return std::nullopt;
    // The answer is a French sentence with the number in double asterisks.
    return "Le résultat est **" + *formatted + "**.";
}

}  // namespace tavrel::web
