#pragma once
// Who a request comes from. A request that reaches us through one of our own
// proxies (TRUSTED_PROXIES) is from the client the proxy names; any other is
// from the peer of its connection. No I/O here.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmio {

// An address, or a range of them, in CIDR form: "10.0.0.0/8", "fd00::/8",
// "127.0.0.1" (a single address). IPv4 addresses are held as IPv4-mapped
// IPv6 ones, so an IPv4 range also matches a client seen as ::ffff:a.b.c.d.
struct AddressRange {
  std::array<std::uint8_t, 16> bytes{};
  unsigned prefix = 128;  // leading bits that must match

  static std::optional<AddressRange> parse(std::string_view text);
  bool contains(const std::array<std::uint8_t, 16>& address) const;
};

// The address in text (IPv4 dotted, IPv6 with or without brackets, an
// IPv4-mapped IPv6 as IPv4), as 16 bytes; nullopt when it is not one.
std::optional<std::array<std::uint8_t, 16>> addressBytes(std::string_view text);

class TrustedProxies {
 public:
  // A list of ranges separated by commas or spaces; an entry that is not an
  // address or range is named in *bad (and left out).
  static TrustedProxies parse(std::string_view list, std::string* bad = nullptr);
  // TRUSTED_PROXIES, with one log line per entry that is not a range.
  static TrustedProxies fromEnvironment();

  bool empty() const { return ranges_.empty(); }
  bool trusts(std::string_view address) const;

  // The client of a request that came from the trusted proxy at peer: the
  // right-most address of X-Forwarded-For (every such header of the request,
  // in order) that is not a trusted proxy, or the left-most one when all are;
  // without X-Forwarded-For, X-Real-IP. An entry that is not an address
  // stops the walk: the last trusted hop (or the peer) is the client then.
  // Ports and brackets are taken off; an IPv4-mapped address is given as IPv4.
  std::string clientOf(std::string_view peer, const std::vector<std::string_view>& forwardedFor,
                       std::string_view realIp) const;

 private:
  std::vector<AddressRange> ranges_;
};

// The address part of an entry such as "1.2.3.4:80", "[::1]:80", "::1" or
// " 1.2.3.4 ", in its plain text form; empty when it is not an address.
std::string plainAddress(std::string_view entry);

}  // namespace velmio
