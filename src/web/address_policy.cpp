/*
 * Decides whether a numeric address text is globally reachable, or whether it is loopback. The
 * strict parsers turn text into 4 or 16 bytes. is_public_address tries IPv4 first and then IPv6,
 * and tests the bytes against prefix tables, checking the global exceptions first so that they win
 * over the wider ranges that contain them. Text that neither parser accepts is refused.
 */
#include "web/address_policy.h"

#include <cstddef>

namespace tavrel::web {
namespace {

using V4 = std::array<std::uint8_t, 4>;
using V6 = std::array<std::uint8_t, 16>;

template <std::size_t N>
bool in_prefix(const std::array<std::uint8_t, N>& address, const std::array<std::uint8_t, N>& network, int bits) {
    for (std::size_t i = 0; i < N && bits > 0; ++i, bits -= 8) {
        const std::uint8_t mask = bits >= 8 ? 0xFF : static_cast<std::uint8_t>(0xFF << (8 - bits));
        if ((address[i] & mask) != (network[i] & mask)) return false;
    }
    return true;
}

struct V4Range {
    V4 network;
    int bits;
};
struct V6Range {
    V6 network;
    int bits;
};

// IANA IPv4 special-purpose registry, entries whose "Globally Reachable" is false,
// and multicast, which a page reader has no business with.
constexpr V4Range V4_NOT_GLOBAL[] = {
    {{0, 0, 0, 0}, 8},      {{10, 0, 0, 0}, 8},    {{100, 64, 0, 0}, 10},   {{127, 0, 0, 0}, 8},
    {{169, 254, 0, 0}, 16}, {{172, 16, 0, 0}, 12}, {{192, 0, 0, 0}, 24},    {{192, 0, 2, 0}, 24},
    {{192, 168, 0, 0}, 16}, {{198, 18, 0, 0}, 15}, {{198, 51, 100, 0}, 24}, {{203, 0, 113, 0}, 24},
    {{224, 0, 0, 0}, 4},    {{240, 0, 0, 0}, 4},
};
// Inside 192.0.0.0/24, the two anycast service addresses the registry marks global.
constexpr V4Range V4_GLOBAL_EXCEPTIONS[] = {{{192, 0, 0, 9}, 32}, {{192, 0, 0, 10}, 32}};

// Groups are placed from the left and missing groups stay zero, so v6({0x2001}) is 2001:: and
// v6({0x2001, 0x0db8}) is 2001:db8::.
constexpr V6 v6(std::initializer_list<std::uint16_t> groups) {
    V6 out{};
    std::size_t i = 0;
    for (auto g : groups) {
        out[i++] = static_cast<std::uint8_t>(g >> 8);
        out[i++] = static_cast<std::uint8_t>(g & 0xFF);
    }
    return out;
}

// IANA IPv6 special-purpose registry, not globally reachable (or not applicable);
// the IPv4-embedding prefixes are handled apart.
const V6Range V6_NOT_GLOBAL[] = {
    {v6({0x0100, 0, 0, 0}), 64},    // discard-only
    {v6({0x0100, 0, 0, 1}), 64},    // dummy prefix
    {v6({0x0064, 0xff9b, 1}), 48},  // local-use IPv4/IPv6 translation
    {v6({0x2001}), 23},             // IETF protocol assignments (exceptions below)
    {v6({0x2001, 0x0db8}), 32},     // documentation
    {v6({0x2002}), 16},             // 6to4
    {v6({0x3fff}), 20},             // documentation
    {v6({0x5f00}), 16},             // segment routing identifiers
    {v6({0xfc00}), 7},              // unique local
    {v6({0xfe80}), 10},             // link-local
    {v6({0xff00}), 8},              // multicast
};
const V6Range V6_GLOBAL_EXCEPTIONS[] = {
    {v6({0x2001, 1, 0, 0, 0, 0, 0, 1}), 128},
    {v6({0x2001, 1, 0, 0, 0, 0, 0, 2}), 128},
    {v6({0x2001, 1, 0, 0, 0, 0, 0, 3}), 128},
    {v6({0x2001, 3}), 32},
    {v6({0x2001, 4, 0x112}), 48},
    {v6({0x2001, 0x20}), 28},
    {v6({0x2001, 0x30}), 28},
};

bool v4_public(const V4& a) {
    for (const auto& r : V4_GLOBAL_EXCEPTIONS)
        if (in_prefix(a, r.network, r.bits)) return true;
    for (const auto& r : V4_NOT_GLOBAL)
        if (in_prefix(a, r.network, r.bits)) return false;
    return true;
}

V4 embedded_v4(const V6& a) {
    return {a[12], a[13], a[14], a[15]};
}

bool v6_public(const V6& a) {
    // ::/96 (unspecified, loopback, the deprecated IPv4-compatible form),
    // ::ffff:0:0/96 (IPv4-mapped) and 64:ff9b::/96 (NAT64, which would carry the
    // connection to its IPv4 address): whatever they embed decides.
    if (in_prefix(a, v6({0, 0, 0, 0, 0, 0}), 96) || in_prefix(a, v6({0, 0, 0, 0, 0, 0xffff}), 96) ||
        in_prefix(a, v6({0x64, 0xff9b, 0, 0, 0, 0}), 96))
        return v4_public(embedded_v4(a));
    for (const auto& r : V6_GLOBAL_EXCEPTIONS)
        if (in_prefix(a, r.network, r.bits)) return true;
    for (const auto& r : V6_NOT_GLOBAL)
        if (in_prefix(a, r.network, r.bits)) return false;
    return true;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Each part takes at most three digits, so "1234.0.0.0" stops after 123 and fails on the missing
// dot. "01" is refused for its leading zero, "0" is accepted, and 256 exceeds 255.
std::optional<V4> parse_ipv4(std::string_view text) {
    V4 out{};
    std::size_t part = 0, i = 0;
    while (part < 4) {
        const std::size_t start = i;
        unsigned value = 0;
        while (i < text.size() && is_digit(text[i]) && i - start < 3) value = value * 10 + (text[i++] - '0');
        const std::size_t digits = i - start;
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return std::nullopt;
        out[part++] = static_cast<std::uint8_t>(value);
        if (part < 4) {
            if (i >= text.size() || text[i] != '.') return std::nullopt;
            ++i;
        }
    }
    if (i != text.size()) return std::nullopt;
    return out;
}

// Groups before "::" go to head and groups after it go to tail. The tail is then aligned to the
// end of the 16 bytes, and an ending dotted quad fills the last two groups.
std::optional<V6> parse_ipv6(std::string_view text) {
    // Groups before and after "::", then an optional trailing dotted quad.
    std::uint16_t head[8], tail[8];
    std::size_t n_head = 0, n_tail = 0;
    bool compressed = false;
    std::size_t i = 0;
    if (text.substr(0, 2) == "::") {
        compressed = true;
        i = 2;
    } else if (!text.empty() && text[0] == ':') {
        return std::nullopt;
    }
    std::optional<V4> v4;
    while (i < text.size()) {
        // A dotted quad may end the text in place of the last two groups.
        const std::size_t next_colon = text.find(':', i);
        const std::string_view piece =
            text.substr(i, next_colon == std::string_view::npos ? text.npos : next_colon - i);
        // A dotted quad is accepted only as the final piece; a dot in any earlier piece fails as a
        // bad hex digit.
        if (next_colon == std::string_view::npos && piece.find('.') != std::string_view::npos) {
            v4 = parse_ipv4(piece);
            if (!v4) return std::nullopt;
            i = text.size();
            break;
        }
        if (piece.empty() || piece.size() > 4) return std::nullopt;
        unsigned value = 0;
        for (char c : piece) {
            const int h = hex_value(c);
            if (h < 0) return std::nullopt;
            value = value * 16 + static_cast<unsigned>(h);
        }
        // Keeps head and tail within their eight slots before writing; a ninth group is refused.
        if (n_head + n_tail >= 8) return std::nullopt;
        (compressed ? tail[n_tail++] : head[n_head++]) = static_cast<std::uint16_t>(value);
        i += piece.size();
        if (i == text.size()) break;
        ++i;  // the colon
        // A second "::" is refused, because its length would be ambiguous.
        if (i < text.size() && text[i] == ':') {
            if (compressed) return std::nullopt;
            compressed = true;
            ++i;
        } else if (i == text.size()) {
            return std::nullopt;  // a single trailing colon
        }
    }
    const std::size_t groups = n_head + n_tail + (v4 ? 2 : 0);
    // Without "::" there must be exactly eight groups; with it there must be fewer, since "::"
    // stands for at least one zero group. Example: "1::2:3" gives n_head 1 and n_tail 2, so
    // tail_start is 6 and groups 6 and 7 get 2 and 3.
    if (groups > 8 || (!compressed && groups != 8) || (compressed && groups == 8)) return std::nullopt;
    V6 out{};
    for (std::size_t g = 0; g < n_head; ++g) {
        out[2 * g] = static_cast<std::uint8_t>(head[g] >> 8);
        out[2 * g + 1] = static_cast<std::uint8_t>(head[g] & 0xFF);
    }
    const std::size_t tail_start = 8 - n_tail - (v4 ? 2 : 0);
    for (std::size_t g = 0; g < n_tail; ++g) {
        out[2 * (tail_start + g)] = static_cast<std::uint8_t>(tail[g] >> 8);
        out[2 * (tail_start + g) + 1] = static_cast<std::uint8_t>(tail[g] & 0xFF);
    }
    if (v4) {
        for (std::size_t b = 0; b < 4; ++b) out[12 + b] = (*v4)[b];
    }
    return out;
}

bool is_public_address(std::string_view address) {
    if (auto a = parse_ipv4(address)) return v4_public(*a);
    if (auto a = parse_ipv6(address)) return v6_public(*a);
    return false;
}

bool is_loopback_address(std::string_view address) {
    if (auto a = parse_ipv4(address)) return (*a)[0] == 127;
    if (auto a = parse_ipv6(address)) {
        if (in_prefix(*a, v6({0, 0, 0, 0, 0, 0xffff}), 96)) return (*a)[12] == 127;
        return *a == v6({0, 0, 0, 0, 0, 0, 0, 1});
    }
    return false;
}

// The returned policy wraps is_public_address and adds nothing to it.
AddressPolicy public_addresses_only() {
    return [](const std::string& address) { return is_public_address(address); };
}

}  // namespace tavrel::web
