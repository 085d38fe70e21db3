// The address checks: numeric parsing never crashes, a parsed IPv6 address prints
// back (in full form) to the same bytes, and the IPv4-mapped form of any IPv4
// address gets the same verdict as the address itself.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "web/address_policy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const bool verdict = tavrel::web::is_public_address(text);
    tavrel::web::is_loopback_address(text);
    if (const auto v6 = tavrel::web::parse_ipv6(text)) {
        char full[40];
        std::snprintf(full, sizeof full, "%x:%x:%x:%x:%x:%x:%x:%x", (*v6)[0] << 8 | (*v6)[1], (*v6)[2] << 8 | (*v6)[3],
                      (*v6)[4] << 8 | (*v6)[5], (*v6)[6] << 8 | (*v6)[7], (*v6)[8] << 8 | (*v6)[9],
                      (*v6)[10] << 8 | (*v6)[11], (*v6)[12] << 8 | (*v6)[13], (*v6)[14] << 8 | (*v6)[15]);
        if (tavrel::web::parse_ipv6(full) != v6 || tavrel::web::is_public_address(full) != verdict) std::abort();
    }
    if (const auto v4 = tavrel::web::parse_ipv4(text)) {
        if (tavrel::web::is_public_address("::ffff:" + text) != verdict) std::abort();
        if (verdict && ((*v4)[0] == 10 || (*v4)[0] == 127 || ((*v4)[0] == 192 && (*v4)[1] == 168))) std::abort();
    }
    return 0;
}
