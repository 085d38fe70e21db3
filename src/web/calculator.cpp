#include "web/calculator.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <numbers>

#include "base/regex.h"
#include "base/text.h"

namespace tavrel::web {
namespace {

using Kind = Expression::Kind;
using Op = Expression::Op;

// Internal outcomes that all end as "no answer".
struct SyntaxError {};
struct Rejected {};

// ---------------------------------------------------------------------------
// Tokens and parser

enum class Tok : std::uint8_t {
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
    Parser(Expression& out, std::vector<Token> tokens) : out_(out), tokens_(std::move(tokens)) {
        out_.nodes.reserve(tokens_.size());
        out_.links.reserve(tokens_.size() * 2);
    }

    void parse() {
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

    std::uint32_t unary(int depth) {
        check(depth);
        if (accept(Tok::minus)) return add(Kind::unary, Op::neg, {unary(depth + 1)});
        if (accept(Tok::plus)) return add(Kind::unary, Op::pos, {unary(depth + 1)});
        return power(depth);
    }

    std::uint32_t power(int depth) {
        const std::uint32_t base = primary(depth);
        if (!accept(Tok::dstar)) return base;
        const std::uint32_t exponent = unary(depth + 1);
        return add(Kind::binary, Op::pow, {base, exponent});
    }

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
// Integers and doubles

constexpr int MANTISSA_BITS = std::numeric_limits<double>::digits;  // 53

const Integer& magnitude_limit() {
    static const Integer limit = boost::multiprecision::pow(Integer(10), MAX_MAGNITUDE_DIGITS);
    return limit;
}

const Integer& power_of_ten(unsigned exponent) {
    // Exponents reaching here are bounded (rounding digits, literal chunks); cache the small ones.
    static const auto table = [] {
        std::array<Integer, 20> t;
        t[0] = 1;
        for (std::size_t k = 1; k < t.size(); ++k) t[k] = t[k - 1] * 10;
        return t;
    }();
    if (exponent < table.size()) return table[exponent];
    thread_local Integer big;
    big = boost::multiprecision::pow(Integer(10), exponent);
    return big;
}

std::size_t bit_length(const Integer& magnitude) {
    return magnitude == 0 ? 0 : boost::multiprecision::msb(magnitude) + 1;
}

// Decimal digits read 19 at a time: a 6,000-digit literal costs a few hundred
// multiply-adds instead of six thousand.
Integer parse_integer(std::string_view digits) {
    Integer value = 0;
    std::size_t i = 0;
    while (i < digits.size()) {
        const std::size_t n = std::min<std::size_t>(19, digits.size() - i);
        std::uint64_t chunk = 0;
        for (std::size_t k = 0; k < n; ++k) chunk = chunk * 10 + static_cast<unsigned>(digits[i + k] - '0');
        value *= power_of_ten(static_cast<unsigned>(n));
        value += chunk;
        i += n;
    }
    return value;
}

// |value| rounded to 53 significant bits, halves to even: mantissa * 2^exponent.
struct Rounded {
    std::uint64_t mantissa;
    std::int64_t exponent;
};

Rounded round_to_double_bits(const Integer& magnitude) {
    const std::size_t bits = bit_length(magnitude);
    if (bits <= static_cast<std::size_t>(MANTISSA_BITS)) return {magnitude.convert_to<std::uint64_t>(), 0};
    const std::size_t drop = bits - (MANTISSA_BITS + 1);  // keep one rounding bit
    const Integer top = magnitude >> drop;
    std::uint64_t m = top.convert_to<std::uint64_t>();
    const bool sticky = boost::multiprecision::lsb(magnitude) < drop;
    if ((m & 1) && ((m & 2) || sticky)) m += 1;
    return {m >> 1, static_cast<std::int64_t>(drop) + 1};
}

double integer_to_double(const Integer& value) {
    const auto d = to_double(value);
    if (!d) throw Rejected{};
    return *d;
}

// The exact integer value of a finite double (Python's int(float)).
Integer double_to_integer(double x) {
    if (std::fabs(x) < 9.0e18) return Integer(static_cast<std::int64_t>(x));
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(x), &exponent);
    Integer m(static_cast<std::uint64_t>(std::ldexp(fraction, MANTISSA_BITS)));
    m <<= (exponent - MANTISSA_BITS);
    return x < 0 ? Integer(-m) : m;
}

// Python's int / int: correctly rounded whatever the sizes (CPython's long_true_divide).
double true_divide(const Integer& a, const Integer& b) {
    if (b == 0) throw Rejected{};
    const bool negate = (a < 0) != (b < 0);
    const Integer ua = abs(a);
    const Integer ub = abs(b);
    const std::size_t a_bits = bit_length(ua);
    const std::size_t b_bits = bit_length(ub);
    if (a_bits <= static_cast<std::size_t>(MANTISSA_BITS) && b_bits <= static_cast<std::size_t>(MANTISSA_BITS))
        return static_cast<double>(a.convert_to<std::int64_t>()) / static_cast<double>(b.convert_to<std::int64_t>());
    if (ua == 0) return negate ? -0.0 : 0.0;
    const std::int64_t diff = static_cast<std::int64_t>(a_bits) - static_cast<std::int64_t>(b_bits);
    constexpr std::int64_t max_exp = std::numeric_limits<double>::max_exponent;  // 1024
    constexpr std::int64_t min_exp = std::numeric_limits<double>::min_exponent;  // -1021
    if (diff > max_exp) throw Rejected{};
    if (diff < min_exp - MANTISSA_BITS - 1) return negate ? -0.0 : 0.0;
    const std::int64_t shift = std::max(diff, min_exp) - MANTISSA_BITS - 2;
    bool inexact = false;
    Integer x;
    if (shift <= 0) {
        x = ua << static_cast<unsigned>(-shift);
    } else {
        x = ua >> static_cast<unsigned>(shift);
        inexact = boost::multiprecision::lsb(ua) < static_cast<std::size_t>(shift);
    }
    Integer remainder;
    boost::multiprecision::divide_qr(Integer(x), ub, x, remainder);
    if (remainder != 0) inexact = true;
    // x now has at most MANTISSA_BITS + 3 bits: fits in 64.
    const std::int64_t x_bits = static_cast<std::int64_t>(bit_length(x));
    const std::int64_t extra = std::max(x_bits, min_exp - shift) - MANTISSA_BITS;
    std::uint64_t low = x.convert_to<std::uint64_t>();
    const std::uint64_t mask = std::uint64_t{1} << (extra - 1);
    const std::uint64_t probe = low | (inexact ? 1 : 0);
    if ((probe & mask) && (probe & (3 * mask - 1))) low += mask;
    low &= ~(2 * mask - 1);
    const double dx = static_cast<double>(low);
    if (shift + x_bits >= max_exp && (shift + x_bits > max_exp || dx == std::ldexp(1.0, static_cast<int>(x_bits))))
        throw Rejected{};
    const double result = std::ldexp(dx, static_cast<int>(shift));
    return negate ? -result : result;
}

void floor_divmod(const Integer& a, const Integer& b, Integer& q, Integer& r) {
    if (b == 0) throw Rejected{};
    boost::multiprecision::divide_qr(a, b, q, r);
    if (r != 0 && ((r < 0) != (b < 0))) {
        q -= 1;
        r += b;
    }
}

// CPython's float divmod: the remainder takes the divisor's sign, the quotient is
// floored and corrected where fmod's exact remainder makes (a - r) / b inexact.
void float_divmod(double vx, double wx, double& floordiv, double& mod) {
    if (wx == 0.0) throw Rejected{};
    mod = std::fmod(vx, wx);
    double div = (vx - mod) / wx;
    if (mod != 0.0) {
        if ((wx < 0) != (mod < 0)) {
            mod += wx;
            div -= 1.0;
        }
    } else {
        mod = std::copysign(0.0, wx);
    }
    if (div != 0.0) {
        floordiv = std::floor(div);
        if (div - floordiv > 0.5) floordiv += 1.0;
    } else {
        floordiv = std::copysign(0.0, vx / wx);
    }
}

bool is_odd_integer(double x) {
    return std::fmod(std::fabs(x), 2.0) == 1.0;
}

// CPython's float ** float for finite operands; a complex result is a rejection.
double float_pow(double iv, double iw) {
    if (iw == 0.0) return 1.0;
    if (iv == 0.0) {
        if (iw < 0.0) throw Rejected{};
        return is_odd_integer(iw) ? iv : 0.0;
    }
    if (iv == 1.0) return 1.0;
    bool negate = false;
    if (iv < 0.0) {
        if (iw != std::floor(iw)) throw Rejected{};
        iv = -iv;
        negate = is_odd_integer(iw);
    }
    if (iv == 1.0) return negate ? -1.0 : 1.0;
    double ix = std::pow(iv, iw);
    if (std::isinf(ix)) throw Rejected{};
    return negate ? -ix : ix;
}

bool is_integer(const Number& n) {
    return std::holds_alternative<Integer>(n);
}
const Integer& as_integer(const Number& n) {
    return std::get<Integer>(n);
}

double as_double(const Number& n) {
    return is_integer(n) ? integer_to_double(as_integer(n)) : std::get<double>(n);
}

Number integer_pow(const Integer& base, const Integer& exponent) {
    if (exponent < 0) return float_pow(integer_to_double(base), integer_to_double(exponent));
    const unsigned e = exponent.convert_to<unsigned>();
    const Integer magnitude = abs(base);
    if (magnitude > 1 && e > 0) {
        // |base|^e >= 2^((bits-1)*e); 2^333 already exceeds 10^100.
        const std::uint64_t floor_log2 = bit_length(magnitude) - 1;
        if (floor_log2 * e >= 333) throw Rejected{};
    }
    return boost::multiprecision::pow(base, e);
}

Number binary(Op op, const Number& l, const Number& r) {
    const bool ints = is_integer(l) && is_integer(r);
    switch (op) {
        case Op::add:
            if (ints) return as_integer(l) + as_integer(r);
            return as_double(l) + as_double(r);
        case Op::sub:
            if (ints) return as_integer(l) - as_integer(r);
            return as_double(l) - as_double(r);
        case Op::mul:
            if (ints) {
                const Integer& a = as_integer(l);
                const Integer& b = as_integer(r);
                if (a == 0 || b == 0) return Integer(0);
                // |a*b| >= 2^(bits(a)-1 + bits(b)-1): refuse before multiplying huge literals.
                if (bit_length(abs(a)) + bit_length(abs(b)) - 2 >= 333) throw Rejected{};
                return a * b;
            }
            return as_double(l) * as_double(r);
        case Op::div:
            if (ints) return true_divide(as_integer(l), as_integer(r));
            if (as_double(r) == 0.0) throw Rejected{};
            return as_double(l) / as_double(r);
        case Op::floordiv:
        case Op::mod: {
            if (ints) {
                Integer q, m;
                floor_divmod(as_integer(l), as_integer(r), q, m);
                return op == Op::floordiv ? q : m;
            }
            double q, m;
            float_divmod(as_double(l), as_double(r), q, m);
            return op == Op::floordiv ? q : m;
        }
        case Op::pow: {
            const bool too_big =
                is_integer(r) ? abs(as_integer(r)) > MAX_EXPONENT : std::fabs(std::get<double>(r)) > MAX_EXPONENT;
            if (too_big) throw Rejected{};
            if (ints) return integer_pow(as_integer(l), as_integer(r));
            return float_pow(as_double(l), as_double(r));
        }
        default: throw Rejected{};
    }
}

void check_magnitude(const Number& value) {
    if (is_integer(value)) {
        if (abs(as_integer(value)) > magnitude_limit()) throw Rejected{};
        return;
    }
    // The double nearest 10^100 lies above it, so "at most 10^100" is "below that double".
    const double d = std::get<double>(value);
    if (!std::isfinite(d) || !(std::fabs(d) < 1e100)) throw Rejected{};
}

// ---------------------------------------------------------------------------
// Functions

constexpr std::array<std::string_view, 9> FUNCTION_NAMES = {"sqrt", "racine", "sin", "cos",  "tan",
                                                            "log",  "ln",     "abs", "round"};

double checked(double result) {
    if (!std::isfinite(result)) throw Rejected{};
    return result;
}

// Python's math.log / math.log10 on an int or float: positive arguments only;
// integers beyond the double range are taken as mantissa * 2^exponent.
template <typename F>
double log_of(const Number& x, F function) {
    if (is_integer(x)) {
        const Integer& n = as_integer(x);
        if (n <= 0) throw Rejected{};
        if (const auto d = to_double(n)) return checked(function(*d));
        const Rounded r = round_to_double_bits(n);
        const int bits = static_cast<int>(bit_length(Integer(r.mantissa)));
        const double fraction = std::ldexp(static_cast<double>(r.mantissa), -bits);  // in [0.5, 1]
        return checked(function(fraction) + function(2.0) * static_cast<double>(r.exponent + bits));
    }
    const double d = std::get<double>(x);
    if (!(d > 0.0)) throw Rejected{};
    return checked(function(d));
}

// Rounds |numerator / denominator| (denominator > 0) to the nearest integer, halves to even.
Integer round_quotient(const Integer& numerator, const Integer& denominator) {
    Integer q, r;
    boost::multiprecision::divide_qr(numerator, denominator, q, r);
    const Integer twice = r * 2;
    if (twice > denominator || (twice == denominator && (q & 1) != 0)) q += 1;
    return q;
}

// Python's round(float, n): the exact binary value rounded to n decimal places,
// halves to even, then read back as the nearest double.
double round_double(double x, const Integer& places) {
    constexpr int places_max = 323;   // beyond, every double is already exact
    constexpr int places_min = -308;  // beyond, every double rounds to zero
    if (places > places_max) return x;
    if (places < places_min) return 0.0 * x;
    if (x == 0.0) return x;
    const int n = places.convert_to<int>();
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(x), &exponent);
    const Integer mantissa(static_cast<std::uint64_t>(std::ldexp(fraction, MANTISSA_BITS)));
    const int shift = exponent - MANTISSA_BITS;  // |x| = mantissa * 2^shift
    double result;
    if (n >= 0) {
        const Integer scale = power_of_ten(static_cast<unsigned>(n));
        Integer scaled = mantissa * scale;
        const Integer rounded =
            shift >= 0 ? Integer(scaled << shift) : round_quotient(scaled, Integer(1) << static_cast<unsigned>(-shift));
        result = true_divide(rounded, scale);
    } else {
        const Integer step = power_of_ten(static_cast<unsigned>(-n));
        const Integer rounded = shift >= 0 ? round_quotient(Integer(mantissa << shift), step)
                                           : round_quotient(mantissa, Integer(step << static_cast<unsigned>(-shift)));
        result = integer_to_double(Integer(rounded * step));
    }
    return std::copysign(result, x);
}

// Python's round(int, n): unchanged for n >= 0, otherwise to a multiple of 10^-n, halves to even.
Integer round_integer(const Integer& x, const Integer& places) {
    if (places >= 0) return x;
    // 10^k beyond twice |x| rounds everything to zero; avoids computing 10^huge.
    const Integer k = -places;
    if (k > static_cast<long long>(bit_length(abs(x)) / 3 + 2)) return Integer(0);
    const Integer& step = power_of_ten(k.convert_to<unsigned>());
    Integer q, r;
    floor_divmod(x, step, q, r);
    const Integer twice = r * 2;
    if (twice > step || (twice == step && (q & 1) != 0)) q += 1;
    return q * step;
}

Number round_one(const Number& x) {
    if (is_integer(x)) return x;
    const double d = std::get<double>(x);
    double rounded = std::round(d);
    if (std::fabs(d - rounded) == 0.5) rounded = 2.0 * std::round(d / 2.0);
    return double_to_integer(rounded);
}

Number call(std::string_view name, const std::vector<Number>& args) {
    const std::size_t count = args.size();
    auto one = [&](auto function) -> Number {
        if (count != 1) throw Rejected{};
        return checked(function(as_double(args[0])));
    };
    if (name == "sqrt" || name == "racine") return one([](double x) { return std::sqrt(x); });
    if (name == "sin") return one([](double x) { return std::sin(x); });
    if (name == "cos") return one([](double x) { return std::cos(x); });
    if (name == "tan") return one([](double x) { return std::tan(x); });
    if (name == "log") {
        if (count != 1) throw Rejected{};
        return log_of(args[0], [](double x) { return std::log10(x); });
    }
    if (name == "ln") {
        if (count < 1 || count > 2) throw Rejected{};
        auto natural = [](double x) { return std::log(x); };
        const double value = log_of(args[0], natural);
        if (count == 1) return value;
        const double base = log_of(args[1], natural);
        if (base == 0.0) throw Rejected{};
        return checked(value / base);
    }
    if (name == "abs") {
        if (count != 1) throw Rejected{};
        if (is_integer(args[0])) return Integer(abs(as_integer(args[0])));
        return std::fabs(std::get<double>(args[0]));
    }
    if (name == "round") {
        if (count < 1 || count > 2) throw Rejected{};
        if (count == 1) return round_one(args[0]);
        if (!is_integer(args[1])) throw Rejected{};
        if (is_integer(args[0])) return round_integer(as_integer(args[0]), as_integer(args[1]));
        return round_double(std::get<double>(args[0]), as_integer(args[1]));
    }
    throw Rejected{};
}

// ---------------------------------------------------------------------------
// Evaluator

Number walk(const Expression& ex, std::uint32_t index, int depth) {
    if (depth > MAX_DEPTH) throw Rejected{};
    const Expression::Node& node = ex.nodes[index];
    switch (node.kind) {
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
                if (is_integer(value)) return Integer(-as_integer(value));
                return -std::get<double>(value);
            }
            return value;
        }
        case Kind::binary: {
            const Number left = walk(ex, ex.child(node, 0), depth + 1);
            const Number right = walk(ex, ex.child(node, 1), depth + 1);
            Number result = binary(node.op, left, right);
            check_magnitude(result);
            return result;
        }
        case Kind::call: {
            if (node.link_count > 2) throw Rejected{};
            const std::string_view name = ex.text(node);
            if (std::find(FUNCTION_NAMES.begin(), FUNCTION_NAMES.end(), name) == FUNCTION_NAMES.end()) throw Rejected{};
            std::vector<Number> args;
            for (std::uint32_t i = 0; i < node.link_count; ++i) args.push_back(walk(ex, ex.child(node, i), depth + 1));
            return call(name, args);
        }
        case Kind::name: {
            const std::string_view name = ex.text(node);
            if (name == "pi") return std::numbers::pi;
            if (name == "e") return std::numbers::e;
            throw Rejected{};
        }
    }
    throw Rejected{};
}

// ---------------------------------------------------------------------------
// calculate

std::string replace_all(const Regex& pattern, std::string_view subject, std::string_view replacement) {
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
    for (std::size_t at = subject.find(from); at != std::string_view::npos; at = subject.find(from, last)) {
        out.append(subject.substr(last, at - last));
        out.append(to);
        last = at + from.size();
    }
    out.append(subject.substr(last));
    return out;
}

}  // namespace

std::optional<double> to_double(const Integer& value) {
    if (value == 0) return 0.0;
    const Rounded r = round_to_double_bits(abs(value));
    const double magnitude = std::ldexp(static_cast<double>(r.mantissa), static_cast<int>(r.exponent));
    if (std::isinf(magnitude)) return std::nullopt;
    return value < 0 ? -magnitude : magnitude;
}

std::optional<Expression> parse_expression(std::string_view source) {
    try {
        Expression ex;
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
        return walk(expression, expression.root, 0);
    } catch (const Rejected&) {
        return std::nullopt;
    }
}

std::optional<Number> evaluate(std::string_view source) {
    const auto expression = parse_expression(source);
    if (!expression) return std::nullopt;
    return evaluate(*expression);
}

std::optional<std::string> format_number(const Number& value) {
    double d;
    if (is_integer(value)) {
        const auto converted = to_double(as_integer(value));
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
    const std::size_t digits_begin = plain.front() == '-' ? 1 : 0;
    std::size_t integer_end = plain.find_first_of(".e");
    if (integer_end == std::string_view::npos) integer_end = plain.size();
    std::string out(plain.substr(0, digits_begin));
    const std::string_view integer_part = plain.substr(digits_begin, integer_end - digits_begin);
    for (std::size_t i = 0; i < integer_part.size(); ++i) {
        if (!scientific && i > 0 && (integer_part.size() - i) % 3 == 0) out += ' ';
        out += integer_part[i];
    }
    for (char c : plain.substr(integer_end)) out += c == '.' ? ',' : c;
    return out;
}

std::optional<std::string> calculate(std::string_view text) {
    static const Regex fois("\\bfois\\b");
    static const Regex divise_par("\\bdivis[eé] par\\b");
    static const Regex candidate("(?:sqrt|racine|sin|cos|tan|log|ln|abs|round)?\\s*\\(?[-+]?\\d[\\d\\s.()+*/%*-]*");

    std::string normal = text::is_valid(text) ? text::lower(text) : text::lower(text::valid(text));
    normal = replace_all(normal, "×", "*");
    normal = replace_all(normal, "÷", "/");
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
    while (!expression.empty() && (expression.back() == '?' || expression.back() == '.' || expression.back() == '!'))
        expression.pop_back();
    if (expression.find_first_of("0123456789") == std::string::npos) return std::nullopt;

    bool calculation = expression.find_first_of("+-*/%") != std::string::npos;
    for (std::string_view name : FUNCTION_NAMES) calculation = calculation || expression.starts_with(name);
    if (!calculation) return std::nullopt;

    const auto value = evaluate(expression);
    if (!value) return std::nullopt;
    const auto formatted = format_number(*value);
    if (!formatted) return std::nullopt;
    return "Le résultat est **" + *formatted + "**.";
}

}  // namespace tavrel::web
