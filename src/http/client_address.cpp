/*
 * Works out a request's client address from the connection's peer and the forwarding headers, and
 * matches addresses against configured ranges. Header entries are stripped of port and brackets,
 * parsed, and turned back into plain text; for matching, an address becomes 16 bytes, so IPv4 and
 * IPv6 share one comparison. clientOf walks the forwarded entries and asks trusts about each
 * address, and it takes the peer's own trust as given, so the caller settles that first.
 */
#include "http/client_address.hpp"

#include <utility>

#include <boost/asio/ip/address.hpp>
#include <cstdlib>

#include "base/log.hpp"

namespace velmio {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Takes off brackets and a port: "[::1]:80" and "1.2.3.4:80"; a bare IPv6
// address (more than one colon) is left whole.
std::string_view hostPart(std::string_view s) {
  s = trim(s);
  if (s.starts_with('[')) {
    // A bracket that is never closed gives an empty view, which then fails to parse as an address.
    auto close = s.find(']');
    return close == std::string_view::npos ? std::string_view{} : s.substr(1, close - 1);
  }
  auto colon = s.find(':');
  if (colon != std::string_view::npos && s.find(':', colon + 1) == std::string_view::npos) return s.substr(0, colon);
  return s;
}

std::optional<boost::asio::ip::address> parsed(std::string_view text) {
  boost::system::error_code ec;
  auto a = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return a;
}

std::array<std::uint8_t, 16> toBytes(const boost::asio::ip::address& a) {
  if (a.is_v4()) return boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, a.to_v4()).to_bytes();
  return a.to_v6().to_bytes();
}

std::string textOf(const boost::asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6()).to_string();
  return a.to_string();
}

}  // namespace

std::optional<std::array<std::uint8_t, 16>> addressBytes(std::string_view text) {
  auto a = parsed(hostPart(text));
  if (!a) return std::nullopt;
  return toBytes(*a);
}

std::string plainAddress(std::string_view entry) {
  auto a = parsed(hostPart(entry));
  return a ? textOf(*a) : std::string();
}

std::optional<AddressRange> AddressRange::parse(std::string_view text) {
  text = trim(text);
  auto slash = text.find('/');
  // Without a slash, substr takes the whole text. hostPart is not applied here, so a range written
  // with brackets or a port is refused.
  auto a = parsed(text.substr(0, slash));
  if (!a) return std::nullopt;
  AddressRange r;
  r.bytes = toBytes(*a);
  const unsigned width = a->is_v4() ? 32 : 128;
  unsigned prefix = width;
  if (slash != std::string_view::npos) {
    std::string_view digits = text.substr(slash + 1);
    // Three digits are enough for 128 and keep the sum below from overflowing.
    if (digits.empty() || digits.size() > 3) return std::nullopt;
    prefix = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      prefix = prefix * 10 + unsigned(c - '0');
    }
    if (prefix > width) return std::nullopt;
  }
  r.prefix = prefix + (128 - width);
  return r;
}

bool AddressRange::contains(const std::array<std::uint8_t, 16>& address) const {
  unsigned bits = prefix;
  // Compares whole bytes while 8 or more bits remain, then the leading bits of one last byte:
  // prefix 100 checks 12 full bytes and then uses mask 0xf0. Prefix 0 matches every address.
  for (std::size_t i = 0; i < 16 && bits > 0; ++i, bits = bits >= 8 ? bits - 8 : 0) {
    const std::uint8_t mask = bits >= 8 ? 0xff : static_cast<std::uint8_t>(0xff << (8 - bits));
    if ((address[i] & mask) != (bytes[i] & mask)) return false;
  }
  return true;
}

TrustedProxies TrustedProxies::parse(std::string_view list, std::string* bad) {
  TrustedProxies t;
  while (!list.empty()) {
    auto end = list.find_first_of(", ");
    std::string_view entry = list.substr(0, end);
    list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
    // A comma followed by a space yields an empty entry between them, which is skipped and not
    // reported as bad.
    if (entry.empty()) continue;
    if (auto r = AddressRange::parse(entry)) t.ranges_.push_back(*r);
    else if (bad) *bad += (bad->empty() ? "" : ", ") + std::string(entry);
  }
  return t;
}

TrustedProxies TrustedProxies::fromEnvironment() {
  const char* v = std::getenv("TRUSTED_PROXIES");
  std::string bad;
  TrustedProxies t = parse(v ? v : "", &bad);
  if (!bad.empty()) logLine("TRUSTED_PROXIES: not an address or range, left out: " + bad);
  return t;
}

bool TrustedProxies::trusts(std::string_view address) const {
  if (ranges_.empty()) return false;
  auto b = addressBytes(address);
  if (!b) return false;
  for (const auto& r : ranges_)
    if (r.contains(*b)) return true;
  return false;
}

std::string TrustedProxies::clientOf(std::string_view peer, const std::vector<std::string_view>& forwardedFor,
                                     std::string_view realIp) const {
  std::string hop = plainAddress(peer);
  if (forwardedFor.empty()) {
    std::string real = plainAddress(realIp);
    return real.empty() ? hop : real;
  }
  // Right to left over every entry of every header, the last header first.
  for (auto h = forwardedFor.rbegin(); h != forwardedFor.rend(); ++h) {
    std::string_view rest = *h;
    while (!rest.empty()) {
      auto comma = rest.rfind(',');
      std::string_view entry = comma == std::string_view::npos ? rest : rest.substr(comma + 1);
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(0, comma);
      if (trim(entry).empty()) continue;
      std::string address = plainAddress(entry);
      // Entries further left were passed on through this unreadable one, so the walk goes no
      // further.
      if (address.empty()) return hop;
      if (!trusts(address)) return address;
      hop = std::move(address);
    }
  }
  return hop;
}

}  // namespace velmio
