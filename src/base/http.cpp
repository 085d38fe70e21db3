/*
 * Runs one HTTP exchange through libcurl, plus helpers for address lookup, URL splitting and line
 * splitting. fetch copies a Request onto a curl easy handle and points every callback at one
 * Exchange. The callbacks collect headers and body, apply the caller's header check, sink, size
 * cap, cancel flag, idle timeout and address filter, and record in Exchange::stop why they stopped
 * the transfer. After the transfer fetch throws that recorded reason ahead of curl's own error
 * code, so callers get a typed Error. global_init is run first by every public entry point that
 * needs curl or Winsock.
 */
#include "base/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

#include "base/event.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace tavrel::http {
namespace {

using Kind = Error::Kind;
using Steady = std::chrono::steady_clock;

// call_once keeps curl_global_init to one run even when several threads start their first request
// at the same time.
void global_init() {
    static std::once_flag once;
    // Also starts Winsock on Windows, which resolve() relies on.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The comparison is ASCII case-insensitive, used for header names, and strings of different
// lengths never match.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Only trailing CR and LF are stripped, because curl hands header lines over with their line
// ending attached.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Families other than IPv4 and IPv6 give an empty string, which callers treat as unusable.
std::string numeric_address(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    } else if (address->sa_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
    }
    return text;
}

// Everything the callbacks share during one exchange.
struct Exchange {
    // These references point at fetch's arguments, which live until curl_easy_perform returns.
    const Request& request;
    const HeadersCheck& on_headers;
    const Sink& sink;
    Response response;
    CURL* curl = nullptr;
    // last_byte is the reference point for the idle timeout. It is moved forward by every header
    // or body callback, and once when the connection is first seen.
    Steady::time_point last_byte = Steady::now();
    bool headers_done = false;
    bool connected = false;
    // Why a callback stopped the transfer, when it did.
    std::optional<Error> stop;

    // Only the first reason is kept, so a later callback cannot overwrite the cause that actually
    // stopped the transfer.
    void fail(Kind kind, std::string detail) {
        if (!stop) stop.emplace(kind, std::move(detail));
    }
};

// The callback returns n to tell curl the line was consumed. Any other value would abort the
// transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    const size_t n = size * count;
    ex.last_byte = Steady::now();
    std::string_view line(data, n);
    // The match is anchored at position 0, so only status lines start a new header set.
    if (line.rfind("HTTP/", 0) == 0) {
        // A new answer (after a 100 Continue, say): its headers replace the last ones.
        ex.response.headers.clear();
        return n;
    }
    // Lines without a colon are skipped, including the blank line that ends the headers.
    const auto colon = line.find(':');
    if (colon != std::string_view::npos)
        ex.response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                         std::string(trim(line.substr(colon + 1))));
    return n;
}

// The status and headers are complete once the first body byte arrives, or when the
// transfer ends without a body.
bool finish_headers(Exchange& ex) {
    // This runs once per exchange, either from the first body callback or from fetch after the
    // transfer.
    if (ex.headers_done) return true;
    ex.headers_done = true;
    curl_easy_getinfo(ex.curl, CURLINFO_RESPONSE_CODE, &ex.response.status);
    ex.response.content_type = ex.response.header("Content-Type");
    if (char* location = nullptr; curl_easy_getinfo(ex.curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
        ex.response.location = location;
    // If the caller's check refuses the headers, the stop reason is recorded and false is
    // returned. on_body then returns 0, which makes curl abort.
    if (ex.on_headers && !ex.on_headers(ex.response)) {
        ex.fail(Kind::Aborted, "the answer's headers were refused");
        return false;
    }
    return true;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    const size_t n = size * count;
    ex.last_byte = Steady::now();
    // Returning 0 instead of n makes curl stop with a write error, and fetch then throws the
    // recorded reason.
    if (!finish_headers(ex)) return 0;
    // With a sink, bytes go straight to it, are not stored in the response body, and max_bytes is
    // not applied.
    if (ex.sink) {
        if (!ex.sink(std::string_view(data, n))) {
            ex.fail(Kind::Aborted, "the reader stopped the transfer");
            return 0;
        }
        return n;
    }
    // Adding the new piece would exceed the cap, so the transfer stops. For example, with
    // max_bytes 10, 8 bytes held and a 4-byte piece, 12 > 10 gives TooLarge.
    if (ex.response.body.size() + n > ex.request.max_bytes) {
        ex.fail(Kind::TooLarge, "the answer is larger than " + std::to_string(ex.request.max_bytes) + " bytes");
        return 0;
    }
    ex.response.body.append(data, n);
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& ex = *static_cast<Exchange*>(user);
    // Cancellation is checked on every progress call, before and after connecting, and a nonzero
    // return makes curl abort.
    if (ex.request.cancel && ex.request.cancel->is_set()) {
        ex.fail(Kind::Cancelled, "cancelled");
        return 1;
    }
    // Curl's own low-speed check averages over seconds; this one is measured from the
    // last byte received, once the connection stands (the connection has its own).
    if (!ex.connected) {
        // For TLS the connection counts as standing once the handshake time is nonzero. For a
        // plain http: URL, the TCP connect time is used instead.
        curl_off_t connect_time = 0;
        if (curl_easy_getinfo(ex.curl, CURLINFO_APPCONNECT_TIME_T, &connect_time) == CURLE_OK && connect_time > 0)
            ex.connected = true;
        else if (curl_easy_getinfo(ex.curl, CURLINFO_CONNECT_TIME_T, &connect_time) == CURLE_OK && connect_time > 0 &&
                 ex.request.url.rfind("http:", 0) == 0)
            ex.connected = true;
        // Restarting the clock at connect means the idle timeout counts from the connection, not
        // from when the request was built.
        if (ex.connected) ex.last_byte = Steady::now();
        return 0;
    }
    const double idle = std::chrono::duration<double>(Steady::now() - ex.last_byte).count();
    // A read_timeout of 0 or less turns the idle check off.
    if (ex.request.read_timeout > 0 && idle > ex.request.read_timeout) {
        ex.fail(Kind::Timeout, "no data received for " + std::to_string(ex.request.read_timeout) + " s");
        return 1;
    }
    return 0;
}

curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* address) {
    auto& ex = *static_cast<Exchange*>(user);
    // Only sockets for the main connection are allowed. Any other purpose gets CURL_SOCKET_BAD.
    if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKET_BAD;
    // Without allow_address, every address curl chose is opened. With it, an address that cannot
    // be turned into text is refused as "?".
    if (ex.request.allow_address) {
        const std::string text = numeric_address(&address->addr);
        if (text.empty() || !ex.request.allow_address(text)) {
            ex.fail(Kind::Refused, "address refused: " + (text.empty() ? std::string("?") : text));
            return CURL_SOCKET_BAD;
        }
    }
    return socket(address->family, address->socktype, address->protocol);
}

// Codes not listed here map to Kind::Other.
Kind kind_of(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return Kind::Resolve;
        case CURLE_COULDNT_CONNECT: return Kind::Connect;
        case CURLE_OPERATION_TIMEDOUT: return Kind::Timeout;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR: return Kind::Tls;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT: return Kind::Refused;
        case CURLE_FILESIZE_EXCEEDED: return Kind::TooLarge;
        default: return Kind::Other;
    }
}

// A positive timeout becomes at least 1 ms, so a tiny value such as 0.0004 s does not turn into 0,
// which curl reads as its default rather than as a limit. Zero or negative gives 0.
long milliseconds(double seconds) {
    return seconds > 0 ? std::max(1L, static_cast<long>(seconds * 1000.0)) : 0L;
}

// These deleters let unique_ptr free the curl handle and the header lists on every exit path,
// including throws.
struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

// The first header whose name matches, ignoring case, is returned. A missing header gives an empty
// string.
std::string Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (iequals(key, name)) return value;
    return {};
}

Response fetch(const Request& request, const HeadersCheck& on_headers, const Sink& sink) {
    global_init();
    std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
    if (!handle) throw Error(Kind::Other, "curl_easy_init failed");
    CURL* c = handle.get();
    // Exchange lives on this stack frame, and its address is handed to every callback below.
    Exchange ex{request, on_headers, sink, {}, c, Steady::now(), false, false, std::nullopt};

    std::unique_ptr<curl_slist, ListDeleter> headers;
    // Each append returns the new list head, which is put back under the owner. The lists must
    // stay alive until curl_easy_perform returns.
    for (const auto& [key, value] : request.headers)
        headers.reset(curl_slist_append(headers.release(), (key + ": " + value).c_str()));
    // An empty Expect keeps curl from waiting for "100 Continue" before a POST body.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
    std::unique_ptr<curl_slist, ListDeleter> connect_to;
    if (!request.connect_to.empty()) connect_to.reset(curl_slist_append(nullptr, request.connect_to.c_str()));

    // The same protocol list covers both the first URL and any redirect.
    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, request.protocols.c_str());
    // Redirects are not followed. The target is reported in Response::location by finish_headers.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // No proxy, whatever the environment says ("" disables; NOPROXY "*" bypasses all).
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    // NOSIGNAL keeps curl from using signals for timeouts, which matters when fetch runs on worker
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    if (connect_to) curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.get());
    if (!request.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, request.ca_file.c_str());
    // Peer and host verification are always on. A ca_file only replaces the set of trusted
    // certificates.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(request.connect_timeout));
    // Without a positive total_timeout, no overall limit is set, and only the connect timeout and
    // idle check apply.
    if (request.total_timeout > 0) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, milliseconds(request.total_timeout));

    if (request.method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
        if (request.method == "POST")
            curl_easy_setopt(c, CURLOPT_POST, 1L);
        else
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        // Every method other than GET and HEAD sends request.body, even when it is empty. curl
        // reads the body from request.body's own storage, which stays in place for the whole call.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
    }

    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ex);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &ex);

    // curl writes a readable reason into this buffer when the transfer fails. It is preferred over
    // the generic text for the code.
    char message[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
    const CURLcode code = curl_easy_perform(c);
    // The callback's reason is checked first, because an abort from a callback leaves curl with
    // only a generic code.
    if (ex.stop) throw *ex.stop;
    if (code != CURLE_OK) {
        std::string detail = message[0] ? message : curl_easy_strerror(code);
        throw Error(kind_of(code), detail);
    }
    // A response without a body, such as a HEAD or an empty 204, never reaches on_body, so the
    // headers are finished and checked here.
    if (!finish_headers(ex) && ex.stop) throw *ex.stop;
    return std::move(ex.response);
}

// Text is buffered across pieces until a newline arrives. For example, feeding "ab" and then
// "c\nd" gives one line "abc" and keeps "d" for the next piece.
bool LineSplitter::feed(std::string_view piece, const std::function<bool(std::string_view)>& line) {
    while (!piece.empty()) {
        const auto end = piece.find('\n');
        // A piece with no newline is buffered whole, as long as the buffered line stays within
        // max_line_.
        if (end == std::string_view::npos) {
            if (buffer_.size() + piece.size() > max_line_)
                throw Error(Kind::TooLarge, "a line is longer than " + std::to_string(max_line_) + " bytes");
            buffer_.append(piece);
            return true;
        }
        std::string_view whole = piece.substr(0, end);
        piece.remove_prefix(end + 1);
        // When part of the line is already buffered, the rest is appended and the joined line is
        // checked against the limit.
        if (!buffer_.empty()) {
            if (buffer_.size() + whole.size() > max_line_)
                throw Error(Kind::TooLarge, "a line is longer than " + std::to_string(max_line_) + " bytes");
            buffer_.append(whole);
            whole = buffer_;
        } else if (whole.size() > max_line_) {
            throw Error(Kind::TooLarge, "a line is longer than " + std::to_string(max_line_) + " bytes");
        }
        // Stripping one trailing CR lets CRLF input give the same lines as LF input.
        if (!whole.empty() && whole.back() == '\r') whole.remove_suffix(1);
        const bool go_on = line(whole);
        // The buffer is cleared before checking the callback's answer. When it answers false, the
        // rest of the piece is dropped.
        buffer_.clear();
        if (!go_on) return false;
    }
    return true;
}

std::vector<std::string> resolve(const std::string& host, int port) {
    global_init();
    addrinfo hints{};
    // AF_UNSPEC asks for IPv4 and IPv6 addresses together, and SOCK_STREAM narrows the results to
    // TCP.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found)
        throw Error(Kind::Resolve, "cannot resolve " + host);
    std::vector<std::string> addresses;
    // Resolver order is kept, and repeated addresses are listed once.
    for (addrinfo* a = found; a; a = a->ai_next) {
        std::string text = numeric_address(a->ai_addr);
        if (!text.empty() && std::find(addresses.begin(), addresses.end(), text) == addresses.end())
            addresses.push_back(std::move(text));
    }
    freeaddrinfo(found);
    // Results that contain only unusable families still count as a failed lookup.
    if (addresses.empty()) throw Error(Kind::Resolve, "cannot resolve " + host);
    return addresses;
}

// The result is built in a local and copied into parts only on success, so parts is left untouched
// on every false return.
bool split_url(const std::string& url, UrlParts& parts) {
    global_init();
    CURLU* u = curl_url();
    if (!u) return false;
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> guard(u, curl_url_cleanup);
    // curl's URL parser does the parsing. The checks below only narrow and normalise what it
    // returns.
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    auto get = [&](CURLUPart part, unsigned flags, std::string& out) {
        char* text = nullptr;
        if (curl_url_get(u, part, &text, flags) != CURLUE_OK || !text) return false;
        out = text;
        curl_free(text);
        return true;
    };
    UrlParts result;
    if (!get(CURLUPART_SCHEME, 0, result.scheme) || !get(CURLUPART_HOST, 0, result.host)) return false;
    std::transform(result.scheme.begin(), result.scheme.end(), result.scheme.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    // Any scheme other than http or https is rejected.
    if (result.scheme != "http" && result.scheme != "https") return false;
    std::transform(result.host.begin(), result.host.end(), result.host.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    // An IPv6 host comes back in brackets, which are removed. A zone suffix after '%' is also cut
    // off, so "[fe80::1%eth0]" becomes "fe80::1".
    if (result.host.size() >= 2 && result.host.front() == '[' && result.host.back() == ']')
        result.host = result.host.substr(1, result.host.size() - 2);
    if (const auto zone = result.host.find('%'); zone != std::string::npos) result.host.resize(zone);
    std::string port;
    // CURLU_DEFAULT_PORT fills in the scheme's port when the URL has none, so an https URL without
    // a port gives 443.
    if (!get(CURLUPART_PORT, CURLU_DEFAULT_PORT, port)) return false;
    result.port = std::atoi(port.c_str());
    std::string path, query;
    get(CURLUPART_PATH, 0, path);
    // A missing path becomes "/", and a query is appended after "?", so the target is ready to use
    // as a request line.
    if (path.empty()) path = "/";
    result.target = path;
    if (get(CURLUPART_QUERY, 0, query)) result.target += "?" + query;
    std::string user;
    // has_userinfo is true when the URL carries a user name or a password.
    result.has_userinfo = get(CURLUPART_USER, 0, user) || get(CURLUPART_PASSWORD, 0, user);
    if (result.host.empty()) return false;
    parts = std::move(result);
    return true;
}

}  // namespace tavrel::http
