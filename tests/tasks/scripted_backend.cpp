/*
 * Implements the scripted test backend. Every operation goes through act, which logs the operation
 * with the step's source_step_index and then applies any fault scripted for that operation and
 * index: it throws a Refusal, throws std::runtime_error, or raises the stop flag. The call log is
 * guarded by a mutex, and readers take copies under the same lock. scripted_step builds a default
 * key step, and scripted_steps numbers a list of them.
 */
#include "tasks/scripted_backend.h"

#include <stdexcept>

#include "base/refusal.h"

namespace tavrel::tasks::testing {

ScriptedBackend::ScriptedBackend() : ScriptedBackend(Offers{}) {}

ScriptedBackend::ScriptedBackend(Offers offers) : offers_(offers) {}

void ScriptedBackend::script(const std::string& operation, std::int64_t index, Fault fault, std::string message) {
    // A second script for the same operation and index replaces the first.
    faults_[{operation, index}] = {fault, std::move(message)};
}

void ScriptedBackend::log(const std::string& name, std::int64_t index) {
    // The time is taken before locking, so waiting for the lock does not add to the recorded time.
    const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - made_).count();
    std::lock_guard guard(mutex_);
    calls_.push_back({name, index, at});
}

std::vector<std::string> ScriptedBackend::calls() const {
    std::lock_guard guard(mutex_);
    std::vector<std::string> names;
    for (const Call& call : calls_) {
        // A negative index means no step, so only the name is printed: "release_all" rather than
        // "release_all -1".
        names.push_back(call.index < 0 ? call.name : call.name + " " + std::to_string(call.index));
    }
    return names;
}

std::vector<ScriptedBackend::Call> ScriptedBackend::timed_calls() const {
    std::lock_guard guard(mutex_);
    return calls_;
}

std::string ScriptedBackend::last_notice() const {
    std::lock_guard guard(mutex_);
    for (auto call = calls_.rbegin(); call != calls_.rend(); ++call) {
        // 7 is the length of "notify ", which is removed from the returned text.
        if (call->name.starts_with("notify ")) return call->name.substr(7);
    }
    // An empty string means no notice was logged.
    return "";
}

void ScriptedBackend::release_all() noexcept {
    log("release_all");
}

void ScriptedBackend::preflight(json::Object& step) {
    act("preflight", step);
    // The note is written only after act returns, so a refused or failed preflight leaves the step
    // untouched.
    if (!note_.empty()) step["target_note"] = note_;
}

void ScriptedBackend::act(const std::string& operation, const json::Object& step) {
    // A step without source_step_index is logged as -1, the same as calls that concern no step.
    const std::int64_t index = json::integer(step, "source_step_index", -1);
    log(operation, index);
    auto fault = faults_.find({operation, index});
    if (fault == faults_.end()) return;
    switch (fault->second.first) {
        case Fault::refuse: throw Refusal(fault->second.second);
        case Fault::fail: throw std::runtime_error(fault->second.second);
        case Fault::stop:
            // Without a flag given through stop_on, a Fault::stop does nothing. In both cases the
            // operation returns normally.
            if (stop_) stop_->set();
            return;
    }
}

// task_index 0 with task_count 1 is what the runner tests expect to see as "Tâche 1/1".
json::Object scripted_step(std::int64_t index, double wait_before) {
    return json::Object{{"kind", "key"},
                        {"keys", json::Array{13}},
                        {"source_task_id", "t"},
                        {"source_step_index", index},
                        {"task_index", 0},
                        {"task_count", 1},
                        {"wait_before", wait_before},
                        {"task_name", "Commande fournisseur"}};
}

std::vector<json::Object> scripted_steps(std::int64_t count) {
    std::vector<json::Object> steps;
    for (std::int64_t i = 0; i < count; ++i) steps.push_back(scripted_step(i));
    return steps;
}

}  // namespace tavrel::tasks::testing
