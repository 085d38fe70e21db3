#pragma once

// Which numeric addresses the page reader may connect to. Production allows only
// globally reachable unicast addresses; tests add loopback so that HTTPS servers on
// 127.0.0.1 can stand in for the web.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavrel::web {

// True when `policy` accepts the numeric address (IPv4 dotted quad or IPv6 text,
// without brackets). A text that is not a numeric address is never accepted.
using AddressPolicy = std::function<bool(const std::string& address)>;

// Globally reachable unicast addresses only: every range that the IANA IPv4 and IPv6
// special-purpose registries mark as not global is refused (with their global
// exceptions kept), and so is multicast. IPv6 forms that embed an IPv4 address
// (mapped, compatible, NAT64 well-known prefix) are decided by that IPv4 address.
bool is_public_address(std::string_view address);
bool is_loopback_address(std::string_view address);  // 127.0.0.0/8, ::1, ::ffff:127.0.0.0/104

AddressPolicy public_addresses_only();

// Parsers of numeric addresses, strict: four decimal parts for IPv4 (no leading
// zeros, no shortened forms), RFC 4291 text for IPv6 (no zone index).
std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text);
std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text);

}  // namespace tavrel::web
