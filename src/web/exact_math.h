#pragma once

// The elementary functions of the calculator, computed with 128-bit floats and an exact
// argument reduction, then rounded once to a double. The platform libraries do not
// agree to the last digit (MinGW's sin and cos lose all precision on large arguments,
// its pow and log10 are off by an ulp now and then); these give the same, correctly
// rounded double on every build, which is what glibc, and so CPython on Linux, gives.
//
// Arguments are finite; a result outside the double range is an infinity, a value
// outside the domain (log of a negative number) a NaN, for the caller to refuse.

namespace tavrel::web::exact_math {

double sin(double x);
double cos(double x);
double tan(double x);
double log(double x);  // natural
double log10(double x);
double pow(double x, double y);  // x > 0

}  // namespace tavrel::web::exact_math
