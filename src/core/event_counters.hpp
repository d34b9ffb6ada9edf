#pragma once
// Process-wide counts of what the service's parts do, for the metrics page:
// database statements that failed, realtime sessions and events, the Redis
// bridge. Each is one relaxed atomic, bumped where the thing happens.
#include <atomic>
#include <cstdint>
#include <type_traits>

namespace velmio {

struct EventCounters {
  // Statements whose Result carried an error, by kind (db::Error::Kind).
  std::atomic<std::uint64_t> statementsUnsent{0};  // Send: not sent (no connection, a wait that ran out, bad text)
  std::atomic<std::uint64_t> statementsFailed{0};  // Run: failed while running

  // Engine.IO sessions open now, by their current transport.
  std::atomic<std::int64_t> pollingSessions{0};
  std::atomic<std::int64_t> websocketSessions{0};
  // Room joins a client asked for and was refused, by kind of room.
  std::atomic<std::uint64_t> bookingJoinsRefused{0};
  std::atomic<std::uint64_t> userJoinsRefused{0};
  // Events handed to a connected socket's session.
  std::atomic<std::uint64_t> eventsDelivered{0};

  // The Redis bridge: 1 while cross-process delivery is up.
  std::atomic<int> redisConnected{0};
  std::atomic<std::uint64_t> redisPublished{0};  // channel messages sent
  std::atomic<std::uint64_t> redisReceived{0};   // channel messages from other processes
  // Room emits that did not go out to the other processes.
  std::atomic<std::uint64_t> emitsDroppedPaused{0};   // Redis unreachable
  std::atomic<std::uint64_t> emitsDroppedBacklog{0};  // Redis too slow: a queue was full

  // Logins and registrations refused before any password work, by cause.
  std::atomic<std::uint64_t> refusedAccount{0};        // this account from this address failed too often
  std::atomic<std::uint64_t> refusedAccountAll{0};     // the account failed too often from everywhere
  std::atomic<std::uint64_t> refusedAddress{0};        // this address failed too often
  std::atomic<std::uint64_t> refusedAddressBusy{0};    // too many password checks waiting for this address
  std::atomic<std::uint64_t> refusedRegistrations{0};  // too many registrations from this address
  std::atomic<std::uint64_t> refusedHashingQueue{0};   // the password-hashing queue was full (503)
};

EventCounters& eventCounters();

template <class T>
inline void bump(std::atomic<T>& counter, std::type_identity_t<T> by = 1) {
  counter.fetch_add(by, std::memory_order_relaxed);
}

}  // namespace velmio
