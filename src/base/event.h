#pragma once

#include <condition_variable>
#include <mutex>

namespace tavrel {

// A settable, clearable, waitable flag. Every stop flag and every pause of a run is
// a wait on one, so that setting it interrupts the wait at once.
class Event {
public:
    void set();
    void clear();
    bool is_set() const;
    // Waits at most `seconds`; true when the flag is set (at once or during the wait).
    bool wait_for(double seconds) const;
    void wait() const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool set_ = false;
};

}  // namespace tavrel
