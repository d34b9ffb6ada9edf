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
  std::size_t requestsInFlight() const { return inFlight_.load(); }
  // Replies written since closeIdle.
  std::uint64_t repliesSinceStop() const { return repliesSinceStop_.load(); }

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
  void requestRead() { ++inFlight_; }
  void replyWritten();

 private:
  // Runs f on every open connection's executor.
  void forEach(const std::function<void(Connection&)>& f);

  mutable std::mutex mutex_;
  boost::asio::ip::tcp::acceptor* acceptor_ = nullptr;
  boost::asio::any_io_executor acceptExecutor_;
  std::unordered_map<const Connection*, std::weak_ptr<Connection>> connections_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> acceptingEnds_{false};
  std::atomic<long long> grace_{0};
  std::atomic<std::size_t> inFlight_{0};
  std::atomic<std::uint64_t> repliesSinceStop_{0};
};

}  // namespace velmio
