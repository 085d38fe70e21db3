#pragma once

// Time as the replay sees it: a monotonic reading for deadlines, and pauses that end
// early when the stop flag is raised. Production uses real time; tests of the replay's
// twelve-second waits and per-character pauses use a paced clock that moves at once.

#include "base/event.h"

namespace tavrel::desktop {

class Pacer {
public:
    virtual ~Pacer() = default;
    virtual double now() = 0;
    // Waits `seconds`, or less when `stop` is set; true when `stop` is set.
    virtual bool wait(const Event& stop, double seconds) = 0;
};

// The process clock (`tavrel::clock()`) and waits on the stop flag.
Pacer& real_pacer();

}  // namespace tavrel::desktop
