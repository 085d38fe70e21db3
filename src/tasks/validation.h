#pragma once

// Which version of a task the user validated, and which gestures of a run still wait
// for the user's approval.

#include <string>
#include <string_view>

#include "base/json.h"

namespace tavrel::tasks {

// 64 lower-case hexadecimal characters identifying one version of a task: the SHA-256
// of its canonical JSON without `approval`, `created_at` and `schema_version`.
std::string fingerprint(const json::Object& task);

// The task carries an approval whose fingerprint is the task's current one.
bool validated(const json::Object& task);

// A stored or prepared step that always waits for approval: the Delete key, or a text,
// label, action or found window that speaks of sending, ordering, paying, deleting or
// a password.
bool sensitive(const json::Object& step);

// Whether the run must ask before performing this prepared step. `tasks` maps each task
// id of the run to the record loaded when the run started; `security_mode` is
// "restricted", "standard" or "pro" (anything else reads as "standard").
bool needs_confirmation(const json::Object& step, const json::Object& tasks, bool test_mode,
                        std::string_view security_mode = "standard");

}  // namespace tavrel::tasks
