#pragma once

// Answers that the language model must not guess: the time, the date, this month's
// calendar, the user's registered location, a map link for a place, and arithmetic.
// Each is French Markdown, given whole in place of the model's answer.

#include <optional>
#include <string>
#include <string_view>

#include "web/calendar_text.h"

namespace tavrel::web {

// The public place-search page of Google Maps (its query keys are api and query).
inline constexpr std::string_view MAPS_SEARCH = "https://www.google.com/maps/search/";

// The exact answer to a chat message, or nothing. `location` is the signed-in
// account's registered location (empty when it has none or nobody is signed in);
// `now` is the user's local date and time.
std::optional<std::string> exact_answer(std::string_view text, std::string_view location, const LocalTime& now);
// The same at the local time of the wall clock.
std::optional<std::string> exact_answer(std::string_view text, std::string_view location);

}  // namespace tavrel::web
