/*
 * Tests the injectable clock and the Event flag. format_timestamp writes UTC with a +00:00 suffix
 * and a six-digit fraction only when the microseconds are non-zero. now() and clock() read
 * whichever clock set_clock installed, and set_clock(nullptr) goes back to the real one. Event
 * lets a waiter block until another thread sets it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <regex>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/event.h"

namespace tavrel {
namespace {

using namespace std::chrono;

TEST(Clock, TimestampsHaveMicrosecondsOnlyWhenNonZero) {
    const sys_days day = 2025y / January / 31;
    EXPECT_EQ(format_timestamp(day + 14h + 5min + 9s + 123456us), "2025-01-31T14:05:09.123456+00:00");
    EXPECT_EQ(format_timestamp(day + 14h + 5min + 9s), "2025-01-31T14:05:09+00:00");
    EXPECT_EQ(format_timestamp(day + 1us), "2025-01-31T00:00:00.000001+00:00");
}

TEST(Clock, NowReadsTheInjectedClock) {
    auto manual = std::make_shared<ManualClock>(sys_days(2026y / December / 15) + 8h);
    set_clock(manual);
    EXPECT_EQ(now(), "2026-12-15T08:00:00+00:00");
    // A ManualClock starts its monotonic reading at 0. Advancing 1.5 s moves the wall time from
    // 08:00:00 to 08:00:01.500000 and the monotonic reading to 1.5.
    manual->advance(1.5);
    EXPECT_EQ(now(), "2026-12-15T08:00:01.500000+00:00");
    EXPECT_DOUBLE_EQ(clock().monotonic(), 1.5);
    set_clock(nullptr);
    // With the real clock the fraction is optional, since a reading can fall on a whole second.
    EXPECT_TRUE(std::regex_match(now(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00)")));
}

TEST(Clock, SwappingWhileWorkersReadIsSafe) {
    // Workers read the clock while a test swaps it: a swapped-out clock must stay
    // readable (AddressSanitizer reports a use after free otherwise).
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    for (int i = 0; i < 2; ++i)
        readers.emplace_back([&] {
            double sum = 0;
            while (!done) sum += clock().monotonic() + static_cast<double>(clock().wall().time_since_epoch().count());
            EXPECT_FALSE(std::isnan(sum));
        });
    // Each loop drops the test's owner of the previous ManualClock while the readers may still
    // hold it.
    for (int i = 0; i < 2000; ++i) {
        auto manual = std::make_shared<ManualClock>();
        set_clock(manual);
        manual->advance(0.25);
    }
    set_clock(nullptr);
    // The readers are stopped only after the real clock is back.
    done = true;
    for (auto& r : readers) r.join();
    EXPECT_GT(clock().wall().time_since_epoch().count(), 0);
}

TEST(Event, SetInterruptsAWaitAtOnce) {
    Event stop;
    EXPECT_FALSE(stop.wait_for(0.01));
    const auto start = steady_clock::now();
    std::thread setter([&] {
        std::this_thread::sleep_for(50ms);
        stop.set();
    });
    EXPECT_TRUE(stop.wait_for(30.0));
    setter.join();
    EXPECT_LT(steady_clock::now() - start, 10s);  // far below the 30 s asked
    EXPECT_TRUE(stop.is_set());
    // 1e300 seconds is far beyond what a chrono duration can hold. A set event must return at once
    // without converting it.
    EXPECT_TRUE(stop.wait_for(1e300));  // already set: no wait, no overflow
    stop.clear();
    EXPECT_FALSE(stop.is_set());
    // A zero wait returns the current state without blocking.
    EXPECT_FALSE(stop.wait_for(0));
}

}  // namespace
}  // namespace tavrel
