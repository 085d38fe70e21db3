#include "web/exact_math.h"

#include <boost/multiprecision/cpp_bin_float.hpp>
#include <boost/multiprecision/cpp_int.hpp>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tavrel::web::exact_math {
namespace {

namespace mp = boost::multiprecision;
using Wide = mp::number<mp::cpp_bin_float<128, mp::digit_base_2>>;
using Integer = mp::cpp_int;

constexpr int MANTISSA_BITS = std::numeric_limits<double>::digits;
// Bits kept below the binary point in the reduction: the smallest non-zero remainder of
// a double modulo pi/2 is about 2^-62, so 2^-140 of absolute error still leaves ~78
// correct bits in it.
constexpr int GUARD_BITS = 140;
// The largest scale ever needed: doubles reach 2^1024, plus the mantissa and the guard bits.
constexpr int MAX_SCALE = 1024 + MANTISSA_BITS + GUARD_BITS + 64;

// floor(pi/2 * 2^MAX_SCALE), by Machin's formula in fixed point (once).
const Integer& half_pi_scaled() {
    static const Integer value = [] {
        const int extra = 64;
        const Integer one = Integer(1) << (MAX_SCALE + extra);
        auto arctan_inverse = [&](unsigned n) {  // atan(1/n) * 2^(MAX_SCALE+extra)
            Integer sum = 0;
            Integer term = one / n;
            const Integer n2 = Integer(n) * n;
            for (unsigned k = 0; term != 0; ++k) {
                if (k % 2 == 0)
                    sum += term / (2 * k + 1);
                else
                    sum -= term / (2 * k + 1);
                term /= n2;
            }
            return sum;
        };
        const Integer pi = 16 * arctan_inverse(5) - 4 * arctan_inverse(239);
        return Integer(pi >> (extra + 1));
    }();
    return value;
}

// |x| = k * pi/2 + r with 0 <= r < pi/2; returns r and k mod 4.
Wide reduce(double x, unsigned& quadrant) {
    int exponent = 0;
    const double fraction = std::frexp(std::fabs(x), &exponent);
    const Integer mantissa(static_cast<std::uint64_t>(std::ldexp(fraction, MANTISSA_BITS)));
    const int shift = exponent - MANTISSA_BITS;  // |x| = mantissa * 2^shift
    const int scale = std::max(shift, 0) + MANTISSA_BITS + GUARD_BITS;
    const Integer half_pi = half_pi_scaled() >> (MAX_SCALE - scale);
    const Integer scaled = mantissa << (shift + scale);  // |x| * 2^scale, exactly
    Integer k, remainder;
    mp::divide_qr(scaled, half_pi, k, remainder);
    quadrant = static_cast<unsigned>(k & 3);
    return ldexp(Wide(remainder), -scale);
}

double to_double(const Wide& value) {
    return value.convert_to<double>();
}

// sin and cos of |x| (reduced), the sign of x applied by the callers.
void sin_cos(double x, Wide& s, Wide& c) {
    unsigned quadrant = 0;
    const Wide r = std::fabs(x) < 0.785 ? Wide(std::fabs(x)) : reduce(x, quadrant);
    const Wide sr = mp::sin(r);
    const Wide cr = mp::cos(r);
    switch (quadrant) {
        case 0: s = sr, c = cr; break;
        case 1: s = cr, c = -sr; break;
        case 2: s = -sr, c = -cr; break;
        default: s = -cr, c = sr; break;
    }
}

}  // namespace

double sin(double x) {
    if (x == 0.0) return x;  // keeps the sign of zero
    Wide s, c;
    sin_cos(x, s, c);
    return x < 0 ? -to_double(s) : to_double(s);
}

double cos(double x) {
    Wide s, c;
    sin_cos(x, s, c);
    return to_double(c);
}

double tan(double x) {
    if (x == 0.0) return x;
    Wide s, c;
    sin_cos(x, s, c);
    const double t = to_double(s / c);
    return x < 0 ? -t : t;
}

double log(double x) {
    if (x < 0.0) return std::numeric_limits<double>::quiet_NaN();
    if (x == 0.0) return -std::numeric_limits<double>::infinity();
    return to_double(mp::log(Wide(x)));
}

double log10(double x) {
    if (x < 0.0) return std::numeric_limits<double>::quiet_NaN();
    if (x == 0.0) return -std::numeric_limits<double>::infinity();
    return to_double(mp::log10(Wide(x)));
}

double pow(double x, double y) {
    if (y == 0.0 || x == 1.0) return 1.0;
    // Integral powers of exactly representable values stay exact: 2**10, 10**22.
    if (y == std::floor(y) && std::fabs(y) <= 64) {
        Wide result = 1;
        const Wide base(x);
        for (int i = 0; i < static_cast<int>(std::fabs(y)); ++i) result *= base;
        return to_double(y < 0 ? Wide(1 / result) : result);
    }
    const Wide exponent = Wide(y) * mp::log(Wide(x));
    // Far outside the double range, exp would only spend time: 2^1100 and 2^-1200.
    if (exponent > 763) return std::numeric_limits<double>::infinity();
    if (exponent < -832) return 0.0;
    return to_double(mp::exp(exponent));
}

}  // namespace tavrel::web::exact_math
