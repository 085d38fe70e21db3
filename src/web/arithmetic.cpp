/*
 * Does the number arithmetic for an expression evaluator with Python semantics, over a Number that
 * is either an arbitrary-precision Integer or a double. apply computes one binary operator, then
 * refuses any result beyond magnitude_limit. apply_function serves the named functions. Every
 * refusal is ArithmeticError. Integer-to-double conversions round to nearest, ties to even,
 * through round_to_double_bits, and overflow is refused instead of returned as infinity. Integer
 * products and powers are bounded by bit counts before they are computed, so huge operands are
 * refused without building huge values.
 */
#include "web/arithmetic.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "web/exact_math.h"

namespace tavrel::web {
namespace {

constexpr int MANTISSA_BITS = std::numeric_limits<double>::digits;  // 53

// A function-local static, built once on first use and shared by every check_magnitude call.
const Integer& magnitude_limit() {
    static const Integer limit = boost::multiprecision::pow(Integer(10), MAX_MAGNITUDE_DIGITS);
    return limit;
}

// The table holds 10^0 through 10^19, the largest power of ten that fits in 64 bits, which covers
// parse_integer's chunks of up to 19 digits.
Integer power_of_ten(unsigned exponent) {
    // Exponents reaching here are bounded (rounding places, literal chunks); the small ones are kept.
    static const auto table = [] {
        std::array<Integer, 20> t;
        t[0] = 1;
        for (std::size_t k = 1; k < t.size(); ++k) t[k] = t[k - 1] * 10;
        return t;
    }();
    if (exponent < table.size()) return table[exponent];
    return boost::multiprecision::pow(Integer(10), exponent);
}

std::size_t bit_length(const Integer& magnitude) {
    return magnitude == 0 ? 0 : boost::multiprecision::msb(magnitude) + 1;
}

}  // namespace

// Decimal digits read 19 at a time: a 6,000-digit literal costs a few hundred
// multiply-adds instead of six thousand.
Integer parse_integer(std::string_view digits) {
    // Example: 23 digits give a first chunk of 19 digits and then a chunk of 4, so value = first *
    // 10^4 + second. A 19-digit chunk is below 10^19 and fits in uint64_t. Every character is
    // taken to be '0' to '9'.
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

namespace {

// |value| rounded to 53 significant bits, halves to even: mantissa * 2^exponent.
struct Rounded {
    std::uint64_t mantissa;
    std::int64_t exponent;
};

// Keeps 54 bits, the 53 significant bits plus one rounding bit. Example: a 55-bit value has drop
// 1; m's lowest bit is the half bit and sticky says whether the dropped bit was set. It rounds up
// when the half bit is set and either the value is above half (sticky) or the kept part is odd. A
// carry can give 2^53, which is still exact.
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
    if (!d) throw ArithmeticError{};
    return *d;
}

// The exact integer value of a finite double (Python's int(float)).
Integer double_to_integer(double x) {
    // Below 9e18 the value fits in int64_t and the cast truncates toward zero, as int(float) does.
    if (std::fabs(x) < 9.0e18) return Integer(static_cast<std::int64_t>(x));
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(x), &exponent);
    // The fraction lies in [0.5, 1), so ldexp by 53 gives the exact 53-bit mantissa. Here |x| >=
    // 9e18 means exponent >= 63, so the left shift is at least 10.
    Integer m(static_cast<std::uint64_t>(std::ldexp(fraction, MANTISSA_BITS)));
    m <<= (exponent - MANTISSA_BITS);
    return x < 0 ? Integer(-m) : m;
}

// Python's int / int: correctly rounded whatever the sizes (CPython's long_true_divide).
double true_divide(const Integer& a, const Integer& b) {
    if (b == 0) throw ArithmeticError{};
    const bool negate = (a < 0) != (b < 0);
    const Integer ua = abs(a);
    const Integer ub = abs(b);
    const std::size_t a_bits = bit_length(ua);
    const std::size_t b_bits = bit_length(ub);
    // Operands of up to 53 bits are exact as doubles, and one IEEE division is then correctly
    // rounded.
    if (a_bits <= static_cast<std::size_t>(MANTISSA_BITS) && b_bits <= static_cast<std::size_t>(MANTISSA_BITS))
        return static_cast<double>(a.convert_to<std::int64_t>()) / static_cast<double>(b.convert_to<std::int64_t>());
    if (ua == 0) return negate ? -0.0 : 0.0;
    // The difference of bit lengths is within one of log2 of the quotient, so it decides overflow
    // (refused) and total underflow (signed zero) before any dividing.
    const std::int64_t diff = static_cast<std::int64_t>(a_bits) - static_cast<std::int64_t>(b_bits);
    constexpr std::int64_t max_exp = std::numeric_limits<double>::max_exponent;  // 1024
    constexpr std::int64_t min_exp = std::numeric_limits<double>::min_exponent;  // -1021
    if (diff > max_exp) throw ArithmeticError{};
    if (diff < min_exp - MANTISSA_BITS - 1) return negate ? -0.0 : 0.0;
    // The shift is chosen so that the integer quotient x carries 2 or 3 bits beyond the mantissa,
    // or fewer in the subnormal range, where min_exp limits it. inexact records every bit
    // discarded along the way.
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
    // extra is the number of low bits of x that rounding removes; mask is the half-unit among
    // them.
    const std::int64_t extra = std::max(x_bits, min_exp - shift) - MANTISSA_BITS;
    std::uint64_t low = x.convert_to<std::uint64_t>();
    const std::uint64_t mask = std::uint64_t{1} << (extra - 1);
    const std::uint64_t probe = low | (inexact ? 1 : 0);
    // Round half to even: it rounds up when the half bit is set and either some lower bit (or
    // inexact) is set or the bit above it is odd. Then the removed bits are cleared.
    if ((probe & mask) && (probe & (3 * mask - 1))) low += mask;
    low &= ~(2 * mask - 1);
    const double dx = static_cast<double>(low);
    // Overflow is judged after rounding, because a carry up to 2^x_bits can push a result just
    // below 2^1024 over it.
    if (shift + x_bits >= max_exp && (shift + x_bits > max_exp || dx == std::ldexp(1.0, static_cast<int>(x_bits))))
        throw ArithmeticError{};
    const double result = std::ldexp(dx, static_cast<int>(shift));
    return negate ? -result : result;
}

// divide_qr truncates toward zero. Example -7 and 2: it gives q = -3, r = -1; the signs differ, so
// q = -4 and r = 1, as Python's floor division gives.
void floor_divmod(const Integer& a, const Integer& b, Integer& q, Integer& r) {
    if (b == 0) throw ArithmeticError{};
    boost::multiprecision::divide_qr(a, b, q, r);
    if (r != 0 && ((r < 0) != (b < 0))) {
        q -= 1;
        r += b;
    }
}

// CPython's float divmod: the remainder takes the divisor's sign, the quotient is
// floored and corrected where fmod's exact remainder makes (a - r) / b inexact.
void float_divmod(double vx, double wx, double& floordiv, double& mod) {
    if (wx == 0.0) throw ArithmeticError{};
    mod = std::fmod(vx, wx);
    // Example -7.0 and 2.0: fmod gives -1 and div gives -3; the signs differ, so mod = 1 and div =
    // -4. A zero remainder takes the divisor's sign.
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
        // div is only near an integer, so it is floored and moved up when more than half a unit
        // above.
        floordiv = std::floor(div);
        if (div - floordiv > 0.5) floordiv += 1.0;
    } else {
        floordiv = std::copysign(0.0, vx / wx);
    }
}

// Only odd integers leave exactly 1 modulo 2; fractions and even numbers do not.
bool is_odd_integer(double x) {
    return std::fmod(std::fabs(x), 2.0) == 1.0;
}

// CPython's float ** float for finite operands; a complex result is a rejection.
double float_pow(double iv, double iw) {
    if (iw == 0.0) return 1.0;
    if (iv == 0.0) {
        if (iw < 0.0) throw ArithmeticError{};
        // A zero base with a negative exponent is refused. An odd integer exponent keeps the sign
        // of zero: (-0.0) ** 3 gives -0.0.
        return is_odd_integer(iw) ? iv : 0.0;
    }
    if (iv == 1.0) return 1.0;
    bool negate = false;
    if (iv < 0.0) {
        // A negative base with a fractional exponent would give a complex result in Python, so it
        // is refused.
        if (iw != std::floor(iw)) throw ArithmeticError{};
        iv = -iv;
        negate = is_odd_integer(iw);
    }
    if (iv == 1.0) return negate ? -1.0 : 1.0;
    double ix = exact_math::pow(iv, iw);
    if (std::isinf(ix)) throw ArithmeticError{};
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

// A negative exponent goes through float_pow, as Python returns a float. e fits in unsigned
// because compute has already bounded it by MAX_EXPONENT. Example: base 2 has floor_log2 1, so e =
// 333 is refused and 2^332 goes on to check_magnitude. A base of 0 or ±1 skips the bound.
Number integer_pow(const Integer& base, const Integer& exponent) {
    if (exponent < 0) return float_pow(integer_to_double(base), integer_to_double(exponent));
    const unsigned e = exponent.convert_to<unsigned>();
    const Integer magnitude = abs(base);
    if (magnitude > 1 && e > 0) {
        // |base|^e >= 2^((bits-1)*e); 2^333 already exceeds 10^100.
        const std::uint64_t floor_log2 = bit_length(magnitude) - 1;
        if (floor_log2 * e >= 333) throw ArithmeticError{};
    }
    return boost::multiprecision::pow(base, e);
}

void check_magnitude(const Number& value) {
    if (is_integer(value)) {
        if (abs(as_integer(value)) > magnitude_limit()) throw ArithmeticError{};
        return;
    }
    // The double nearest 10^100 lies above it, so "at most 10^100" is "below that double".
    const double d = std::get<double>(value);
    if (!std::isfinite(d) || !(std::fabs(d) < 1e100)) throw ArithmeticError{};
}

// Two integers stay exact. Any double operand converts both sides through as_double, which refuses
// integers beyond the double range.
Number compute(Operator op, const Number& l, const Number& r) {
    const bool ints = is_integer(l) && is_integer(r);
    switch (op) {
        case Operator::add:
            if (ints) return as_integer(l) + as_integer(r);
            return as_double(l) + as_double(r);
        case Operator::sub:
            if (ints) return as_integer(l) - as_integer(r);
            return as_double(l) - as_double(r);
        case Operator::mul:
            if (ints) {
                const Integer& a = as_integer(l);
                const Integer& b = as_integer(r);
                if (a == 0 || b == 0) return Integer(0);
                // |a*b| >= 2^(bits(a)-1 + bits(b)-1): refuse before multiplying huge literals.
                if (bit_length(abs(a)) + bit_length(abs(b)) - 2 >= 333) throw ArithmeticError{};
                return a * b;
            }
            return as_double(l) * as_double(r);
        case Operator::div:
            if (ints) return true_divide(as_integer(l), as_integer(r));
            if (as_double(r) == 0.0) throw ArithmeticError{};
            return as_double(l) / as_double(r);
        case Operator::floordiv:
        case Operator::mod: {
            if (ints) {
                Integer q, m;
                floor_divmod(as_integer(l), as_integer(r), q, m);
                return op == Operator::floordiv ? q : m;
            }
            double q, m;
            float_divmod(as_double(l), as_double(r), q, m);
            return op == Operator::floordiv ? q : m;
        }
        case Operator::pow: {
            // The exponent is bounded before any computing, whether it is an integer or a double.
            const bool too_big =
                is_integer(r) ? abs(as_integer(r)) > MAX_EXPONENT : std::fabs(std::get<double>(r)) > MAX_EXPONENT;
            if (too_big) throw ArithmeticError{};
            if (ints) return integer_pow(as_integer(l), as_integer(r));
            return float_pow(as_double(l), as_double(r));
        }
        default: throw ArithmeticError{};
    }
}

}  // namespace

Number apply(Operator op, const Number& left, const Number& right) {
    // Every operator result passes check_magnitude, including results that are doubles.
    Number result = compute(op, left, right);
    check_magnitude(result);
    return result;
}

namespace {

// ---------------------------------------------------------------------------
// Functions

double checked(double result) {
    // Turns the NaN or infinity from a domain error or an overflow, such as sqrt(-1), into a
    // refusal.
    if (!std::isfinite(result)) throw ArithmeticError{};
    return result;
}

// Python's math.log / math.log10 on an int or float: positive arguments only;
// integers beyond the double range are taken as mantissa * 2^exponent.
template <typename F>
double log_of(const Number& x, F function) {
    if (is_integer(x)) {
        const Integer& n = as_integer(x);
        if (n <= 0) throw ArithmeticError{};
        if (const auto d = to_double(n)) return checked(function(*d));
        // An integer beyond the double range is written as mantissa * 2^exponent. Its logarithm is
        // then function(fraction) + function(2) * (exponent + bits), where fraction = mantissa /
        // 2^bits.
        const Rounded r = round_to_double_bits(n);
        const int bits = static_cast<int>(bit_length(Integer(r.mantissa)));
        const double fraction = std::ldexp(static_cast<double>(r.mantissa), -bits);  // in [0.5, 1]
        return checked(function(fraction) + function(2.0) * static_cast<double>(r.exponent + bits));
    }
    const double d = std::get<double>(x);
    if (!(d > 0.0)) throw ArithmeticError{};
    return checked(function(d));
}

// Rounds |numerator / denominator| (denominator > 0) to the nearest integer, halves to even.
Integer round_quotient(const Integer& numerator, const Integer& denominator) {
    Integer q, r;
    boost::multiprecision::divide_qr(numerator, denominator, q, r);
    const Integer twice = r * 2;
    // The numerator is taken to be non-negative. A remainder of exactly half rounds toward the
    // even quotient.
    if (twice > denominator || (twice == denominator && (q & 1) != 0)) q += 1;
    return q;
}

// Python's round(float, n): the exact binary value rounded to n decimal places,
// halves to even, then read back as the nearest double.
double round_double(double x, const Integer& places) {
    constexpr int places_max = 323;   // beyond, every double is already exact
    constexpr int places_min = -308;  // beyond, every double rounds to zero
    // Past these bounds x is returned unchanged, or as a zero that keeps x's sign (0.0 * -5.0 is
    // -0.0).
    if (places > places_max) return x;
    if (places < places_min) return 0.0 * x;
    if (x == 0.0) return x;
    const int n = places.convert_to<int>();
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(x), &exponent);
    const Integer mantissa(static_cast<std::uint64_t>(std::ldexp(fraction, MANTISSA_BITS)));
    const int shift = exponent - MANTISSA_BITS;  // |x| = mantissa * 2^shift
    double result;
    // For n >= 0 the exact value mantissa * 2^shift * 10^n is rounded to an integer, and
    // true_divide by 10^n gives the nearest double. For this reason round(2.675, 2) gives 2.67:
    // the stored binary value lies just below 2.675.
    if (n >= 0) {
        const Integer scale = power_of_ten(static_cast<unsigned>(n));
        Integer scaled = mantissa * scale;
        const Integer rounded =
            shift >= 0 ? Integer(scaled << shift) : round_quotient(scaled, Integer(1) << static_cast<unsigned>(-shift));
        result = true_divide(rounded, scale);
    } else {
        // For n < 0 the value is rounded to a multiple of 10^-n, and the product is converted with
        // integer_to_double.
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
    // 10^k is at least 8^k, so for k > bits/3 + 2 the step exceeds twice |x| and everything rounds
    // to zero. Computing 10^k for a huge k is avoided.
    if (k > static_cast<long long>(bit_length(abs(x)) / 3 + 2)) return Integer(0);
    const Integer step = power_of_ten(k.convert_to<unsigned>());
    Integer q, r;
    floor_divmod(x, step, q, r);
    const Integer twice = r * 2;
    // Example round(-15, -1): floor_divmod gives q = -2 and r = 5; twice equals step and q is
    // even, so the result is -20. round(25, -1) gives 20 in the same way.
    if (twice > step || (twice == step && (q & 1) != 0)) q += 1;
    return q * step;
}

Number round_one(const Number& x) {
    if (is_integer(x)) return x;
    const double d = std::get<double>(x);
    double rounded = std::round(d);
    // std::round sends halves away from zero. On an exact half, 2 * round(d / 2) picks the even
    // neighbour: 2.5 gives 2 and 3.5 gives 4.
    if (std::fabs(d - rounded) == 0.5) rounded = 2.0 * std::round(d / 2.0);
    return double_to_integer(rounded);
}

}  // namespace

bool is_function(std::string_view name) {
    return std::find(FUNCTION_NAMES.begin(), FUNCTION_NAMES.end(), name) != FUNCTION_NAMES.end();
}

Number apply_function(std::string_view name, const std::vector<Number>& args) {
    const std::size_t count = args.size();
    // Converts its argument through as_double, so an integer beyond the double range is refused,
    // and checked refuses NaN and infinite results.
    auto one = [&](auto function) -> Number {
        if (count != 1) throw ArithmeticError{};
        return checked(function(as_double(args[0])));
    };
    if (name == "sqrt" || name == "racine") return one([](double x) { return std::sqrt(x); });
    if (name == "sin") return one([](double x) { return exact_math::sin(x); });
    if (name == "cos") return one([](double x) { return exact_math::cos(x); });
    if (name == "tan") return one([](double x) { return exact_math::tan(x); });
    if (name == "log") {
        if (count != 1) throw ArithmeticError{};
        return log_of(args[0], [](double x) { return exact_math::log10(x); });
    }
    if (name == "ln") {
        if (count < 1 || count > 2) throw ArithmeticError{};
        auto natural = [](double x) { return exact_math::log(x); };
        const double value = log_of(args[0], natural);
        if (count == 1) return value;
        // Computes a logarithm to a given base as ln(x) / ln(base). Base 1 gives a zero divisor
        // and is refused.
        const double base = log_of(args[1], natural);
        if (base == 0.0) throw ArithmeticError{};
        return checked(value / base);
    }
    if (name == "abs") {
        if (count != 1) throw ArithmeticError{};
        if (is_integer(args[0])) return Integer(abs(as_integer(args[0])));
        return std::fabs(std::get<double>(args[0]));
    }
    if (name == "round") {
        if (count < 1 || count > 2) throw ArithmeticError{};
        if (count == 1) return round_one(args[0]);
        // The number of places must be an integer, as Python's round requires.
        if (!is_integer(args[1])) throw ArithmeticError{};
        if (is_integer(args[0])) return round_integer(as_integer(args[0]), as_integer(args[1]));
        return round_double(std::get<double>(args[0]), as_integer(args[1]));
    }
    throw ArithmeticError{};
}

// Rounds to 53 bits and then scales. Overflow returns nothing and leaves the decision to the
// caller: integer_to_double refuses, and log_of switches to its mantissa form.
std::optional<double> to_double(const Integer& value) {
    if (value == 0) return 0.0;
    const Rounded r = round_to_double_bits(abs(value));
    const double magnitude = std::ldexp(static_cast<double>(r.mantissa), static_cast<int>(r.exponent));
    if (std::isinf(magnitude)) return std::nullopt;
    return value < 0 ? -magnitude : magnitude;
}

}  // namespace tavrel::web
