// Pool and replica settings read from the environment once, at start-up.
#include <algorithm>

#include "core/db.hpp"
#include "core/db_replicas.hpp"
#include "core/env_number.hpp"

namespace velmio::db {
namespace {

// Larger values are held at these, which no deployment would mean to exceed.
constexpr long kMostWaiting = 100'000'000;
constexpr long kLongestWaitSeconds = 86'400;
constexpr long kLongestLagSeconds = 86'400;
constexpr long kLongestCheckMs = 3'600'000;
constexpr long kLongestReconnectMs = 60'000;

}  // namespace

PoolSettings poolSettingsFromEnvironment() {
  PoolSettings s;
  if (auto n = positiveFromEnvironment("DB_MAX_WAITING")) s.maxWaiting = static_cast<int>(std::min(*n, kMostWaiting));
  if (auto secs = positiveFromEnvironment("DB_WAIT_TIMEOUT_SECONDS"))
    s.waitTimeout = std::chrono::seconds(std::min(*secs, kLongestWaitSeconds));
  if (auto ms = positiveFromEnvironment("DB_RECONNECT_MAX_MS"))
    s.reconnectMax = std::chrono::milliseconds(std::min(*ms, kLongestReconnectMs));
  return s;
}

ReplicaSettings replicaSettingsFromEnvironment() {
  ReplicaSettings s;
  if (auto secs = positiveFromEnvironment("REPLICA_MAX_LAG_SECONDS"))
    s.maxLag = std::chrono::seconds(std::min(*secs, kLongestLagSeconds));
  if (auto ms = positiveFromEnvironment("REPLICA_CHECK_MS"))
    s.checkInterval = std::chrono::milliseconds(std::min(*ms, kLongestCheckMs));
  return s;
}

}  // namespace velmio::db
