#pragma once

// A Pacer whose time moves at once: every pause is logged and adds its length to the
// clock, and a test can act at a chosen pause (move a window, raise the stop flag).

#include <functional>
#include <vector>

#include "desktop/pacer.h"

namespace tavrel::desktop::testing {

class PacedClock final : public Pacer {
public:
    double now() override { return time_; }
    bool wait(const Event& stop, double seconds) override {
        if (stop.is_set()) return true;
        waits_.push_back(seconds);
        time_ += seconds;
        if (at_wait_) at_wait_(waits_.size());
        return stop.is_set();
    }
    // Called after the n-th pause (from 1) has elapsed.
    void at_wait(std::function<void(std::size_t)> action) { at_wait_ = std::move(action); }
    const std::vector<double>& waits() const { return waits_; }
    void clear() { waits_.clear(); }

private:
    double time_ = 1000.0;
    std::vector<double> waits_;
    std::function<void(std::size_t)> at_wait_;
};

}  // namespace tavrel::desktop::testing
