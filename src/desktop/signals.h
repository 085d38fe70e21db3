#pragma once

// The queue through which the hook thread tells the workspace what the user asked for
// (stop, finish, toggle) or what went wrong (error, with a French message). Safe from
// any thread; pushing never blocks for long, as the hook thread must return quickly.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavrel::desktop {

struct Signal {
    std::string kind;  // "stop", "finish", "toggle", "error"
    std::string data;  // the message of an error; empty otherwise
    bool operator==(const Signal&) const = default;
};

class SignalQueue {
public:
    void push(std::string kind, std::string data = {});
    // The oldest signal, waiting at most `seconds` for one.
    std::optional<Signal> pop(double seconds = 0.0);
    std::vector<Signal> drain();

private:
    std::mutex lock_;
    std::condition_variable pushed_;
    std::deque<Signal> signals_;
};

}  // namespace tavrel::desktop
