#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

namespace tavrel {

// Wall time and monotonic time behind one seam, so that tests of expiry, throttling
// and deadlines move time instead of sleeping.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point wall() const = 0;
    virtual double monotonic() const = 0;  // seconds from an arbitrary origin
};

class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point wall() const override;
    double monotonic() const override;
};

// A clock that moves only when told to.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::chrono::system_clock::time_point start = {}) : wall_(start.time_since_epoch().count()) {}
    std::chrono::system_clock::time_point wall() const override {
        return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(wall_.load()));
    }
    double monotonic() const override { return monotonic_.load(); }
    void advance(double seconds);

private:
    std::atomic<std::chrono::system_clock::rep> wall_;
    std::atomic<double> monotonic_{0.0};
};

// The process-wide clock; tests may replace it (set_clock(nullptr) restores the
// system clock). Swapping is safe while other threads read the clock.
const Clock& clock();
void set_clock(std::shared_ptr<const Clock> replacement);

// ISO 8601 UTC text with six-digit microseconds (left out when zero) and "+00:00",
// e.g. 2025-01-31T14:05:09.123456+00:00.
std::string format_timestamp(std::chrono::system_clock::time_point time);
std::string now();

}  // namespace tavrel
