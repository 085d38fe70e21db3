#pragma once

// The demonstration recorder: raw events as they came, and the steps they stand for,
// with consecutive typing merged into one text step.

#include <atomic>
#include <cstddef>
#include <mutex>
#include <utility>

#include "base/json.h"

namespace tavrel::tasks {

inline constexpr std::size_t MAX_EVENTS = 50000;
inline constexpr double TEXT_MERGE_SECONDS = 2.0;

class Recorder {
public:
    struct Statistics {
        std::size_t steps = 0;
        std::size_t events = 0;
        bool active = false;
    };

    // Empties both lists and accepts input again.
    void start();

    // Called from inside the low-level input hooks: it appends or concatenates in place
    // and never copies the lists, so the hook procedure returns before the system
    // gives up on it. The hook moves in the event it built, so storing it allocates
    // nothing. `action` is null for inputs that are not gestures. Throws
    // Refusal when the event limit is reached (and stops accepting input).
    void feed(json::Object event, const json::Object* action);

    // Stops accepting input and returns deep copies (events, steps); the lists keep
    // their contents until `start` or `clear`.
    std::pair<json::Array, json::Array> finish();

    // Drops what was gathered, once the caller has stored it.
    void clear();

    std::size_t step_count() const;
    std::size_t event_count() const;
    bool active() const;
    // The three together, read under one lock so that they agree with each other.
    Statistics statistics() const;

    // For the hook thread, which must end a recording without waiting for the lock:
    // `finish` may be copying a long recording under it, and the system drops a hook
    // procedure that stalls.
    void deactivate() noexcept { active_.store(false); }

private:
    bool merge_text(const json::Object& event, const json::Object& action);

    mutable std::mutex lock_;
    std::atomic<bool> active_{false};
    json::Array events_;
    json::Array steps_;
};

}  // namespace tavrel::tasks
