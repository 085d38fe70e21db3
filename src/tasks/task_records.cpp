/*
 * Reads lists and steps from stored task records. An absent list yields one shared static empty
 * array, so callers can always iterate, and each step entry is read as an object under the
 * UNREADABLE_STEP message.
 */
#include "tasks/task_records.h"

namespace tavrel::tasks::records {

namespace {
const json::Array& empty_list() {
    static const json::Array empty;
    return empty;
}
}  // namespace

const json::Array& list(const json::Object& record, std::string_view key, std::string_view message) {
    const json::Array* found = json::array(record, key, message);
    return found != nullptr ? *found : empty_list();
}

const json::Array& steps(const json::Object& task) {
    return list(task, "steps", UNREADABLE_STEP);
}

const json::Object& step(const json::Value& value) {
    return json::as_object(value, UNREADABLE_STEP);
}

}  // namespace tavrel::tasks::records
