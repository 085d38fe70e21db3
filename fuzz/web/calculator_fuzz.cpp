// libFuzzer target for the calculator and the exact answers: any bytes, as a chat
// message and as an expression. Neither may crash, hang, leak or break its promises
// (an answer is always a well-formed sentence; integers stay within their bounds).
//
// Build and run (from the repository root, not part of CI):
//   clang++-14 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -Isrc \
//     fuzz/web/calculator_fuzz.cpp src/web/arithmetic.cpp src/web/exact_math.cpp src/web/calculator.cpp src/web/calendar_text.cpp \
//     src/web/exact_answers.cpp src/base/text.cpp src/base/regex.cpp src/base/clock.cpp \
//     -lpcre2-8 -lutf8proc -o build/calculator_fuzz
//   mkdir -p build/calculator-corpus
//   nice build/calculator_fuzz -max_len=6000 -timeout=2 -dict=fuzz/web/calculator.dict \
//     build/calculator-corpus
// A crashing input found this way belongs in fuzz/web/calculator-regressions/ and, as a
// case, in tests/web.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web/calculator.h"
#include "web/exact_answers.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

bool starts_with(const std::string& s, std::string_view prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    using namespace tavrel::web;

    if (const auto value = evaluate(input)) {
        if (const auto* integer = std::get_if<Integer>(&*value)) {
            // Binary operations stay within 10^100 (333 bits); only a literal, a sign or a
            // function can go beyond, and then no further than what the input spells.
            require(boost::multiprecision::msb(abs(*integer) + 1) <= std::max<std::size_t>(340, size * 4 + 8));
        }
        (void)format_number(*value);
    }

    if (const auto answer = calculate(input)) {
        require(starts_with(*answer, "Le résultat est **"));
        require(answer->size() > 21 && answer->compare(answer->size() - 3, 3, "**.") == 0);
    }

    const LocalTime now{2026, 2, 3, 9, 5, 0, 60};
    if (const auto answer = exact_answer(input, "Laval", now)) require(!answer->empty());
    return 0;
}
