#pragma once

// HTTPS GET for the update channel: 30-second time-outs, certificates and host names
// verified against the system's store, and redirects followed one at a time by us,
// each new address checked with `https` first (a refused one fails the request).

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tavrel {
class Event;
}

namespace tavrel::updates {

inline constexpr double URL_TIMEOUT_SECONDS = 30.0;
inline constexpr int MAX_REDIRECTS = 10;

// Hands the body of the final answer (a 2xx status) to `sink` piece by piece; `sink`
// returns false to stop. Throws Refusal for an address or redirect that is not HTTPS,
// http::Error for transport failures (Aborted when `sink` stopped), and
// std::runtime_error for any other status. `cancel`, when set, stops the exchange.
void open_url(const std::string& url, const std::function<bool(std::string_view)>& sink, const Event* cancel = nullptr);

// The whole body, at most `max_bytes`; longer is Refusal "Annonce trop volumineuse.".
std::string read_url(const std::string& url, std::size_t max_bytes, const Event* cancel = nullptr);

}  // namespace tavrel::updates
