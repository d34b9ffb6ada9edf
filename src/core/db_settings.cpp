// Pool settings read from the environment once, at start-up.
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/db.hpp"

namespace velmio::db {
namespace {

std::optional<long> positiveEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  long n = 0;
  auto [end, ec] = std::from_chars(v, v + std::strlen(v), n);
  if (ec != std::errc() || *end != '\0' || n <= 0) return std::nullopt;
  return n;
}

// Larger values are held at these, which no deployment would mean to exceed.
constexpr long kMostWaiting = 100'000'000;
constexpr long kLongestWaitSeconds = 86'400;

}  // namespace

PoolSettings poolSettingsFromEnvironment() {
  PoolSettings s;
  if (auto n = positiveEnv("DB_MAX_WAITING")) s.maxWaiting = static_cast<int>(std::min(*n, kMostWaiting));
  if (auto secs = positiveEnv("DB_WAIT_TIMEOUT_SECONDS"))
    s.waitTimeout = std::chrono::seconds(std::min(*secs, kLongestWaitSeconds));
  return s;
}

}  // namespace velmio::db
