/*
 * Keeps signals in arrival order in a deque guarded by one mutex. push notifies every waiter after
 * releasing the lock. pop waits up to its timeout for the oldest signal, and drain empties the
 * queue in a single locked step.
 */
#include "desktop/signals.h"

#include <chrono>

namespace tavrel::desktop {

void SignalQueue::push(std::string kind, std::string data) {
    {
        std::lock_guard guard(lock_);
        signals_.push_back(Signal{std::move(kind), std::move(data)});
    }
    pushed_.notify_all();
}

std::optional<Signal> SignalQueue::pop(double seconds) {
    std::unique_lock guard(lock_);
    // The predicate guards against spurious wakeups. With the default of 0 seconds, pop does not
    // wait and gives nothing on an empty queue.
    pushed_.wait_for(guard, std::chrono::duration<double>(seconds), [&] { return !signals_.empty(); });
    if (signals_.empty()) return std::nullopt;
    Signal first = std::move(signals_.front());
    signals_.pop_front();
    return first;
}

std::vector<Signal> SignalQueue::drain() {
    std::lock_guard guard(lock_);
    std::vector<Signal> all(std::make_move_iterator(signals_.begin()), std::make_move_iterator(signals_.end()));
    signals_.clear();
    return all;
}

}  // namespace tavrel::desktop
