#pragma once

// One-line French descriptions of steps, for approval notifications and task details.

#include <string>
#include <string_view>

#include "base/json.h"

namespace tavrel::tasks {

std::string describe(const json::Object& step);

// A typed text between quotes, in the form of Python's repr() of a str: the quote is
// chosen to need no escape where possible, and invisible characters are spelled out
// so that the user approves exactly what will be typed.
std::string quoted_text(std::string_view text);

}  // namespace tavrel::tasks
