#pragma once

// UTF-8 text helpers. Every count, cut and comparison here is in Unicode code
// points, never bytes. Invalid UTF-8 input is read with each bad byte replaced by
// U+FFFD, so no helper fails on it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::text {

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string valid(std::string_view text);
bool is_valid(std::string_view text);

// Decoding and encoding between UTF-8 and code points.
std::u32string to_u32(std::string_view text);
std::string from_u32(std::u32string_view text);
void append_utf8(std::string& out, char32_t code_point);

// UTF-16 for the Win32 boundary.
std::u16string to_u16(std::string_view text);
std::string from_u16(std::u16string_view text);

std::size_t length(std::string_view text);
// The first / last `count` code points.
std::string prefix(std::string_view text, std::size_t count);
std::string suffix(std::string_view text, std::size_t count);

bool is_space(char32_t code_point);  // Unicode White_Space, as Python's str.isspace
std::string trim(std::string_view text);

std::string lower(std::string_view text);  // full lower-case mapping (İ → i̇)
std::string upper(std::string_view text);  // full upper-case mapping (ß → SS)

// Lower case, canonical decomposition, combining marks (Mn) removed: "Éléphant" → "elephant".
std::string fold(std::string_view text);
// Unicode full case folding ("Straße" → "strasse"), for caseless comparison of names;
// invalid UTF-8 is first repaired.
std::string casefold(std::string_view text);

// Product codes and order numbers: 2 to 40 ASCII letters, digits, '_' or '-', starting
// with a letter or digit, holding at least one letter and one digit, bounded by
// Unicode word boundaries ("éAB12" holds none). Left to right, without overlap.
std::vector<std::string> references(std::string_view text);

}  // namespace tavrel::text
