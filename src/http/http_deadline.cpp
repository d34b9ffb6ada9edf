#include "http/http_deadline.hpp"

namespace velmio {

SocketDeadline::SocketDeadline(boost::asio::ip::tcp::socket& socket)
    : socket_(socket), timer_(socket.get_executor()) {}

void SocketDeadline::expireAt(Clock::time_point t) {
  deadline_ = t;
  if (stopped_) return;
  // A wait that ends no later than the new deadline re-arms itself for it.
  if (armed_ && timer_.expiry() <= t) return;
  arm(t);
}

void SocketDeadline::arm(Clock::time_point t) {
  armed_ = true;
  unsigned gen = ++generation_;
  timer_.expires_at(t);  // a replaced wait ends with a stale generation
  timer_.async_wait([self = shared_from_this(), gen](boost::system::error_code) {
    if (gen != self->generation_) return;
    self->armed_ = false;
    self->check();
  });
}

void SocketDeadline::check() {
  if (stopped_ || deadline_ == Clock::time_point::max()) return;
  if (Clock::now() < deadline_) {
    arm(deadline_);
    return;
  }
  expired_ = true;
  boost::system::error_code ignored;
  socket_.cancel(ignored);
}

void SocketDeadline::stop() {
  if (stopped_) return;
  stopped_ = true;
  ++generation_;
  timer_.cancel();
}

}  // namespace velmio
