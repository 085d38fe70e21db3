/*
 * Runs a DevTools conversation over the browser's pipe, with one reader thread and callers on any
 * thread. read_loop splits the output at NUL bytes and hands each message to dispatch. dispatch
 * files answers under their pending id in answers_ and queues events in a bounded deque, waking
 * waiters through changed_. call registers an id, writes the command and waits on changed_ for its
 * answer or the end of output. At the end, ended_ and then closed_ are set around the closed
 * handler, so anyone who sees closed_ also sees what the handler did.
 */
#include "app/devtools_pipe.h"

#include <chrono>

#include "app/browser_process.h"

namespace tavrel::app {

namespace {

// Past 1000 queued events, the oldest is dropped.
constexpr std::size_t KEPT_EVENTS = 1000;

// Converts fractional seconds, so 0.5 becomes a deadline 500 ms ahead.
std::chrono::steady_clock::time_point deadline_after(double seconds) {
    return std::chrono::steady_clock::now() +
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

DevToolsPipe::DevToolsPipe(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const std::filesystem::path& log_file) {
    std::vector<std::string> all = arguments;
    all.push_back("--remote-debugging-pipe");
    process_ = detail::BrowserProcess::start(program, all, log_file);
    // Started only after process_ is set, since read_loop reads from it.
    reader_ = std::thread([this] { read_loop(); });
}

// Asks the browser to stop by closing its command pipe and waits up to 2 seconds. The tree is then
// killed in any case, and only then is the reader joined, which ends when reads return 0.
DevToolsPipe::~DevToolsPipe() {
    process_->close_commands();
    if (!process_->wait_for(2.0)) process_->kill_tree();
    // The helpers may keep the output pipe open after the browser itself has gone.
    process_->kill_tree();
    if (reader_.joinable()) reader_.join();
}

long DevToolsPipe::pid() const {
    return process_->pid();
}

void DevToolsPipe::read_loop() {
    std::string pending;
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const std::size_t got = process_->read_some(buffer.data(), buffer.size());
        if (got == 0) break;
        pending.append(buffer.data(), got);
        std::size_t start = 0;
        // Only NUL-ended texts are dispatched; an unfinished tail stays in pending. A chunk "A\0B"
        // dispatches A and keeps B until the rest of it arrives.
        for (std::size_t end; (end = pending.find('\0', start)) != std::string::npos; start = end + 1) {
            dispatch(std::string_view(pending).substr(start, end - start));
        }
        pending.erase(0, start);
    }
    // The handler runs before the end is visible, so that whoever waits for the end
    // also sees what the handler did.
    std::function<void()> handler;
    {
        // ended_ is set in the same locked step that takes the handler, so set_closed_handler
        // either hands its handler to this thread or runs it itself, never both or neither.
        std::lock_guard lock(mutex_);
        ended_ = true;
        handler = closed_handler_;
    }
    if (handler) handler();
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    changed_.notify_all();
}

void DevToolsPipe::dispatch(std::string_view message) {
    json::Value value;
    try {
        value = json::parse(message);
    } catch (const std::exception&) {
        return;  // not ours to repair: a message that does not parse cannot be matched to a call
    }
    if (!value.is_object()) return;
    auto& object = value.as_object();
    if (const auto id = object.if_contains("id"); id && id->is_int64()) {
        std::lock_guard lock(mutex_);
        const auto found = answers_.find(id->as_int64());
        // Only pending ids are filled. An answer whose caller already timed out and erased its id
        // is dropped.
        if (found != answers_.end()) found->second = json::detached(object);
        changed_.notify_all();
        return;
    }
    const auto method = object.if_contains("method");
    if (!method || !method->is_string()) return;
    DevToolsEvent event;
    event.method = std::string(method->as_string());
    if (const auto params = object.if_contains("params"); params && params->is_object()) {
        event.params = json::detached(params->as_object());
    }
    if (const auto session = object.if_contains("sessionId"); session && session->is_string()) {
        event.session_id = std::string(session->as_string());
    }
    std::function<void(const DevToolsEvent&)> handler;
    {
        std::lock_guard lock(mutex_);
        // Queued before the handler runs, so wait_event can still take the event. The handler runs
        // outside the lock, on this thread. A call from it would wait for an answer that only this
        // thread can read.
        events_.push_back(event);
        if (events_.size() > KEPT_EVENTS) events_.pop_front();
        handler = event_handler_;
    }
    changed_.notify_all();
    if (handler) handler(event);
}

json::Object DevToolsPipe::call(std::string_view method, const json::Object& params, const std::string& session_id,
                                double timeout_seconds) {
    long id = 0;
    {
        std::lock_guard lock(mutex_);
        if (closed_) throw DevToolsError("Le navigateur est fermé.");
        id = next_id_++;
        // Registered before the write, so an answer that comes back at once finds its slot.
        answers_.emplace(id, std::nullopt);
    }
    json::Object message;
    message["id"] = id;
    message["method"] = method;
    message["params"] = params;
    if (!session_id.empty()) message["sessionId"] = session_id;
    std::string text = json::write(message);
    text.push_back('\0');
    if (!process_->write_all(text)) {
        std::lock_guard lock(mutex_);
        answers_.erase(id);
        throw DevToolsError("Le navigateur ne reçoit plus de commandes.");
    }
    std::unique_lock lock(mutex_);
    const bool answered = changed_.wait_until(lock, deadline_after(timeout_seconds),
                                              [&] { return answers_.at(id).has_value() || closed_; });
    // An answer that arrived before the output ended is still used.
    std::optional<json::Object> answer = std::move(answers_.at(id));
    answers_.erase(id);
    if (!answer) {
        // No answer after a wake means the browser closed first. No wake at all means the timeout
        // expired.
        throw DevToolsError(answered ? "Le navigateur s’est fermé avant de répondre à " + std::string(method) + "."
                                     : "Le navigateur n’a pas répondu à " + std::string(method) + " à temps.");
    }
    if (const auto error = answer->if_contains("error"); error && error->is_object()) {
        throw DevToolsError(std::string(method) + " : " + json::text(error->as_object(), "message"));
    }
    if (const auto result = answer->if_contains("result"); result && result->is_object()) {
        return json::detached(result->as_object());
    }
    // An answer with neither an error nor a result object gives an empty object.
    return {};
}

std::optional<DevToolsEvent> DevToolsPipe::wait_event(std::string_view method, double timeout_seconds) {
    std::unique_lock lock(mutex_);
    std::optional<DevToolsEvent> taken;
    // Takes the oldest matching event and removes it from the queue. Events queued before the
    // output ended are still returned; once it has ended with none matching, nullopt comes back at
    // once.
    changed_.wait_until(lock, deadline_after(timeout_seconds), [&] {
        for (auto it = events_.begin(); it != events_.end(); ++it) {
            if (it->method == method) {
                taken = std::move(*it);
                events_.erase(it);
                return true;
            }
        }
        return closed_;
    });
    return taken;
}

void DevToolsPipe::set_event_handler(std::function<void(const DevToolsEvent&)> handler) {
    std::lock_guard lock(mutex_);
    event_handler_ = std::move(handler);
}

void DevToolsPipe::set_closed_handler(std::function<void()> handler) {
    bool already = false;
    {
        std::lock_guard lock(mutex_);
        closed_handler_ = handler;
        already = ended_;  // the reader has taken the handler it had, if any
    }
    // When the output has already ended, the handler runs here on the caller's thread rather than
    // on the reader thread.
    if (already && handler) handler();
}

bool DevToolsPipe::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

bool DevToolsPipe::wait_closed(double seconds) {
    const auto deadline = deadline_after(seconds);
    {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_until(lock, deadline, [&] { return closed_; })) return false;
    }
    // Both waits share one deadline: with 5 seconds and output ending after 3, the process gets
    // the remaining 2 to exit.
    const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    return process_->wait_for(left > 0 ? left : 0);
}

void DevToolsPipe::close(double seconds) {
    if (!closed()) {
        try {
            call("Browser.close", {}, {}, seconds);
        } catch (const DevToolsError&) {
            // Already going, or not answering: the tree is ended below either way.
        }
    }
    // The Browser.close call and this wait each get `seconds`, so the whole close can take about
    // twice that before the tree is killed.
    if (!wait_closed(seconds)) process_->kill_tree();
}

}  // namespace tavrel::app
