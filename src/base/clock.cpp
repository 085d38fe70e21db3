#include "base/clock.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

namespace tavrel {

std::chrono::system_clock::time_point SystemClock::wall() const {
    return std::chrono::system_clock::now();
}

double SystemClock::monotonic() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void ManualClock::advance(double seconds) {
    // One writer at a time (a test's thread); readers on workers see each field whole.
    monotonic_.store(monotonic_.load() + seconds);
    const auto step =
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds));
    wall_.fetch_add(step.count());
}

namespace {

// clock() hands out a plain reference that a worker may still be reading when
// another thread swaps the clock: a replaced clock is therefore kept alive until the
// process ends (a few small objects in a test run, none in production).
struct Clocks {
    std::mutex mutex;
    std::atomic<const Clock*> current{nullptr};
    std::vector<std::shared_ptr<const Clock>> kept;
};

Clocks& clocks() {
    static Clocks* all = [] {
        auto* c = new Clocks;
        c->kept.push_back(std::make_shared<SystemClock>());
        c->current = c->kept.back().get();
        return c;
    }();
    return *all;
}

}  // namespace

const Clock& clock() {
    return *clocks().current.load(std::memory_order_acquire);
}

void set_clock(std::shared_ptr<const Clock> replacement) {
    Clocks& c = clocks();
    std::lock_guard lock(c.mutex);
    if (!replacement) replacement = c.kept.front();  // the system clock, made first
    if (std::find(c.kept.begin(), c.kept.end(), replacement) == c.kept.end()) c.kept.push_back(replacement);
    c.current.store(replacement.get(), std::memory_order_release);
}

std::string format_timestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto micros = time_point_cast<microseconds>(time);
    const auto days = floor<std::chrono::days>(micros);
    const year_month_day date{days};
    const hh_mm_ss<microseconds> tod{micros - days};
    char buf[48];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year()),
                          static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                          static_cast<int>(tod.hours().count()), static_cast<int>(tod.minutes().count()),
                          static_cast<int>(tod.seconds().count()));
    const auto fraction = tod.subseconds().count();
    if (fraction != 0) n += std::snprintf(buf + n, sizeof buf - n, ".%06lld", static_cast<long long>(fraction));
    std::snprintf(buf + n, sizeof buf - n, "+00:00");
    return buf;
}

std::string now() {
    return format_timestamp(clock().wall());
}

}  // namespace tavrel
