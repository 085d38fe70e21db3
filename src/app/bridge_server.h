#pragma once

// The page's only way into the system: an HTTP server on 127.0.0.1 (a port the system
// chooses) serving the assembled page at "/" and one command endpoint, POST /invoke,
// taking {"method", "data"} and answering the result envelope.
//
// What keeps other local programs and web pages out: every /invoke carries the
// launch's random token in X-Tavrel-Token (the page reads it from its address's
// fragment, which browsers never send); the Host header must name exactly this
// server (no DNS rebinding); an Origin, when present, must be this server's own;
// preflights are refused, so no foreign page can send the custom header; other paths
// and methods are refused. The page itself may run only its own inline script and
// style and talk only to this server.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/page.h"
#include "base/json.h"

namespace httplib {
class Server;
}

namespace tavrel::app {

// Runs one command and gives its envelope; the server turns anything it throws into a
// failure envelope as well.
using Invoke = std::function<json::Object(const std::string& method, const json::Object& data)>;

inline constexpr std::size_t MAX_INVOKE_BYTES = 16 * 1024 * 1024;
inline constexpr const char* TOKEN_HEADER = "X-Tavrel-Token";

class BridgeServer {
public:
    // Starts serving at once. `token` empty: a fresh random one (32 bytes, hex).
    // Throws std::runtime_error when no port can be bound.
    BridgeServer(Page page, Invoke invoke, std::string token = {});
    ~BridgeServer();
    BridgeServer(const BridgeServer&) = delete;
    BridgeServer& operator=(const BridgeServer&) = delete;

    int port() const { return port_; }
    const std::string& token() const { return token_; }
    // http://127.0.0.1:PORT
    std::string origin() const;
    // The page's address with the token in its fragment: http://127.0.0.1:PORT/#token=…
    std::string address() const;
    // Stops accepting and waits for the serving thread; later calls do nothing.
    void stop();

private:
    Page page_;
    Invoke invoke_;
    std::string token_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::atomic<bool> listening_done_{false};
    std::thread thread_;
};

// {ok: false, error: sentence}
json::Object failure_envelope(const std::string& sentence);

}  // namespace tavrel::app
