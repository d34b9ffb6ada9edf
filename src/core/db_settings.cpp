// Pool and replica settings read from the environment once, at start-up.
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/db.hpp"
#include "core/db_replicas.hpp"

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
constexpr long kLongestLagSeconds = 86'400;
constexpr long kLongestCheckMs = 3'600'000;

}  // namespace

PoolSettings poolSettingsFromEnvironment() {
  PoolSettings s;
  if (auto n = positiveEnv("DB_MAX_WAITING")) s.maxWaiting = static_cast<int>(std::min(*n, kMostWaiting));
  if (auto secs = positiveEnv("DB_WAIT_TIMEOUT_SECONDS"))
    s.waitTimeout = std::chrono::seconds(std::min(*secs, kLongestWaitSeconds));
  return s;
}

ReplicaSettings replicaSettingsFromEnvironment() {
  ReplicaSettings s;
  if (auto secs = positiveEnv("REPLICA_MAX_LAG_SECONDS"))
    s.maxLag = std::chrono::seconds(std::min(*secs, kLongestLagSeconds));
  if (auto ms = positiveEnv("REPLICA_CHECK_MS"))
    s.checkInterval = std::chrono::milliseconds(std::min(*ms, kLongestCheckMs));
  return s;
}

}  // namespace velmio::db
