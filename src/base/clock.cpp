#include "base/clock.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace tavrel {

std::chrono::system_clock::time_point SystemClock::wall() const {
    return std::chrono::system_clock::now();
}

double SystemClock::monotonic() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void ManualClock::advance(double seconds) {
    monotonic_ += seconds;
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds));
}

namespace {
std::mutex clock_mutex;
std::shared_ptr<const Clock>& current() {
    static std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
    return clock;
}
}  // namespace

const Clock& clock() {
    std::lock_guard lock(clock_mutex);
    return *current();
}

void set_clock(std::shared_ptr<const Clock> replacement) {
    std::lock_guard lock(clock_mutex);
    current() = replacement ? std::move(replacement) : std::make_shared<SystemClock>();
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
