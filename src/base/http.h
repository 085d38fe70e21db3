#pragma once

// One HTTP(S) exchange over libcurl, with every policy in the caller's hands: no
// proxy whatever the environment says, no cookies, no redirect ever followed (the
// caller reads `location` and decides), time-outs on the connection and on each
// read, an optional forced address, and a body that is either collected up to a
// limit or handed over piece by piece as it arrives.
//
// Library target tavrel::http (folder base, namespace tavrel::http).

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrel {
class Event;
}

namespace tavrel::http {

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // sent as is for POST/PUT

    double connect_timeout = 10.0;  // seconds to establish the connection (and TLS)
    double read_timeout = 10.0;     // seconds allowed without receiving a byte
    double total_timeout = 0.0;     // seconds for the whole exchange; 0 = no bound

    // Schemes the URL may use: "https", or "http,https", or "http".
    std::string protocols = "https";
    // CURLOPT_CONNECT_TO entry "host:port:address:port": the connection goes to the
    // address checked by the caller while TLS still verifies the URL's host name.
    std::string connect_to;
    // Called with the numeric address of every socket before it connects; false
    // refuses it (Error::Kind::Refused). The last check of an address policy.
    std::function<bool(const std::string& address)> allow_address;
    // Trust only the certificate authorities of this PEM file (tests); empty: the
    // system's store.
    std::string ca_file;

    // When the body is collected (no sink), more than this many bytes is TooLarge;
    // the limit is checked while reading, so the rest is never downloaded.
    std::size_t max_bytes = 16 * 1024 * 1024;

    // When set, the exchange stops soon after the event is set (Error::Kind::Cancelled).
    const Event* cancel = nullptr;
};

struct Response {
    long status = 0;
    std::string content_type;                                  // the Content-Type header as sent, or empty
    std::string location;                                      // the absolute redirect target of a 3xx answer, or empty
    std::string body;                                          // the collected body (empty when a sink took it)
    std::vector<std::pair<std::string, std::string>> headers;  // of the last answer

    // The header `name` (case-insensitive), or empty.
    std::string header(std::string_view name) const;
};

class Error : public std::runtime_error {
public:
    enum class Kind {
        Resolve,    // the host name did not resolve
        Connect,    // the connection could not be made (refused, unreachable)
        Timeout,    // connection, read or total time-out
        Tls,        // certificate or handshake failure
        TooLarge,   // the collected body went over max_bytes
        Refused,    // allow_address, a protocol outside `protocols`, or a bad URL
        Cancelled,  // the cancel event was set
        Aborted,    // a callback of the caller asked to stop
        Other,
    };
    Error(Kind kind, const std::string& detail) : std::runtime_error(detail), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Called once the status line and headers of the final answer are in, before any
// body byte is handed over; false ends the exchange (Error::Kind::Aborted).
using HeadersCheck = std::function<bool(const Response& response)>;
// Called with each piece of the body as it arrives; false ends the exchange
// (Error::Kind::Aborted).
using Sink = std::function<bool(std::string_view piece)>;

// Performs the exchange. Without a sink the body is collected into Response::body.
// Any HTTP status is a response, not an error; transport failures throw Error.
Response fetch(const Request& request, const HeadersCheck& on_headers = {}, const Sink& sink = {});

// Splits a byte stream into lines ending in "\n" ("\r\n" accepted), for streamed
// NDJSON. A line longer than `max_line` bytes throws Error(TooLarge).
class LineSplitter {
public:
    explicit LineSplitter(std::size_t max_line = 1024 * 1024) : max_line_(max_line) {}
    // Feeds a piece and calls `line` for every complete line (without its end);
    // stops early and returns false when `line` returns false.
    bool feed(std::string_view piece, const std::function<bool(std::string_view)>& line);
    // The unterminated rest after the stream ended (may be empty).
    const std::string& rest() const { return buffer_; }

private:
    std::size_t max_line_;
    std::string buffer_;
};

// Resolves a host name once, as the system would (A and AAAA records), into numeric
// addresses in the order given; IPv6 ones without brackets. Throws Error(Resolve).
std::vector<std::string> resolve(const std::string& host, int port);

// Splits an absolute http(s) URL: scheme (lower case), host (lower case, IPv6
// without brackets), port (the scheme's default when absent), and the rest from
// the path on. False when it is not such a URL. Uses curl's own URL parser, so the
// host checked is the host curl will connect to.
struct UrlParts {
    std::string scheme;
    std::string host;
    int port = 0;
    std::string target;  // path and query, "/" at least
    bool has_userinfo = false;
};
bool split_url(const std::string& url, UrlParts& parts);

}  // namespace tavrel::http
