/*
 * Lets an address hold a limited number of slots and queues further requests in arrival order.
 * take() either counts a slot at once or sleeps on its own timer; destroying a Slot calls
 * giveBack(), which hands it to the front waiter and cancels that timer to wake it. Both meet in
 * the address's Line, guarded by one mutex that is not held across the wait. A Slot keeps a plain
 * pointer to its AddressSlots, which must outlive it.
 */
#include "auth/address_slots.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <deque>
#include <mutex>
#include <unordered_map>

namespace velmio {

namespace asio = boost::asio;

namespace {

// Shared by the queue, the coroutine in take() and the posted cancel, so the timer lives until the
// last of them lets go.
struct Waiter {
  explicit Waiter(const asio::any_io_executor& ex) : timer(ex) {}
  asio::steady_timer timer;
  bool granted = false;  // under the mutex
};

struct Line {
  std::size_t active = 0;
  std::deque<std::shared_ptr<Waiter>> waiting;
};

}  // namespace

struct AddressSlots::Impl {
  Rule rule;
  std::mutex mutex;
  std::unordered_map<std::string, Line> lines;
};

AddressSlots::AddressSlots(Rule rule) : impl_(std::make_unique<Impl>()) { impl_->rule = rule; }
AddressSlots::~AddressSlots() = default;

AddressSlots::Slot::~Slot() {
  // A moved-from Slot has no owner and gives nothing back. take() depends on this: it moves its
  // Slot out while holding the mutex that giveBack() locks.
  if (owner_) owner_->giveBack(address_);
}

asio::awaitable<std::optional<AddressSlots::Slot>> AddressSlots::take(std::string address) {
  auto ex = co_await asio::this_coro::executor;
  std::shared_ptr<Waiter> me;
  {
    std::lock_guard lock(impl_->mutex);
    Line& line = impl_->lines[address];
    if (line.active < impl_->rule.perAddress) {
      ++line.active;
      co_return Slot(this, std::move(address));
    }
    if (line.waiting.size() >= impl_->rule.waiting) co_return std::nullopt;
    me = std::make_shared<Waiter>(ex);
    me->timer.expires_after(impl_->rule.maxWait);
    line.waiting.push_back(me);
  }
  boost::system::error_code ec;
  // ec is not read: expiry and cancel both end the wait, and granted tells them apart.
  co_await me->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  std::lock_guard lock(impl_->mutex);
  // Handed a slot, even when the wait ran out at the same moment.
  if (me->granted) co_return Slot(this, std::move(address));
  // Not granted, so still queued: left there, this waiter would later be handed a slot that nobody
  // gives back.
  auto it = impl_->lines.find(address);
  if (it != impl_->lines.end()) {
    auto& waiting = it->second.waiting;
    waiting.erase(std::remove(waiting.begin(), waiting.end(), me), waiting.end());
  }
  co_return std::nullopt;
}

void AddressSlots::giveBack(const std::string& address) {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->lines.find(address);
    if (it == impl_->lines.end()) return;
    Line& line = it->second;
    if (!line.waiting.empty()) {
      // The slot passes to the first waiter: the count stays.
      next = std::move(line.waiting.front());
      line.waiting.pop_front();
      next->granted = true;
    } else if (--line.active == 0) {
      // The last slot returned with nobody waiting removes the Line, so idle addresses take no
      // memory.
      impl_->lines.erase(it);
    }
  }
  // The timer belongs to the waiter's loop: cancel it there.
  if (next) asio::post(next->timer.get_executor(), [next] { next->timer.cancel(); });
}

}  // namespace velmio
