// A stand-in browser for the pipe's transport: it reads NUL-ended JSON commands from
// descriptor 3 and answers each on descriptor 4 with {"id", "result": {"method"}},
// with one event before the answer to "Echo.event", and quits on "Browser.close".
// It checks how descriptors 3 and 4 reach a child on each platform, where no real
// browser is at hand (Wine has no Edge).

#include <string>

#include "base/json.h"

#ifdef _WIN32
#include <io.h>
#define read_fd _read
#define write_fd _write
#else
#include <unistd.h>
#define read_fd ::read
#define write_fd ::write
#endif

namespace {

bool send(const std::string& text) {
    std::string framed = text;
    framed.push_back('\0');
    std::size_t sent = 0;
    while (sent < framed.size()) {
        const auto n = write_fd(4, framed.data() + sent, static_cast<unsigned>(framed.size() - sent));
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

int main() {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const auto got = read_fd(3, buffer, sizeof buffer);
        if (got <= 0) return 0;  // the other side closed the pipe: quit, as a browser does
        pending.append(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; (end = pending.find('\0')) != std::string::npos; pending.erase(0, end + 1)) {
            const auto message = tavrel::json::parse(pending.substr(0, end)).as_object();
            const std::string method = tavrel::json::text(message, "method");
            if (method == "Echo.event") {
                tavrel::json::Object event;
                event["method"] = "Echo.happened";
                event["params"] = tavrel::json::Object{{"size", pending.size()}};
                send(tavrel::json::write(event));
            }
            tavrel::json::Object answer;
            answer["id"] = message.at("id");
            if (method == "Echo.fail") {
                answer["error"] = tavrel::json::Object{{"code", -32601}, {"message", "'Echo.fail' wasn't found"}};
            } else {
                answer["result"] = tavrel::json::Object{{"method", method}};
            }
            send(tavrel::json::write(answer));
            if (method == "Browser.close") return 0;
        }
    }
}
