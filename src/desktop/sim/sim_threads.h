#pragma once

// Cross-thread calls and keyboard translation of the simulated desktop.

#include <chrono>
#include <functional>
#include <mutex>

#include "desktop/sim/sim_state.h"

namespace tavrel::desktop::sim {

// Runs `run` on `thread`'s message loop (from inside its GetMessageW) and waits for the
// result, as SendMessage and low-level hooks do; runs it here when the caller is that
// thread or the thread has no open message queue. `held` is locked on entry and on
// return; it is released while the call runs. A call not answered within `timeout` is
// abandoned and answers 0, as Windows skips a hook that does not answer in time.
LResult call_on(SimDesktop::State& state, std::unique_lock<std::mutex>& held, Dword thread,
                std::function<LResult()> run, std::chrono::milliseconds timeout, bool* answered = nullptr);

// What `vk` produces with `key_state` on the simulated layout: the number of units
// written, -1 for a dead key, 0 for nothing.
int translate(const SimDesktop::State& state, Dword vk, const std::uint8_t* key_state, char16_t* buffer,
              int buffer_size);

}  // namespace tavrel::desktop::sim
