#pragma once

// A background thread whose end can be awaited with a bound. `close` must return within
// its stated waits even when a worker is stuck in a slow read, so waiting is done on a
// flag the body sets when it returns; the thread itself is joined only when the owner
// is destroyed, by which time every worker has been told to stop.

#include <functional>
#include <memory>
#include <thread>

#include "base/event.h"

namespace tavrel::workspace {

class Worker {
public:
    Worker() = default;
    ~Worker() { join(); }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Runs `body` on a new thread. A previous thread of this worker must have ended
    // (it is joined first). The body must not let an exception escape.
    void start(std::function<void()> body);
    // True when no body runs (never started, or returned).
    bool finished() const;
    // Waits at most `seconds` for the body to return; true when it has.
    bool wait_for(double seconds) const;
    void join();

private:
    std::thread thread_;
    std::shared_ptr<Event> done_;
};

}  // namespace tavrel::workspace
