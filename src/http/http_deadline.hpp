#pragma once
// A movable deadline for one connection: once it passes, the socket's pending
// operations are cancelled. Moving the deadline later costs no timer
// operation; a single timer wait checks it and re-arms itself as needed.
// Every member runs on the connection's executor.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>

namespace velmio {

class SocketDeadline : public std::enable_shared_from_this<SocketDeadline> {
 public:
  using Clock = std::chrono::steady_clock;

  // The socket must stay valid until stop().
  explicit SocketDeadline(boost::asio::ip::tcp::socket& socket);

  void expireAfter(Clock::duration d) { expireAt(Clock::now() + d); }
  void expireAt(Clock::time_point t);
  void clear() { deadline_ = Clock::time_point::max(); }
  // Whether a deadline has passed and cancelled the socket's operations.
  bool expired() const { return expired_; }
  // No further cancellation; call before the socket goes away or moves.
  void stop();

 private:
  void arm(Clock::time_point t);
  void check();

  boost::asio::ip::tcp::socket& socket_;
  boost::asio::steady_timer timer_;
  Clock::time_point deadline_ = Clock::time_point::max();
  unsigned generation_ = 0;
  bool armed_ = false;
  bool expired_ = false;
  bool stopped_ = false;
};

}  // namespace velmio
