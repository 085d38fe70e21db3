#include "web/address_policy.h"

#include <gtest/gtest.h>

namespace tavrel::web {
namespace {

// Literal addresses of every special-purpose range, and their global neighbours and
// exceptions. Expectations follow the IANA registries' "Globally Reachable" column
// (as CPython 3.13's ipaddress.is_global), with multicast refused too.
TEST(AddressPolicy, SpecialPurposeRanges) {
    struct Case {
        const char* address;
        bool is_public;
    } cases[] = {
        {"0.0.0.0", false},
        {"0.255.255.255", false},
        {"10.0.0.1", false},
        {"10.255.255.255", false},
        {"11.0.0.0", true},
        {"100.63.255.255", true},
        {"100.64.0.0", false},
        {"100.127.255.255", false},
        {"100.128.0.0", true},
        {"127.0.0.1", false},
        {"127.255.255.254", false},
        {"169.254.169.254", false},
        {"172.15.255.255", true},
        {"172.16.0.0", false},
        {"172.31.255.255", false},
        {"172.32.0.0", true},
        {"192.0.0.1", false},
        {"192.0.0.8", false},
        {"192.0.0.9", true},
        {"192.0.0.10", true},
        {"192.0.0.11", false},
        {"192.0.0.170", false},
        {"192.0.0.171", false},
        {"192.0.2.1", false},
        {"192.0.3.1", true},
        {"192.168.1.1", false},
        {"198.17.255.255", true},
        {"198.18.0.0", false},
        {"198.19.255.255", false},
        {"198.20.0.0", true},
        {"198.51.100.7", false},
        {"203.0.113.9", false},
        {"224.0.0.1", false},
        {"239.255.255.250", false},
        {"240.0.0.1", false},
        {"255.255.255.255", false},
        {"8.8.8.8", true},
        {"93.184.216.34", true},
        {"223.255.255.255", true},

        {"::", false},
        {"::1", false},
        {"::ffff:127.0.0.1", false},
        {"::ffff:10.0.0.1", false},
        {"::ffff:8.8.8.8", true},
        {"::ffff:7f00:1", false},
        {"::127.0.0.1", false},
        {"::8.8.8.8", true},
        {"64:ff9b::a00:1", false},
        {"64:ff9b::808:808", true},
        {"64:ff9b:1::1", false},
        {"100::1", false},
        {"100:0:0:1::1", false},
        {"100:0:0:2::1", true},
        {"2001::1", false},
        {"2001:1::1", true},
        {"2001:1::2", true},
        {"2001:1::3", true},
        {"2001:1::4", false},
        {"2001:2::1", false},
        {"2001:3::1", true},
        {"2001:4:112::1", true},
        {"2001:4:113::1", false},
        {"2001:10::1", false},
        {"2001:20::1", true},
        {"2001:2f::1", true},
        {"2001:30::1", true},
        {"2001:40::1", false},
        {"2001:1ff:ffff::1", false},
        {"2001:200::1", true},
        {"2001:db8::1", false},
        {"2001:db9::1", true},
        {"2002::1", false},
        {"2002:808:808::1", false},
        {"2003::1", true},
        {"3fff::1", false},
        {"3fff:fff::1", false},
        {"3fff:1000::1", true},
        {"5f00::1", false},
        {"fc00::1", false},
        {"fd12:3456::1", false},
        {"fe80::1", false},
        {"febf::1", false},
        {"fec0::1", true},
        {"ff02::1", false},
        {"2606:4700::6810:84e5", true},
        {"2a00:1450:4007:80f::200e", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_public_address(c.address), c.is_public) << c.address;
}

TEST(AddressPolicy, OnlyStrictNumericTextIsAccepted) {
    for (const char* text :
         {"",         "localhost",     "1.2.3",        "1.2.3.4.5", "01.2.3.4", "1.2.3.256",         "0x7f.0.0.1",
          "1.2.3.4 ", "[::1]",         "fe80::1%eth0", ":::",       "1::2::3",  "1:2:3:4:5:6:7:8:9", "12345::",
          "::g",      "1:2:3:4:5:6:7", "1:",           ":1",        "::1.2.3",  "1.2.3.4::"})
        EXPECT_FALSE(is_public_address(text)) << text;
    EXPECT_EQ(parse_ipv6("1:2:3:4:5:6:1.2.3.4").value()[15], 4);
    EXPECT_EQ(parse_ipv6("1::").value()[1], 1);
    EXPECT_TRUE(parse_ipv6("1:2:3:4:5:6:7:8"));
    EXPECT_FALSE(parse_ipv6("1:2:3:4:5:6:7::8"));
}

TEST(AddressPolicy, Loopback) {
    for (const char* a : {"127.0.0.1", "127.1.2.3", "::1", "::ffff:127.0.0.1"})
        EXPECT_TRUE(is_loopback_address(a)) << a;
    for (const char* a : {"10.0.0.1", "::", "::2", "128.0.0.1", "localhost"}) EXPECT_FALSE(is_loopback_address(a)) << a;
}

}  // namespace
}  // namespace tavrel::web
