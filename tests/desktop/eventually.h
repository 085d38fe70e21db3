#pragma once

// Waiting for what another thread does: window threads act on posted messages, so a
// test polls for the outcome with a generous bound instead of sleeping a fixed time.

#include <chrono>
#include <functional>
#include <thread>

namespace tavrel::desktop {

inline bool eventually(const std::function<bool()>& condition, double seconds = 5.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace tavrel::desktop
