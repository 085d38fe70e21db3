#pragma once

// The private inference server: its fixed loopback endpoint, the guarded opener that
// every request to it goes through, where its runtime folder lives, and the engine
// object that starts (or adopts) and stops the server process.
//
// Library target tavrel::ai (folder ai, namespace tavrel::ai).

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/event.h"
#include "base/http.h"

namespace tavrel::process {
class Child;
}

namespace tavrel::ai {

inline constexpr std::string_view MODEL = "qwen3:4b-instruct-2507-q4_K_M";
inline constexpr std::string_view FAST_MODEL = "qwen3:1.7b";
// The only names ever sent to the server, in fallback order.
inline constexpr std::array<std::string_view, 2> ALLOWED_MODELS{FAST_MODEL, MODEL};
inline constexpr int ENGINE_PORT = 11435;
bool allowed_model(std::string_view model);  // exact, case-sensitive

// "http://127.0.0.1:11435". Tests move the port with TAVREL_ENGINE_PORT; the host is
// always 127.0.0.1 whatever it says, so the setting cannot lead off the machine.
std::string endpoint();
int engine_port();

// A failure of the local engine whose text is one French sentence for the user.
class EngineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An answer with an HTTP error status (4xx, 5xx).
class StatusError : public EngineError {
public:
    explicit StatusError(long status);
    long status() const { return status_; }

private:
    long status_;
};

// An answer of the server, read once, either whole or line by line. Reading throws
// StatusError, EngineError for a redirect, http::Error for the transport (its text a
// French sentence), or whatever the line reader threw, unchanged.
class Response {
public:
    virtual ~Response() = default;
    virtual std::string read_all() = 0;
    // Calls `line` for every line (without its end; an unterminated last line too);
    // stops reading when it returns false.
    virtual void read_lines(const std::function<bool(std::string_view line)>& line) = 0;
};

// What the assistant client sends its requests through.
using Transport = std::function<std::unique_ptr<Response>(http::Request request, double timeout)>;

// Opens a request to the local server. Refuses (Refusal) any address that does not
// begin with endpoint() + "/"; no proxy, no redirect followed, only 127.0.0.1;
// `timeout` bounds the connection and each read.
std::unique_ptr<Response> local_open(http::Request request, double timeout = 180.0);
std::unique_ptr<Response> local_open(const std::string& url, double timeout = 180.0);

// The runtime folder: TAVREL_ENGINE_DIR, else Tavrel/runtime under LOCALAPPDATA
// (on Linux, under ~/.local/share when LOCALAPPDATA is not set). Read at each call.
std::filesystem::path root_path();
// engine/ollama.exe under the runtime folder (engine/ollama on Linux).
std::filesystem::path program_path(const std::filesystem::path& root);
// Whether the server program is there; nothing else is checked.
bool installed();
// Whether the server lists `model` exactly; false on any failure but a redirect.
bool model_ready(std::string_view model = MODEL);

// Reports one progress text; may throw to abort the work.
using Progress = std::function<void(const std::string& text)>;

// Asks the server to download an allowed model, reporting its progress at most
// every 4 s (the first line and "success" always).
void pull_model(const Progress& progress, std::string_view model = MODEL);

class LocalEngine {
public:
    LocalEngine();
    ~LocalEngine();  // leaves the server running: close() is what stops it
    LocalEngine(const LocalEngine&) = delete;
    LocalEngine& operator=(const LocalEngine&) = delete;

    // Returns once the server answers, adopting one that already does.
    void start();
    // Ends the process tree this engine started (never an adopted server) and makes
    // every later start fail.
    void close();

private:
    bool child_running();

    std::mutex lock_;  // guards process_ and the decision to spawn
    std::shared_ptr<process::Child> process_;
    std::mutex child_mutex_;  // one caller at a time asks the child how it is
    Event closed_;
};

}  // namespace tavrel::ai
