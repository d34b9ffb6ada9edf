/*
 * Builds the HTTP server's limits by starting from the struct's defaults and replacing a field
 * only where its environment variable holds a positive whole number.
 */
#include "core/http_limits.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace velmio {
namespace {

std::optional<unsigned long> positiveEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  unsigned long n = 0;
  auto [end, ec] = std::from_chars(v, v + std::strlen(v), n);
  // Trailing text, a sign, zero and a number too large for unsigned long all count as unset: "30"
  // gives 30, while "30s" stops at the s and gives nothing.
  if (ec != std::errc() || *end != '\0' || n == 0) return std::nullopt;
  return n;
}

}  // namespace

HttpLimits httpLimitsFromEnvironment() {
  HttpLimits l;
  if (auto n = positiveEnv("HEAD_LIMIT_BYTES")) l.headLimit = std::min<std::size_t>(*n, kHeadLimit);
  if (auto s = positiveEnv("HEADER_TIMEOUT_SECONDS")) {
    l.headerTimeout = std::chrono::seconds(*s);
    l.bodyTimeout = l.headerTimeout;
  }
  if (auto s = positiveEnv("IDLE_TIMEOUT_SECONDS")) l.idleTimeout = std::chrono::seconds(*s);
  if (auto n = positiveEnv("BODY_MIN_RATE_BYTES")) l.bodyMinRate = *n;
  // Megabytes become bytes by the shift: 64 gives 67108864.
  if (auto mb = positiveEnv("BODY_BUDGET_MB")) l.bodyBudget = std::size_t(*mb) << 20;
  if (auto s = positiveEnv("BODY_BUDGET_WAIT_SECONDS")) l.bodyBudgetWait = std::chrono::seconds(*s);
  return l;
}

}  // namespace velmio
