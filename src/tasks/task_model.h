#pragma once

// Turning a demonstration into a task with named parameters, and the small pure
// checks every other part of the task model leans on. Every function here is a pure
// function of its arguments: records are copied before anything changes, and a
// Refusal is raised before the copy is handed back.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace tavrel::tasks {

// Every keyword comparison of the task model goes through this folding.
std::string fold(std::string_view text);
// Product codes and order numbers found in a text, left to right.
std::vector<std::string> references(std::string_view text);

// Candidate parameters for the text steps of a demonstration: objects with
// `example`, `indices`, `enabled`, `name`, `label`, in that order.
json::Array propose_parameters(const json::Array& steps, std::string_view description);

// A new task record built from `draft` (left unchanged) and the candidates sent back
// by the interface. Refuses with one French sentence before anything is built.
json::Object build_task(const json::Object& draft, std::string_view name, std::string_view description,
                        const json::Array& parameters);

// The data a run of the task needs: its parameters, then the variables of its steps.
json::Array parameters_for(const json::Object& task);

// The summary of a task shown in the library.
json::Object task_card(const json::Object& task);

// A "run_task" or "choose_task" proposal for a chat message, or nothing.
std::optional<json::Object> proposal_from_message(std::string_view text, const json::Array& tasks);
// The same over records held elsewhere, so that callers need not copy large tasks.
std::optional<json::Object> proposal_from_message(std::string_view text, const std::vector<const json::Object*>& tasks);

// The execution settings (`mode`, `screen`, `rect`) for a requested `mode` and
// `screen` on the current screen layout.
json::Object validate_execution(const json::Object& execution, const json::Array& layout);

// Half-open rectangle test: left <= x < right and top <= y < bottom. A rectangle
// that is not four numbers contains nothing.
bool contains(const json::Value& rect, double x, double y);
bool contains(const json::Value& rect, const json::Value& point);

// Whether a raw event stays on the screen chosen for the recording.
bool event_allowed(const json::Object& event, const json::Object& execution);

}  // namespace tavrel::tasks
