#pragma once
// Process-wide counts of what the service's parts do, for the metrics page:
// database statements that failed, realtime sessions and events, the Redis
// bridge. Each is one relaxed atomic, bumped where the thing happens.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace velmio {

// Why the HTTP layer closed a connection or refused a request before any
// handler saw it (the metrics page names each; keep kHttpRefusalNames in step).
enum class HttpRefusal : std::size_t {
  ConnectionsFull,     // no place for a new connection within the wait: 503
  AddressFull,         // its address holds all it may, none of them silent: 503
  ForwardedFull,       // a proxied request whose client holds all it may: 503
  EvictedFirstHead,    // closed before its first head to make room
  EvictedIdle,         // kept-alive, closed between requests to make room
  HeadTimeout,         // no complete first head within the header timeout
  BodyFirstByte,       // no body byte within the first-byte timeout: 408
  BodyTooSlow,         // below the body rate: 408
  BodyBudget,          // no room in the body budget within its wait: 503
  HeadTooLarge,        // 431
  BodyTooLarge,        // 413
  Malformed,           // 400
  Count
};
inline constexpr std::array<const char*, std::size_t(HttpRefusal::Count)> kHttpRefusalNames = {
    "connections_full", "address_full",  "forwarded_client_full", "evicted_first_head",
    "evicted_idle",     "head_timeout",  "body_first_byte",       "body_too_slow",
    "body_budget",      "head_too_large", "body_too_large",       "malformed"};

struct EventCounters {
  // Statements whose Result carried an error, by kind (db::Error::Kind).
  std::atomic<std::uint64_t> statementsUnsent{0};  // Send: not sent (no connection, a wait that ran out, bad text)
  std::atomic<std::uint64_t> statementsFailed{0};  // Run: failed while running

  // The primary's pool: failovers it saw (db_primary_watch.hpp), and
  // statements refused while its primary was away or changing, by cause
  // (db::Unavailable, None left out: index cause - 1).
  std::atomic<std::uint64_t> dbFailovers{0};
  std::array<std::atomic<std::uint64_t>, 3> dbRefusals{};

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
  // Connections closed and requests refused by the HTTP layer, by cause.
  std::array<std::atomic<std::uint64_t>, std::size_t(HttpRefusal::Count)> httpRefusals{};
};


EventCounters& eventCounters();

inline void countRefusal(HttpRefusal cause) {
  eventCounters().httpRefusals[std::size_t(cause)].fetch_add(1, std::memory_order_relaxed);
}

template <class T>
inline void bump(std::atomic<T>& counter, std::type_identity_t<T> by = 1) {
  counter.fetch_add(by, std::memory_order_relaxed);
}

}  // namespace velmio
