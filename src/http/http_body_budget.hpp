#pragma once
// Process-wide budget for request bodies in flight. A request takes bytes
// from the budget before it reads them and gives them back once the request
// is done; when the budget is spent, requests queue in arrival order until
// enough is given back or their wait runs out.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace velmio {

class BodyBudget {
 public:
  // Holds bytes of the budget until destroyed.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& o) noexcept : owner_(o.owner_), bytes_(o.bytes_) { o.owner_ = nullptr; }
    Lease& operator=(Lease&& o) noexcept;
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { reset(); }
    void reset();
    std::size_t bytes() const { return owner_ ? bytes_ : 0; }
    bool held() const { return owner_ != nullptr; }
    // Takes over the bytes of another lease of the same budget.
    void add(Lease&& more);

   private:
    friend class BodyBudget;
    Lease(BodyBudget* owner, std::size_t bytes) : owner_(owner), bytes_(bytes) {}
    BodyBudget* owner_ = nullptr;
    std::size_t bytes_ = 0;
  };

  explicit BodyBudget(std::size_t capacity) : capacity_(capacity) {}
  BodyBudget(const BodyBudget&) = delete;
  BodyBudget& operator=(const BodyBudget&) = delete;

  using Clock = std::chrono::steady_clock;

  // Waits until the bytes fit (a request larger than the whole budget waits
  // until it has the budget alone), or until the deadline: then the lease is
  // empty (not held) and the request has left the queue. Any thread; the
  // caller resumes on its own executor. The budget must outlive its leases.
  boost::asio::awaitable<Lease> acquire(std::size_t bytes, Clock::time_point deadline = Clock::time_point::max());
  std::size_t capacity() const { return capacity_; }

  std::size_t inUse();
  std::size_t waiting();

 private:
  struct Waiter {
    explicit Waiter(boost::asio::any_io_executor ex, std::size_t n)
        : timer(ex, boost::asio::steady_timer::time_point::max()), bytes(n) {}
    boost::asio::steady_timer timer;  // cancelled, on its own executor, once granted
    std::size_t bytes;
    bool granted = false;  // under the mutex
  };
  void release(std::size_t bytes);
  // Grants queued requests that fit now, in arrival order; under the mutex.
  void grantLocked(std::vector<std::shared_ptr<Waiter>>& granted);

  std::mutex mutex_;
  const std::size_t capacity_;
  std::size_t used_ = 0;
  std::deque<std::shared_ptr<Waiter>> queue_;
};

}  // namespace velmio
