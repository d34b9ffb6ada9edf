#pragma once
// Stopping a running HTTP server gently: no new connections, every request
// already read answered in full, connections between requests closed.
// The server registers its listening socket and connections here; the stop
// sequence calls the public members, from any thread.
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace velmio {

class SocketDeadline;

class HttpStop {
 public:
  // Closes the listening socket once the connections already waiting in its
  // backlog are taken: a connect is refused from then on.
  void stopAccepting();
  bool acceptingEnds() const { return acceptingEnds_.load(std::memory_order_acquire); }
  // From now on every reply ends its connection (Connection: close). A
  // connection waiting for its next request is closed once grace has passed;
  // a request that arrives meanwhile is still read and answered.
  void closeIdle(std::chrono::milliseconds grace);
  // Closes every connection at once, whatever it is doing.
  void closeAll();

  bool stopping() const { return stopping_.load(std::memory_order_acquire); }
  std::chrono::milliseconds idleGrace() const { return std::chrono::milliseconds(grace_.load()); }
  std::size_t connections() const;
  std::size_t requestsInFlight() const;
  // Replies written since closeIdle.
  std::uint64_t repliesSinceStop() const;

  // The server's side. A connection is known by the deadline that guards
  // its socket; every call about it runs on the connection's executor.
  struct Connection {
    boost::asio::any_io_executor executor;
    std::weak_ptr<SocketDeadline> deadline;
    bool betweenRequests = true;  // waiting for the next request head
  };
  void listening(boost::asio::ip::tcp::acceptor* acceptor, boost::asio::any_io_executor executor);
  void opened(const std::shared_ptr<Connection>& c);
  void closed(const Connection* c);
  void requestRead() { shard().inFlight.fetch_add(1, std::memory_order_relaxed); }
  void replyWritten();

 private:
  // Runs f on every open connection's executor.
  void forEach(const std::function<void(Connection&)>& f);

  // Every request counts in and out: each thread counts in a shard of its
  // own, on a cache line of its own, so that the I/O threads never write a
  // line another one reads or writes on each request (the flags below are
  // read by every request and written once).
  struct alignas(64) Shard {
    std::atomic<std::int64_t> inFlight{0};
    std::atomic<std::uint64_t> repliesSinceStop{0};
  };
  static constexpr std::size_t kShards = 8;
  Shard& shard();

  mutable std::mutex mutex_;
  boost::asio::ip::tcp::acceptor* acceptor_ = nullptr;
  boost::asio::any_io_executor acceptExecutor_;
  std::unordered_map<const Connection*, std::weak_ptr<Connection>> connections_;
  alignas(64) std::atomic<bool> stopping_{false};
  std::atomic<bool> acceptingEnds_{false};
  std::atomic<long long> grace_{0};
  Shard shards_[kShards];
};

}  // namespace velmio
