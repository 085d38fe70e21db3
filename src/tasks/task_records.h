#pragma once

// Reading stored task records written by earlier versions. A list or entry of the
// wrong JSON type is refused with one of these sentences instead of reaching the
// user as a parser's internal error.

#include <string_view>

#include "base/json.h"

namespace tavrel::tasks::records {

inline constexpr std::string_view UNREADABLE_STEP = "Une étape enregistrée est illisible.";
inline constexpr std::string_view UNREADABLE_TASK = "Une tâche enregistrée est illisible.";
inline constexpr std::string_view UNREADABLE_WORKFLOW = "Un workflow enregistré est illisible.";
inline constexpr std::string_view UNREADABLE_PARAMETER = "Une donnée de la tâche est illisible.";

// The record's `steps` (an empty list when absent); each entry is an object.
const json::Array& steps(const json::Object& task);
const json::Object& step(const json::Value& value);

// The record's list `key` (an empty list when absent or null), refused with `message`
// when it is not a list.
const json::Array& list(const json::Object& record, std::string_view key, std::string_view message);

}  // namespace tavrel::tasks::records
