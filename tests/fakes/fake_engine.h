#pragma once

// A stand-in for the local inference server, speaking its HTTP API as real clients
// see it (version, tags, pull, chat, generate; NDJSON streams; 404 for an unknown
// model), with answers, delays and failures set by a script. Used in-process by
// tests and, through fake_engine_main, as the server program of a test release.

#include <httplib.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/event.h"
#include "base/json.h"

namespace tavrel::fakes {

// The script, a JSON object; every field is optional:
//   version         text of /api/version (default "0.34.0")
//   models          names listed by /api/tags and accepted by chat/generate
//   pullable        names /api/pull knows (default: none besides `models`)
//   pull_layers     layers reported while pulling (default 2), each `pull_total` bytes
//   pull_delay_ms   pause between pull lines
//   chat            { pieces: [texts], done_reason, delay_ms, silent_ms (before the
//                     first line), status + error (answer before streaming),
//                     error_after (an error line after that many pieces),
//                     raw: [lines sent as they are, instead of everything above],
//                     truncate (no final line), huge_line (bytes of one line without end),
//                     redirect (Location of a 307), metrics {eval_count, …} }
//   generate        { response, delay_ms, status + error }
//   redirect_all    answer every request with a 307 to this address
class FakeEngine {
public:
    explicit FakeEngine(json::Object script = {});
    ~FakeEngine();
    FakeEngine(const FakeEngine&) = delete;
    FakeEngine& operator=(const FakeEngine&) = delete;

    // Listens on 127.0.0.1 (any free port when `port` is 0) and serves on a thread.
    int listen(const std::string& host = "127.0.0.1", int port = 0);
    // Serves on the calling thread until stop() (for the program).
    void serve(const std::string& host, int port);
    void stop();
    int port() const { return port_; }

    void set_script(json::Object script);
    // Request bodies received, as {"path", "body"} objects, oldest first.
    std::vector<json::Object> requests() const;
    // Models pulled successfully are listed from then on; written to `store` (a file
    // in OLLAMA_MODELS for the program) so that a restarted server still lists them.
    void set_model_store(std::string path);

private:
    json::Object script() const;
    void record(const httplib::Request& request);
    void routes();
    bool pause(int milliseconds) const;  // false when stopping
    std::vector<std::string> models() const;
    void add_model(const std::string& name);

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    json::Object script_;
    std::vector<json::Object> requests_;
    std::vector<std::string> pulled_;
    std::string model_store_;
    Event stopping_;
};

}  // namespace tavrel::fakes
