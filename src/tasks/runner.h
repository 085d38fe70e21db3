#pragma once

// The runner walks the prepared steps of one run through a Backend that acts on the
// desktop, asking for approval and reporting progress as short French texts.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/event.h"
#include "base/json.h"

namespace tavrel::tasks {

inline constexpr double SETTLE_SECONDS = 0.35;  // between activating a window and typing into it

// Every failure is raised as an exception carrying a complete French sentence.
class Backend {
public:
    virtual ~Backend() = default;

    // Checks, immediately before performing, that the step can be performed now.
    virtual void validate(const json::Object& step) = 0;
    // Brings the step's target to the foreground.
    virtual void activate(const json::Object& step) = 0;
    // Injects the step's input; returns early, without error, once `stop` is set.
    virtual void perform(const json::Object& step, const Event& stop) = 0;
    // Releases every key still held down. Called last in every run, even after a failure.
    virtual void release_all() noexcept = 0;

    // Optional operations: the runner calls one only when the backend offers it. The
    // defaults throw, as reaching one unoffered is a fault of the caller.
    virtual bool offers_wait_target() const { return false; }
    virtual bool offers_preflight() const { return false; }
    virtual bool offers_prepare_target() const { return false; }

    // Waits until the target exists and is visible, within the backend's own deadline;
    // returns early once `stop` is set.
    virtual void wait_target(const json::Object& step, const Event& stop);
    // The check made before asking for approval; may set `target_note` on the step for
    // the approval to show. Without it, `validate` is used in its place.
    virtual void preflight(json::Object& step);
    // After approval, puts the target back in its recorded state; returns early once
    // `stop` is set.
    virtual void prepare_target(const json::Object& step, const Event& stop);
};

// Extension points with no implementation yet; they fix the shape later ones take.

// Proposes a repair for a step that failed. A proposal is only ever offered to the user
// for validation, never performed directly.
class RecoveryProvider {
public:
    virtual ~RecoveryProvider() = default;
    virtual json::Object propose(const json::Object& step, const json::Object& context) = 0;
};

// Locates a described target on screen.
class VisionProvider {
public:
    virtual ~VisionProvider() = default;
    virtual json::Object locate(const std::string& semantic_target, const json::Object& context) = 0;
};

// Answers a question in the context of a business domain record.
class AssistantProvider {
public:
    virtual ~AssistantProvider() = default;
    virtual std::string answer(const std::string& question, const json::Object& domain) = 0;
};

class Runner {
public:
    // `approve(index, count, step)` returns true to go on; it may block until the user
    // decides or `stop` is set.
    using Approve = std::function<bool(std::size_t index, std::size_t count, const json::Object& step)>;
    using Notify = std::function<void(const std::string& text)>;

    // `stop` is shared with whoever may end the run; a fresh one when none is given.
    Runner(Backend& backend, Approve approve, Notify notify, std::shared_ptr<Event> stop = nullptr);

    // Runs the steps in order (the backend's pre-check may annotate them). A failure of
    // the backend or of a callback ends the run with a progress text and sets `stop`;
    // the last text is "Exécution terminée." only when every step was performed and
    // nothing stopped the run. `release_all` comes last in every case; only a failure
    // of `notify` while reporting how the run ended is rethrown, after it.
    void run(std::vector<json::Object>& steps);

    Event& stop() { return *stop_; }

private:
    void run_steps(std::vector<json::Object>& steps);

    Backend& backend_;
    Approve approve_;
    Notify notify_;
    std::shared_ptr<Event> stop_;
};

}  // namespace tavrel::tasks
