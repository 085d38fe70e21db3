#pragma once

// Word matching shared by the task proposals and the learned habits. Every input is
// text already passed through `fold`.

#include <initializer_list>
#include <set>
#include <string>
#include <string_view>

namespace tavrel::tasks {

// Whether the folded message holds, as a whole word, one of the verbs that ask for
// something to be done (ouvre, lance, cherche, fais, va, …).
bool asks_for_action(std::string_view folded);

// Whether `folded` holds one of `needles` anywhere, inside words included.
bool contains_any(std::string_view folded, std::initializer_list<std::string_view> needles);

// The distinct maximal runs of at least four word characters (letters and digits of
// every script, underscore).
std::set<std::string> long_words(std::string_view folded);

}  // namespace tavrel::tasks
