#pragma once

// Turning the tasks chosen for a run into one flat list of prepared steps, and naming
// a text step as a variable.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace tavrel::tasks {

inline constexpr double MAX_WAIT_BEFORE = 30.0;
inline constexpr double NEXT_TASK_MIN_WAIT = 1.0;
inline constexpr double DOUBLE_CLICK_SECONDS = 0.5;

// The values typed for one run, keyed by (task id, parameter name). They live only in
// the prepared copies and are never written back into a task.
// Looked up with views, so that finding a value copies no text.
struct RunKeyLess {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        const std::string_view a_task = a.first, b_task = b.first;
        if (a_task != b_task) return a_task < b_task;
        return std::string_view(a.second) < std::string_view(b.second);
    }
};
using RunValues = std::map<std::pair<std::string, std::string>, std::string, RunKeyLess>;

// A copy of `task` whose step `index` carries `variable` = `name`; `task` is unchanged.
json::Object define_variable(const json::Object& task, std::int64_t index, std::string_view name);

// The prepared steps of a run, in order. Refuses with the first problem found, before
// anything is performed. Stored records from any version are read: a missing field
// takes its default, a field of the wrong type is refused.
std::vector<json::Object> prepare(const std::vector<json::Object>& tasks, const RunValues& values);

}  // namespace tavrel::tasks
