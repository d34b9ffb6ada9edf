/*
 * Checks how address ranges are parsed and matched, and how the client's address is picked for a
 * request that came through proxies. Range texts become AddressRange values, and a separated list
 * of them becomes a TrustedProxies. Its clientOf then weighs the peer address, the forwarded-for
 * entries and the real-ip value against that list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/client_address.hpp"

using velmio::AddressRange;
using velmio::TrustedProxies;

namespace {

TEST(ClientAddress, RangesMatchTheirAddressesOnly) {
  struct Case {
    const char* range;
    const char* address;
    bool inside;
  };
  const Case cases[] = {
      {"10.0.0.0/8", "10.255.1.2", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.1.0/25", "192.168.1.127", true},
      {"192.168.1.0/25", "192.168.1.128", false},
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "2001:db8::1", false},  // an IPv4 range holds no IPv6 address
      {"10.0.0.0/8", "::ffff:10.1.2.3", true},  // but IPv4-mapped ones
      {"fd00::/8", "fd12:3456::1", true},
      {"fd00::/8", "fe80::1", false},
      {"2001:db8::/127", "2001:db8::1", true},
      {"2001:db8::/127", "2001:db8::2", false},
      {"::1", "[::1]:8080", true},
      {"::/0", "2001:db8::1", true},
  };
  for (const auto& c : cases) {
    auto r = AddressRange::parse(c.range);
    ASSERT_TRUE(r) << c.range;
    auto a = velmio::addressBytes(c.address);
    ASSERT_TRUE(a) << c.address;
    EXPECT_EQ(r->contains(*a), c.inside) << c.range << " " << c.address;
  }
}

TEST(ClientAddress, MalformedRangesAreNamedAndLeftOut) {
  // Prefixes must fit the address family, 32 or 128 bits at most, and consist of digits to the
  // end.
  for (const char* bad : {"10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0/8", "nginx", "10.0.0.0/8x", "1.2.3.4/-1"})
    EXPECT_FALSE(AddressRange::parse(bad)) << bad;
  std::string named;
  // Commas and spaces both separate entries, and the gap between two commas is not reported as a
  // bad one. A bad entry costs only itself: the ranges after it still count.
  auto t = TrustedProxies::parse("127.0.0.1, bogus 10.0.0.0/8,,fd00::/8", &named);
  EXPECT_EQ(named, "bogus");
  EXPECT_TRUE(t.trusts("10.9.9.9"));
  EXPECT_TRUE(t.trusts("fd00::2"));
  EXPECT_FALSE(t.trusts("192.0.2.1"));
  // An empty list trusts nobody, not even loopback.
  EXPECT_FALSE(TrustedProxies::parse("").trusts("127.0.0.1"));
}

TEST(ClientAddress, ForwardedForGivesTheRightMostUntrustedEntry) {
  auto t = TrustedProxies::parse("127.0.0.1,10.0.0.0/8");
  using V = std::vector<std::string_view>;
  // Each element of forwardedFor is one header's whole value, and an empty realIp stands for no
  // such value.
  struct Case {
    const char* name;
    V forwardedFor;
    const char* realIp;
    const char* client;
  };
  const Case cases[] = {
      {"one hop", {"203.0.113.5"}, "", "203.0.113.5"},
      // A client can write anything to the left; only what our proxies added counts.
      {"forged entries to the left", {"1.1.1.1, 203.0.113.5"}, "", "203.0.113.5"},
      {"through two of ours", {"198.51.100.7, 10.0.0.3"}, "", "198.51.100.7"},
      {"several headers, in order", {"1.1.1.1", "198.51.100.7, 10.0.0.4"}, "", "198.51.100.7"},
      {"all ours: the left-most", {"10.0.0.1, 10.0.0.2"}, "", "10.0.0.1"},
      {"ports and brackets", {"[2001:db8::5]:4431"}, "", "2001:db8::5"},
      {"ipv4 with port", {"203.0.113.5:5000"}, "", "203.0.113.5"},
      {"mapped", {"::ffff:203.0.113.5"}, "", "203.0.113.5"},
      {"junk stops the walk at the last hop of ours", {"203.0.113.5, unknown, 10.0.0.9"}, "", "10.0.0.9"},
      {"junk right at the peer", {"garbage"}, "", "127.0.0.1"},
      {"empty entries skipped", {"203.0.113.5, ,"}, "", "203.0.113.5"},
      {"real ip without forwarded-for", {}, "198.51.100.1", "198.51.100.1"},
      {"forwarded-for wins over real ip", {"203.0.113.5"}, "198.51.100.1", "203.0.113.5"},
      {"neither: the peer", {}, "", "127.0.0.1"},
      {"bad real ip: the peer", {}, "x", "127.0.0.1"},
  };
  // The peer is in the trusted list in every case, and it is the answer when the headers yield no
  // usable address.
  for (const auto& c : cases) EXPECT_EQ(t.clientOf("127.0.0.1", c.forwardedFor, c.realIp), c.client) << c.name;
}

}  // namespace
