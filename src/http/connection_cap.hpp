#pragma once
// How many connections one HTTP server holds: in all (below the descriptor
// limit, with room kept for the database pools, Redis and the operators'
// listener) and per client address. When the server is full, a new
// connection takes the place of the oldest one still waiting for its first
// request head (then of the oldest kept-alive one between requests); one that
// finds nothing to take waits a short while for a place, then is answered 503.
// The waiting list is shared fairly: when it is full, a newcomer from an
// address with fewer waiters pushes out the newest waiter of the address
// with the most, so one client flooding the door cannot fill it.
// Connections that have sent a request (upgraded realtime ones included) are
// never closed to make room.
//
// The accepting loop admits connections; each connection tells its record
// where it stands from its own executor. Any thread.
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace velmio {

class SocketDeadline;

struct ConnectionCapSettings {
  std::size_t total = 1024;      // connections held at once
  std::size_t perAddress = 512;  // of them from one client address
  // How long a new connection waits for a place when none can be freed.
  std::chrono::milliseconds wait{1000};
  std::size_t waiting = 64;  // connections waiting for a place at most
};

// Refused connections kept open for a moment after their 503, so that the
// reply is read rather than reset, at most.
inline constexpr std::size_t kRefusedConnectionsLingering = 64;

// From RLIMIT_NOFILE less reserved descriptors (and at least a few), with
// MAX_CONNECTIONS, MAX_CONNECTIONS_PER_ADDRESS and CONNECTION_WAIT_MS over the
// derived values when set.
ConnectionCapSettings connectionCapFromEnvironment(std::size_t reserved);
// Descriptors the process keeps besides client connections: its own files,
// the event loops, Redis, the operators' listener and its connections, the
// accepted connections waiting for a place (twice: a waiter woken without
// finding a place takes its turn again after newcomers filled the list),
// refused ones lingering, and dbConnections.
std::size_t reservedDescriptors(std::size_t dbConnections);

class ConnectionCap : public std::enable_shared_from_this<ConnectionCap> {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ConnectionCap(ConnectionCapSettings s) : settings_(s) {}
  ConnectionCap(const ConnectionCap&) = delete;
  ConnectionCap& operator=(const ConnectionCap&) = delete;

  enum class State : unsigned char { FirstHead, InRequest, BetweenRequests };
  struct Entry;

  // One connection's place, given back when destroyed. The connection's
  // executor runs every member but the constructor.
  class Place {
   public:
    Place() = default;
    Place(Place&& o) noexcept : cap_(o.cap_), keep_(std::move(o.keep_)), entry_(std::move(o.entry_)) { o.cap_ = nullptr; }
    Place& operator=(Place&& o) noexcept;
    ~Place();
    bool held() const { return cap_ != nullptr; }
    // The deadline that closes the connection when its place is taken.
    // False when it was taken already: the connection ends at once.
    bool attach(const std::shared_ptr<SocketDeadline>& deadline);
    void headArrived();          // the first request head is complete
    void state(State s);         // later requests and the time between them
    bool closedForRoom() const;  // closed to make room for a newer connection

   private:
    friend class ConnectionCap;
    Place(ConnectionCap* cap, std::shared_ptr<Entry> e)
        : cap_(cap), keep_(cap->weak_from_this().lock()), entry_(std::move(e)) {}
    ConnectionCap* cap_ = nullptr;
    // The cap outlives its places: a connection's coroutine may give its
    // place back after the server that made it has let go of the cap.
    std::shared_ptr<ConnectionCap> keep_;
    std::shared_ptr<Entry> entry_;
  };

  enum class Verdict { Admitted, Wait, Refused };
  struct Admission {
    Verdict verdict;
    Place place;  // held when admitted
  };
  // address: the client address counted per address; empty for a trusted
  // proxy's connection, counted in the total only. executor: the one the
  // connection will run on.
  Admission admit(const std::string& address, boost::asio::any_io_executor executor);
  // Waits (on the caller's executor) until a place may have freed, or the
  // deadline; false when the waiting list is full, or when the waiter was
  // pushed out of it for a client with fewer waiters. again: the caller
  // waited before and found no place when woken; it keeps its turn at the
  // head of the list.
  boost::asio::awaitable<bool> awaitRoom(Clock::time_point deadline, const std::string& address = {},
                                         bool again = false);

  // A request that a trusted proxy forwarded for client counts as one of
  // that client's connections while it runs; false when the client has all.
  bool enterForwarded(const std::string& client);
  void leaveForwarded(const std::string& client);

  std::size_t open() const;
  const ConnectionCapSettings& settings() const { return settings_; }

 private:
  struct PerAddress {
    std::size_t open = 0;
    std::list<Entry*> firstHead;  // oldest first
  };
  struct Waiter;
  void closed(Entry& e);
  void leftFirstHead(Entry& e);  // under the mutex
  bool evictOldestFirstHead(std::list<Entry*>& from);
  bool evictOldestIdle();
  void wakeOne();  // under the mutex
  bool pushOutForFairness(const std::string& address);  // under the mutex

  const ConnectionCapSettings settings_;
  mutable std::mutex mutex_;
  std::size_t open_ = 0;
  std::list<Entry*> all_;        // oldest first
  std::list<Entry*> firstHead_;  // oldest first
  std::unordered_map<std::string, PerAddress> byAddress_;
  std::list<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace velmio
