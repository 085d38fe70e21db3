#pragma once

// Tavrel's only way of reading the public web: one HTTPS GET at a time to a host
// whose every address is public, without credentials, cookies or proxy, with its
// own redirect handling (each new address checked from scratch), a time-out on the
// connection and on each read, a size limit checked while reading and a filter on
// the content type.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "web/address_policy.h"

namespace tavrel::web {

// Resolves a host name for a port into numeric addresses, in the system's order.
using Resolver = std::function<std::vector<std::string>(const std::string& host, int port)>;

struct ReaderOptions {
    AddressPolicy policy = public_addresses_only();
    Resolver resolver;       // empty: the system's resolver
    int connect_port = 443;  // the port connected to (tests: a loopback server's)
    std::string ca_file;     // empty: the platform's trust store
    double timeout = 12.0;   // connection, and each blocking read
};

struct FetchedPage {
    std::string url;           // the final address, after redirects
    std::string content_type;  // the Content-Type header as sent
    std::string text;          // the body as UTF-8, invalid sequences replaced
};

inline constexpr std::size_t MAX_PAGE_BYTES = 2'000'000;
inline constexpr int MAX_REDIRECTS = 3;
inline constexpr std::size_t MAX_PAGE_TEXT = 80'000;  // characters
inline constexpr std::size_t MIN_PAGE_TEXT = 80;      // characters
inline constexpr const char* USER_AGENT = "Tavrel/0.8 public-page-reader";

class PageReader {
public:
    explicit PageReader(ReaderOptions options = {}) : options_(std::move(options)) {}

    // Refusals carry the French sentence for the user; resolution, connection, TLS
    // and time-out failures are tavrel::http::Error with the platform's text.
    FetchedPage fetch_public(const std::string& url,
                             const std::vector<std::string>& types = {"text/html", "text/plain"}) const;

    // "Source Web : …", "Consultée : …", the untrusted-text line, an empty line, then
    // the page's non-blank lines (at most 80 000 characters).
    std::string read_page(const std::string& url) const;

private:
    ReaderOptions options_;
};

// The readable text of a fetched body: HTML (by its content type) turned into text,
// then one trimmed non-blank line per line, at most 80 000 characters.
std::string page_text(const std::string& content_type, std::string_view body);

// The two provenance lines of read_page's text, without their prefixes.
struct Provenance {
    std::string url;
    std::string read_at;
};
Provenance provenance(const std::string& page_text);

}  // namespace tavrel::web
