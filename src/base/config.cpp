/*
 * Gathers the service's settings from environment variables and strips pieces from a PostgreSQL
 * URL's query. The two build-time fallbacks each set a flag, so callers can tell them from
 * configured values; the other settings keep the defaults of Config when unset or empty.
 */
#include "base/config.hpp"

#include <cstdlib>
#include <string_view>
#include <vector>

namespace velmio {
namespace {

const char* envOrNull(const char* name) {
  const char* v = std::getenv(name);
  return (v && *v) ? v : nullptr;
}

}  // namespace

std::string sanitizePgURL(const std::string& url) {
  auto q = url.find('?');
  if (q == std::string::npos) return url;
  std::string kept;
  std::string_view rest(url);
  rest.remove_prefix(q + 1);
  while (true) {
    auto amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    // Empty pieces are dropped along with the schema: "u?schema=x&a=1&&b=2" becomes "u?a=1&b=2".
    if (!piece.empty() && piece.substr(0, 7) != "schema=") {
      if (!kept.empty()) kept.push_back('&');
      kept.append(piece);
    }
    // Tested after the piece is handled, because the last piece has no '&' behind it.
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  std::string out = url.substr(0, q);
  // When nothing was kept the '?' goes too, so "u?schema=x" becomes "u".
  if (!kept.empty()) out.append("?").append(kept);
  return out;
}

Config loadConfig() {
  Config c;
  if (const char* v = envOrNull("DATABASE_URL")) {
    c.databaseUrl = v;
  } else {
    c.databaseUrl = VELMIO_DEV_DATABASE_URL;
    c.databaseUrlFallback = true;
  }
  if (const char* v = envOrNull("JWT_SECRET")) {
    c.jwtSecret = v;
  } else {
    c.jwtSecret = VELMIO_DEV_JWT_SECRET;
    c.jwtSecretFallback = true;
  }
  if (const char* v = envOrNull("PORT")) c.port = v;
  if (const char* v = envOrNull("HOST")) c.host = v;
  if (const char* v = envOrNull("SHARE_BASE_URL")) c.shareBaseUrl = v;
  if (const char* v = envOrNull("REDIS_URL")) c.redisUrl = v;
  if (const char* v = envOrNull("METRICS_PORT")) c.metricsPort = v;
  if (const char* v = envOrNull("METRICS_HOST")) c.metricsHost = v;
  return c;
}

}  // namespace velmio
