#include "base/event.h"

#include <algorithm>
#include <chrono>

namespace tavrel {

void Event::set() {
    {
        std::lock_guard lock(mutex_);
        set_ = true;
    }
    changed_.notify_all();
}

void Event::clear() {
    std::lock_guard lock(mutex_);
    set_ = false;
}

bool Event::is_set() const {
    std::lock_guard lock(mutex_);
    return set_;
}

bool Event::wait_for(double seconds) const {
    std::unique_lock lock(mutex_);
    if (seconds <= 0) return set_;
    // A bound far beyond any real pause keeps the deadline arithmetic from overflowing.
    seconds = std::min(seconds, 1e7);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return set_; });
}

void Event::wait() const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return set_; });
}

}  // namespace tavrel
