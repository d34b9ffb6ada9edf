#include "http/http_body_budget.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <vector>

namespace velmio {

namespace asio = boost::asio;

BodyBudget::Lease& BodyBudget::Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    reset();
    owner_ = o.owner_;
    bytes_ = o.bytes_;
    o.owner_ = nullptr;
  }
  return *this;
}

void BodyBudget::Lease::add(Lease&& more) {
  if (!more.owner_) return;
  if (!owner_) {
    *this = std::move(more);
    return;
  }
  bytes_ += more.bytes_;
  more.owner_ = nullptr;
}

void BodyBudget::Lease::reset() {
  if (owner_) owner_->release(bytes_);
  owner_ = nullptr;
}

asio::awaitable<BodyBudget::Lease> BodyBudget::acquire(std::size_t bytes, Clock::time_point deadline) {
  if (bytes > capacity_) bytes = capacity_;
  auto ex = co_await asio::this_coro::executor;
  std::shared_ptr<Waiter> waiter;
  {
    std::lock_guard lock(mutex_);
    // Arrival order: nobody passes a request already waiting.
    if (queue_.empty() && used_ + bytes <= capacity_) {
      used_ += bytes;
      co_return Lease(this, bytes);
    }
    waiter = std::make_shared<Waiter>(ex, bytes);
    waiter->timer.expires_at(deadline);
    queue_.push_back(waiter);
  }
  // The grant is posted to this coroutine's executor, so it cannot run before
  // the wait below has started; the bytes are already counted then.
  boost::system::error_code ec;
  co_await waiter->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  std::vector<std::shared_ptr<Waiter>> granted;
  {
    std::lock_guard lock(mutex_);
    // A grant that raced with the deadline still counts.
    if (waiter->granted) co_return Lease(this, bytes);
    std::erase(queue_, waiter);
    // Leaving the head of the queue may let the requests behind it in.
    grantLocked(granted);
  }
  for (auto& w : granted) asio::post(w->timer.get_executor(), [w] { w->timer.cancel(); });
  co_return Lease();
}

void BodyBudget::grantLocked(std::vector<std::shared_ptr<Waiter>>& granted) {
  while (!queue_.empty() && used_ + queue_.front()->bytes <= capacity_) {
    used_ += queue_.front()->bytes;
    queue_.front()->granted = true;
    granted.push_back(std::move(queue_.front()));
    queue_.pop_front();
  }
}

void BodyBudget::release(std::size_t bytes) {
  std::vector<std::shared_ptr<Waiter>> granted;
  {
    std::lock_guard lock(mutex_);
    used_ -= bytes;
    grantLocked(granted);
  }
  for (auto& w : granted) asio::post(w->timer.get_executor(), [w] { w->timer.cancel(); });
}

std::size_t BodyBudget::inUse() {
  std::lock_guard lock(mutex_);
  return used_;
}

std::size_t BodyBudget::waiting() {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace velmio
