/*
 * Carries stop requests from whichever thread makes them to the loops that own the sockets: the
 * acceptor and the connections are touched only by work posted to their executors. The mutex
 * guards the registrations, while atomics hold the stop flags and the sharded request counts.
 */
#include "http/http_stop.hpp"

#include <boost/asio/post.hpp>
#include <vector>

#include "http/http_deadline.hpp"

namespace velmio {

void HttpStop::stopAccepting() {
  acceptingEnds_.store(true, std::memory_order_release);
  std::lock_guard lock(mutex_);
  if (!acceptor_) return;
  // The acceptor lives in the accepting coroutine, on its own loop, which
  // takes the backlog and closes it once its wait ends; the coroutine
  // clears acceptor_ before it ends.
  boost::asio::post(acceptExecutor_, [this] {
    // Looked up again under the lock, because listening may have replaced or cleared the pointer
    // after the post.
    std::lock_guard lock(mutex_);
    if (!acceptor_) return;
    boost::system::error_code ignored;
    acceptor_->cancel(ignored);
  });
}

void HttpStop::listening(boost::asio::ip::tcp::acceptor* acceptor, boost::asio::any_io_executor executor) {
  std::lock_guard lock(mutex_);
  acceptor_ = acceptor;
  acceptExecutor_ = std::move(executor);
}

void HttpStop::closeIdle(std::chrono::milliseconds grace) {
  // Stored before the release store of stopping_, so a thread that sees stopping() true also reads
  // this grace.
  grace_.store(grace.count());
  stopping_.store(true, std::memory_order_release);
  forEach([grace](Connection& c) {
    if (!c.betweenRequests) return;  // its reply will say Connection: close
    if (auto d = c.deadline.lock()) d->expireAfter(grace);
  });
}

void HttpStop::closeAll() {
  stopping_.store(true, std::memory_order_release);
  forEach([](Connection& c) {
    if (auto d = c.deadline.lock()) d->expireAfter(std::chrono::milliseconds(0));
  });
}

// Takes strong references under the lock and posts after releasing it; connections already
// destroyed are skipped.
void HttpStop::forEach(const std::function<void(Connection&)>& f) {
  std::vector<std::shared_ptr<Connection>> all;
  {
    std::lock_guard lock(mutex_);
    all.reserve(connections_.size());
    for (auto& [key, weak] : connections_)
      if (auto c = weak.lock()) all.push_back(std::move(c));
  }
  for (auto& c : all) {
    // Copied first, since moving c into the lambda leaves it null.
    auto ex = c->executor;
    boost::asio::post(ex, [c = std::move(c), f] { f(*c); });
  }
}

std::size_t HttpStop::connections() const {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

void HttpStop::opened(const std::shared_ptr<Connection>& c) {
  std::lock_guard lock(mutex_);
  connections_.emplace(c.get(), c);
}

// Must run before the address is reused: emplace would keep the old entry.
void HttpStop::closed(const Connection* c) {
  std::lock_guard lock(mutex_);
  connections_.erase(c);
}

HttpStop::Shard& HttpStop::shard() {
  static std::atomic<std::size_t> next{0};
  // Threads take shards in turn, so a ninth thread shares shard 0 with the first.
  thread_local const std::size_t mine = next.fetch_add(1, std::memory_order_relaxed) % kShards;
  return shards_[mine];
}

void HttpStop::replyWritten() {
  Shard& s = shard();
  s.inFlight.fetch_sub(1, std::memory_order_relaxed);
  if (stopping()) s.repliesSinceStop.fetch_add(1, std::memory_order_relaxed);
}

std::size_t HttpStop::requestsInFlight() const {
  std::int64_t n = 0;
  for (const auto& s : shards_) n += s.inFlight.load(std::memory_order_relaxed);
  // Shards are read one by one, so a racing sum can dip below zero.
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::uint64_t HttpStop::repliesSinceStop() const {
  std::uint64_t n = 0;
  for (const auto& s : shards_) n += s.repliesSinceStop.load(std::memory_order_relaxed);
  return n;
}

}  // namespace velmio
