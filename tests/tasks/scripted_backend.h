#pragma once

// A Backend driven by a script: it logs every call the runner makes (with the step's
// `source_step_index`), can offer any of the optional operations, and can refuse, fail
// or raise the stop flag at a chosen operation of a chosen step.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/event.h"
#include "base/json.h"
#include "tasks/runner.h"

namespace tavrel::tasks::testing {

class ScriptedBackend : public Backend {
public:
    struct Offers {
        bool wait_target = false;
        bool preflight = false;
        bool prepare_target = false;
    };

    enum class Fault {
        refuse,  // a Refusal, as a backend check that says no
        fail,    // any other exception, as an unexpected fault
        stop,    // sets the stop flag given to `stop_at`, as F8 pressed at that moment
    };

    struct Call {
        std::string name;
        std::int64_t index = -1;  // -1 for calls that concern no step
        double at = 0.0;          // seconds since the backend was made
    };

    ScriptedBackend();
    explicit ScriptedBackend(Offers offers);

    // `operation` is a logged name ("validate", "perform", …); a Fault::stop needs the
    // flag to raise, given once with `stop_on`.
    void script(const std::string& operation, std::int64_t index, Fault fault, std::string message = "");
    void stop_on(std::shared_ptr<Event> stop) { stop_ = std::move(stop); }
    // Text that `preflight` writes into the step's `target_note`.
    void note(std::string text) { note_ = std::move(text); }

    // Also used by the tests' approval and progress callbacks, so that one log shows the
    // whole order of a run.
    void log(const std::string& name, std::int64_t index = -1);
    std::vector<std::string> calls() const;  // "perform 2", "release_all", "notify Arrêté."
    std::vector<Call> timed_calls() const;
    std::string last_notice() const;  // the last text given to notify, through log("notify …")

    void validate(const json::Object& step) override { act("validate", step); }
    void activate(const json::Object& step) override { act("activate", step); }
    void perform(const json::Object& step, const Event&) override { act("perform", step); }
    void release_all() noexcept override;

    bool offers_wait_target() const override { return offers_.wait_target; }
    bool offers_preflight() const override { return offers_.preflight; }
    bool offers_prepare_target() const override { return offers_.prepare_target; }
    void wait_target(const json::Object& step, const Event&) override { act("wait_target", step); }
    void preflight(json::Object& step) override;
    void prepare_target(const json::Object& step, const Event&) override { act("prepare_target", step); }

private:
    void act(const std::string& operation, const json::Object& step);

    Offers offers_;
    std::chrono::steady_clock::time_point made_ = std::chrono::steady_clock::now();
    std::map<std::pair<std::string, std::int64_t>, std::pair<Fault, std::string>> faults_;
    std::shared_ptr<Event> stop_;
    std::string note_;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// A step as the runner receives it: `source_step_index` = index, no pause.
json::Object scripted_step(std::int64_t index, double wait_before = 0.0);
std::vector<json::Object> scripted_steps(std::int64_t count);

}  // namespace tavrel::tasks::testing
