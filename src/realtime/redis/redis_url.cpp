/*
 * Splits a Redis URL into host, port, user and password by cutting one string_view from the left:
 * scheme, then credentials, then host, until only an optional port may remain.
 */
#include "realtime/redis/redis_url.hpp"

#include <charconv>
#include <string_view>

namespace velmio::rt {

std::optional<RedisAddress> parseRedisUrl(const std::string& url) {
  constexpr std::string_view scheme = "redis://";
  std::string_view rest(url);
  if (rest.substr(0, scheme.size()) != scheme) return std::nullopt;
  rest.remove_prefix(scheme.size());
  // Without a slash find gives npos, and substr then keeps everything.
  rest = rest.substr(0, rest.find('/'));
  RedisAddress out;
  // The last @ ends the credentials, so a password may contain one: u:a@b@h gives user u, password
  // a@b and host h.
  if (auto at = rest.rfind('@'); at != std::string_view::npos) {
    std::string_view auth = rest.substr(0, at);
    rest.remove_prefix(at + 1);
    auto colon = auth.find(':');
    if (colon == std::string_view::npos) {
      out.password = auth;
    } else {
      out.user = auth.substr(0, colon);
      out.password = auth.substr(colon + 1);
    }
  }
  std::string_view host = rest;
  if (!rest.empty() && rest.front() == '[') {  // [::1]:6379
    auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = rest.substr(1, close - 1);
    rest.remove_prefix(close + 1);
  } else {
    auto colon = rest.find(':');
    host = rest.substr(0, colon);
    rest.remove_prefix(colon == std::string_view::npos ? rest.size() : colon);
  }
  if (!rest.empty()) {
    if (rest.front() != ':') return std::nullopt;
    rest.remove_prefix(1);
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), out.port);
    // The number must use up the text: for 6379x, end stops at the x and the URL is refused.
    if (ec != std::errc() || end != rest.data() + rest.size() || out.port <= 0 || out.port > 65535)
      return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  out.host = host;
  return out;
}

}  // namespace velmio::rt
