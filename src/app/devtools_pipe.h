#pragma once

// A Chromium-family browser driven over the DevTools protocol through a pipe, never a
// TCP debugging port: the browser is started with --remote-debugging-pipe, commands
// and answers are JSON texts each ended by a NUL byte. One reader thread takes the
// browser's output apart; calls may come from any thread.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/json.h"

namespace tavrel::app {

namespace detail {
class BrowserProcess;
}

// A command the browser answered with an error, gave no answer to in time, or could
// not receive because the browser has gone.
class DevToolsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct DevToolsEvent {
    std::string method;
    json::Object params;
    std::string session_id;  // empty for events of the browser itself
};

class DevToolsPipe {
public:
    // Starts `program` with `arguments` followed by --remote-debugging-pipe. The
    // browser's own output is appended to `log_file`, or discarded when it is empty.
    // Throws std::system_error when the program cannot be started.
    DevToolsPipe(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                 const std::filesystem::path& log_file = {});
    // Ends the browser and its helpers if they still run.
    ~DevToolsPipe();
    DevToolsPipe(const DevToolsPipe&) = delete;
    DevToolsPipe& operator=(const DevToolsPipe&) = delete;

    long pid() const;

    // Sends one command (to a page's session when `session_id` is given) and waits for
    // its answer's `result`. Throws DevToolsError with the browser's message.
    json::Object call(std::string_view method, const json::Object& params = {}, const std::string& session_id = {},
                      double timeout_seconds = 30.0);

    // The oldest event named `method` not yet taken, waiting at most `timeout_seconds`
    // for one to arrive. Events are kept from the start (the most recent 1000).
    std::optional<DevToolsEvent> wait_event(std::string_view method, double timeout_seconds);

    // Called on the reader thread for every event, after it is queued. Set it before
    // the events of interest can arrive; the handler must not call `call`.
    void set_event_handler(std::function<void(const DevToolsEvent&)> handler);

    // Called on the reader thread once the browser's output ends (it quit or died).
    void set_closed_handler(std::function<void()> handler);

    // True once the browser's output has ended.
    bool closed() const;
    // Waits at most `seconds` for the browser's output to end and the process to exit.
    bool wait_closed(double seconds);

    // Asks the browser to quit (Browser.close), waits at most `seconds`, then ends the
    // whole process tree if it is still there.
    void close(double seconds = 5.0);

private:
    void read_loop();
    void dispatch(std::string_view message);

    std::unique_ptr<detail::BrowserProcess> process_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    long next_id_ = 1;
    std::map<long, std::optional<json::Object>> answers_;  // pending ids; set once answered
    std::deque<DevToolsEvent> events_;
    std::function<void(const DevToolsEvent&)> event_handler_;
    std::function<void()> closed_handler_;
    bool ended_ = false;   // the output has ended; the closed handler is being called
    bool closed_ = false;  // and it has returned
    std::thread reader_;
};

}  // namespace tavrel::app
